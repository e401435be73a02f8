/*
 * Runs a loopback HTTP server through which browser extensions ping the program and hand it
 * downloads. onNewConnection checks who owns each socket, wraps it in a BridgeConnection and
 * starts serve, which waits for the head, parses it, lets handle choose the answer and closes
 * through finish. The coroutines share the approved and pending ids, the last ping and the
 * connection list. A connection or the server may be deleted during a wait, so QPointers are
 * tested before either is used again. loadApproved must run before stored approvals count, and
 * downloads get 503 until a handler is set.
 */
#include "shell/BrowserBridgeServer.h"

#include "controller/Clock.h"
#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/stores/Preferences.h"
#include "platform/SocketOwner.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <coroutine>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kestro {

namespace {

constexpr const char *kApprovedKey = "browser_bridge_approved";
constexpr qsizetype kBrowserNameUnits = 64;
constexpr int kProtocol = 1;

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// The reason is pasted in without JSON escaping, so pass only fixed words that hold no quote or
// backslash.
QByteArray failure(const char *reason)
{
    return QByteArray(R"({"ok":false,"reason":")") + reason + "\"}";
}

// An extension that cannot join the full list of those waiting for the user.
constexpr const char *kPendingFull = "pending_full";

} // namespace

// One accepted socket: what arrived so far, and whether the peer is gone.
// Its coroutine waits on it directly: every socket event wakes it at once.
class BridgeConnection : public QObject {
    Q_OBJECT
public:
    // Reading the request and finishing the answer wait on the peer alone;
    // a connection in either may make room for a new one. One waiting for
    // its hand-off waits on us.
    enum class Phase {
        // Lasts from the accept through the head and the body, up to the hand-off.
        reading,
        handingOff,
        finishing
    };

    BridgeConnection(QTcpSocket *socket, std::chrono::milliseconds readLimit, QObject *parent)
        : QObject(parent), socket(socket), readDeadline(readLimit)
    {
        // The socket becomes a child, so deleting the connection frees it too.
        socket->setParent(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &BridgeConnection::wake);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            // Once draining, only the number of bytes is kept, so what a peer sends late takes no
            // lasting memory.
            const QByteArray bytes = this->socket->readAll();
            if (draining)
                drained += bytes.size();
            else
                buffer += bytes;
            wake();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, &BridgeConnection::wake);
        connect(socket, &QTcpSocket::disconnected, this, &BridgeConnection::markGone);
        connect(socket, &QTcpSocket::errorOccurred, this, &BridgeConnection::markGone);
    }

    // Until `enough` holds; false when the peer went or the deadline passed first.
    QCoro::Task<bool> waitUntil(std::function<bool()> enough, QDeadlineTimer deadline)
    {
        QPointer<BridgeConnection> self(this);
        // The condition is tested before the peer's state, so a request that arrived whole still
        // counts when its sender has already left. State is read afresh on each pass, because a
        // wake says only that something changed.
        while (self && !enough()) {
            if (gone || deadline.hasExpired())
                co_return false;
            // The deadline is a fixed point in time, so bytes that trickle in do not extend it: of
            // 5000 ms, a wake after 1200 leaves about 3800 for the next wait.
            co_await Wake{this, std::chrono::milliseconds(deadline.remainingTime())};
        }
        co_return bool(self);
    }

    // Writes the answer, shuts the writing side, and reads what the peer
    // still sends (up to a body's worth) before closing: closing with unread
    // bytes resets the connection, and a reset can cost the peer the answer.
    QCoro::Task<void> finish(QByteArray answer, std::chrono::milliseconds limit)
    {
        QPointer<BridgeConnection> self(this);
        phase = Phase::finishing;
        // One deadline covers both waits below, the writing and the reading.
        const QDeadlineTimer deadline(limit);
        if (!gone) {
            socket->write(answer);
            auto writing = waitUntil([this] { return socket->bytesToWrite() == 0; }, deadline);
            co_await std::move(writing);
            if (!self)
                co_return;
            draining = true;
            // Surplus bytes already read count towards the limit: with 1000 in the buffer, another
            // 64537 bring the total to 65537 and end the wait.
            drained = buffer.size();
            buffer.clear();
            // Tested again because the peer may have left during the write, and its descriptor
            // with it. The shutdown tells the peer that the answer is complete while its own bytes
            // can still be read.
            if (!gone) {
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
                auto reading = waitUntil([this] { return drained > BrowserBridgeServer::kBodyLimit; }, deadline);
                co_await std::move(reading);
                if (!self)
                    co_return;
            }
        }
        // Also reached when the peer was gone from the start, so the object is deleted in that
        // case too.
        drop();
    }

    // Nothing has arrived from the peer yet, read or waiting in the kernel.
    bool silent() const
    {
        if (!buffer.isEmpty() || draining || socket->bytesAvailable() > 0)
            return false;
        int waiting = 0;
        // Asks the kernel about bytes whose readyRead the event loop has not delivered yet. If the
        // call fails, the connection counts as silent.
        return ::ioctl(int(socket->socketDescriptor()), FIONREAD, &waiting) != 0 || waiting == 0;
    }

    // Deletion is deferred because the caller is a coroutine that may have been resumed from one
    // of this object's own signals. Once deleted, the destroyed signal takes the connection off
    // the server's list.
    void drop()
    {
        m_timer.stop();
        socket->abort();
        deleteLater();
    }

    // Closed to make room: its coroutine wakes to a peer that is gone.
    void evict()
    {
        // Set before the abort, which can resume the coroutine on the spot: liveConnections must
        // leave this one out from now on, although it stays listed until deleted.
        evicted = true;
        socket->abort();
        // The abort may already have led here through the disconnected signal; a second call finds
        // no waiter and does nothing.
        markGone();
    }

    QTcpSocket *socket;
    // The head and the body together arrive before this.
    const QDeadlineTimer readDeadline;
    Phase phase = Phase::reading;
    bool evicted = false;
    // Its request came from an approved extension: no newcomer takes its place.
    bool approved = false;
    // Holds bytes not yet consumed: serve takes the head off the front, handleDownload the body.
    QByteArray buffer;
    bool gone = false;
    bool draining = false;
    qint64 drained = 0;

private:
    // Parks the coroutine in m_waiter until a socket event or the timer wakes it. There is one
    // slot, so a connection can have only one wait at a time; a second would overwrite the first
    // handle.
    struct Wake {
        BridgeConnection *connection;
        std::chrono::milliseconds timeout;
        // Always suspends, since waitUntil has just tested its condition.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            connection->m_waiter = h;
            // A negative time is raised to 0, which fires on the next turn of the event loop.
            connection->m_timer.start(std::max(timeout, std::chrono::milliseconds(0)));
        }
        void await_resume() const noexcept { }
    };

    void markGone()
    {
        gone = true;
        wake();
    }
    void wake()
    {
        // The handle is taken out and the timer stopped before resuming, because the coroutine may
        // begin its next wait inside resume(). Clearing either afterwards would destroy that new
        // wait.
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) {
            m_timer.stop();
            waiter.resume();
        }
    }

    QTimer m_timer; // the deadline of the wait in progress
    std::coroutine_handle<> m_waiter;
};

// A parsed head. Headers keep their order and their repeats, which lets handle refuse a request
// that names itself twice.
struct BrowserBridgeServer::Request {
    QByteArray method;
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case

    // Names are compared exactly, so ask in lower case.
    QList<QByteArray> values(const QByteArray &name) const
    {
        QList<QByteArray> out;
        for (const auto &[key, value] : headers)
            if (key == name)
                out << value;
        return out;
    }
    // Gives the first match. None means the header is absent, which differs from present but
    // empty.
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key == name)
                return value;
        return std::nullopt;
    }
    // Absent and empty both read as an empty string here; use header() where the difference
    // matters.
    QString text(const QByteArray &name) const { return QString::fromUtf8(header(name).value_or(QByteArray())); }
};

struct BrowserBridgeServer::Reply {
    int status = 500;
    // Answers past the identity check carry the CORS headers; the Origin is
    // repeated as received when there was one.
    bool cors = false;
    QByteArray origin;
    QByteArray json;

    QByteArray bytes() const
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
        if (cors) {
            // The Origin goes out as it came in. It cannot start a header line of its own, because
            // parseHead refuses lines with a stray CR or LF.
            if (!origin.isEmpty())
                out += "Access-Control-Allow-Origin: " + origin + "\r\n";
            out += "Access-Control-Allow-Headers: Content-Type, X-Kestro-Ext, X-Kestro-Browser, X-Kestro-Ext-Id\r\n"
                   "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                   "Access-Control-Max-Age: 600\r\n"
                   "Cache-Control: no-store\r\n";
        }
        if (!json.isEmpty())
            out += "Content-Type: application/json; charset=utf-8\r\n";
        // HTTP allows no Content-Length on a 204. Other answers carry one even without a body, so
        // plain(403) says 0.
        if (status != 204)
            out += "Content-Length: " + QByteArray::number(json.size()) + "\r\n";
        // Each connection serves a single request, and finish closes it after the answer.
        out += "Connection: close\r\n\r\n";
        return out + json;
    }
};

namespace {

using Request = BrowserBridgeServer::Request;
using Reply = BrowserBridgeServer::Reply;

// An answer without CORS headers or body, used where no extension identity has been established or
// the handling failed.
Reply plain(int status)
{
    Reply r;
    r.status = status;
    return r;
}

// The request line and headers; none when they do not read as HTTP/1.x or
// a line holds a stray CR, LF or NUL (which must never reach an answer).
std::optional<Request> parseHead(const QByteArray &head)
{
    QList<QByteArray> lines;
    for (qsizetype from = 0;;) {
        const qsizetype eol = head.indexOf("\r\n", from);
        // The last line has no CRLF after it, so it is taken to the end: "GET /ping
        // HTTP/1.1\r\nHost: a" gives two lines.
        lines << head.mid(from, eol < 0 ? -1 : eol - from);
        if (eol < 0)
            break;
        from = eol + 2;
    }
    Request request;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // The splitting consumed each proper CRLF, so a CR or LF still found here is a stray one.
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            return std::nullopt;
        if (i == 0) {
            const QList<QByteArray> parts = line.split(' ');
            // Exactly one space between the parts: a doubled space yields a fourth, empty part and
            // the head is refused.
            if (parts.size() != 3 || parts[0].isEmpty() || !parts[2].startsWith("HTTP/1."))
                return std::nullopt;
            request.method = parts[0];
            const QByteArray target = parts[1];
            // The query is dropped, so "/ping?x=1" is routed as "/ping".
            const qsizetype query = target.indexOf('?');
            request.path = QString::fromLatin1(query < 0 ? target : target.left(query));
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon and one whose name is empty.
        if (colon <= 0)
            return std::nullopt;
        // Cut at the first colon only, so "Host: localhost:47623" keeps its port in the value.
        request.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return request;
}

} // namespace

std::optional<QStringList> readApprovedExtensions(const Preferences &prefs)
{
    return prefs.stringList(QLatin1String(kApprovedKey));
}

bool isValidExtensionId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9-]+$"));
    // The length counts the whole id: 15 characters are too few, 16 and 64 pass, 65 are too many.
    return id.size() >= 16 && id.size() <= 64 && pattern.match(id).hasMatch();
}

std::optional<QString> extensionIdFromOrigin(const QString &origin)
{
    for (const char *prefix : {"chrome-extension://", "moz-extension://", "extension://"}) {
        const QLatin1String p(prefix);
        if (!origin.startsWith(p))
            continue;
        // An Origin is a scheme and a host, never a path: "ID/../x" is not ID.
        const QString rest = origin.mid(p.size()).trimmed();
        if (rest.contains(QLatin1Char('/')))
            return std::nullopt;
        // May still be empty or malformed; handle puts it through isValidExtensionId.
        return rest;
    }
    return std::nullopt;
}

// Only trims. As with the Origin, judging the id is left to the caller.
std::optional<QString> extensionIdFromHeader(const std::optional<QString> &header)
{
    if (!header)
        return std::nullopt;
    return header->trimmed();
}

QString cleanBrowserName(const QString &name)
{
    QString out;
    // Filtering comes before the cut, so dropped characters do not use up the limit: 70 characters
    // with 10 controls among them keep the other 60. Halves of a surrogate pair belong to another
    // category and stay.
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        // Controls, and the invisible format marks that can turn text around.
        if (category != QChar::Other_Control && category != QChar::Other_Format)
            out += c;
    }
    return leftWholeCharacters(out, kBrowserNameUnits);
}

BrowserBridgeServer::BrowserBridgeServer(Options options, QObject *parent)
    : ExtensionBridge(parent), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    // A SocketOwner passed in stays the caller's and must outlive the server; the default one is
    // owned here.
    if (!m_options.owners) {
        m_ownOwners = std::make_unique<ProcNetSocketOwner>();
        m_options.owners = m_ownOwners.get();
    }
}

BrowserBridgeServer::~BrowserBridgeServer()
{
    // The connections are children, deleted by QObject's destructor when m_connections no longer
    // exists. Their destroyed signal must not run the lambda that edits that list.
    for (BridgeConnection *connection : std::as_const(m_connections))
        connection->disconnect(this);
}

QCoro::Task<void> BrowserBridgeServer::loadApproved()
{
    // Without preferences the list starts empty, and approvals given later last only for this run,
    // as writeApproved has nowhere to store them.
    m_prefs = m_options.preferences ? m_options.preferences() : nullptr;
    m_approved.clear();
    if (m_prefs)
        m_approved = readApprovedExtensions(*m_prefs).value_or(QStringList());
    Q_EMIT bridgeChanged();
    co_return;
}

QCoro::Task<void> BrowserBridgeServer::start()
{
    // A second start while listening changes nothing.
    if (m_server)
        co_return;
    // The counter is an int because a quint16 would wrap from 65535 to 0, and with lastPort at
    // 65535 the loop would never end.
    for (int port = m_options.firstPort; port <= m_options.lastPort; ++port) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, quint16(port)))
            continue; // taken, or not ours to bind
        connect(server.get(), &QTcpServer::newConnection, this, &BrowserBridgeServer::onNewConnection);
        // Kept only once it listens, so a null m_server means that the bridge is not running.
        m_server = std::move(server);
        logLine(QStringLiteral("Browser bridge listening on 127.0.0.1:") + QString::number(port));
        Q_EMIT bridgeChanged();
        co_return;
    }
    logLine(QStringLiteral("Browser bridge: no free port in %1-%2").arg(m_options.firstPort).arg(m_options.lastPort));
}

QCoro::Task<void> BrowserBridgeServer::stop()
{
    // Moved out first, so port() and isLocalHost already see a stopped bridge while the sockets
    // are being closed.
    std::unique_ptr<QTcpServer> server = std::move(m_server);
    m_pending.clear();
    if (server)
        server->close();
    // Aborting a socket can resume its coroutine at once, so the loop walks a copy. A hand-off in
    // progress is not cancelled; when it returns, finish finds the peer gone and writes nothing.
    const QList<BridgeConnection *> open = m_connections;
    for (BridgeConnection *connection : open)
        connection->socket->abort();
    Q_EMIT bridgeChanged();
    co_return;
}

std::optional<quint16> BrowserBridgeServer::port() const
{
    if (!m_server)
        return std::nullopt;
    return m_server->serverPort();
}

bool BrowserBridgeServer::isLive() const
{
    // Strictly less than the window: a ping 179999 ms old is live, one of 180000 ms is not.
    // Without a ping the answer is false.
    return m_lastPing
        && m_lastPing->time.msecsTo(m_options.clock->now())
        < std::chrono::duration_cast<std::chrono::milliseconds>(kLiveWindow).count();
}

QStringList BrowserBridgeServer::approvedIds() const
{
    QStringList ids = m_approved;
    ids.sort();
    return ids;
}

void BrowserBridgeServer::approve(const QString &id)
{
    // An id that handle would refuse is never stored.
    if (!isValidExtensionId(id))
        return;
    m_pending.remove(id);
    // Keeps the list free of duplicates and spares a needless write.
    if (m_approved.contains(id))
        return;
    m_approved << id;
    writeApproved();
}

// The refusal is not remembered: the next ping from this id puts it back among the pending ones.
void BrowserBridgeServer::deny(const QString &id)
{
    m_pending.remove(id);
}

void BrowserBridgeServer::revoke(const QString &id)
{
    m_pending.remove(id);
    // Preferences are written and the signal sent only if the id was approved.
    if (m_approved.removeAll(id) > 0)
        writeApproved();
}

void BrowserBridgeServer::writeApproved()
{
    // The signal goes out even when there is nowhere to store the list.
    if (m_prefs)
        m_prefs->setStringList(QLatin1String(kApprovedKey), m_approved);
    Q_EMIT bridgeChanged();
}

bool BrowserBridgeServer::addPending(const QString &id, const QString &browser)
{
    // An id already known counts as recorded, so repeated pings do not call the handler again and
    // the first browser name stays.
    if (m_approved.contains(id) || m_pending.contains(id))
        return true;
    if (m_pending.size() >= kMaxPending) {
        logLine(QStringLiteral("Browser bridge: too many extensions wait for approval; one more was turned away"));
        return false;
    }
    const QString name = browser.isEmpty() ? QStringLiteral("Browser") : browser;
    // Inserted before the handler runs, so a handler that approves or denies at once finds the
    // entry to remove.
    m_pending.insert(id, name);
    if (m_onPending)
        m_onPending(id, name);
    return true;
}

int BrowserBridgeServer::liveConnections() const
{
    // An evicted connection stays listed until its deferred deletion; counting it would keep the
    // server at its cap after room was made.
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const BridgeConnection *c) { return !c->evicted; }));
}

bool BrowserBridgeServer::isLocalHost(const QByteArray &host) const
{
    if (!m_server)
        return false;
    // The port is part of the match: listening on 47623, "LOCALHOST:47623" passes, while
    // "localhost" alone or with another port does not.
    const QByteArray port = ':' + QByteArray::number(m_server->serverPort());
    const QByteArray lower = host.toLower();
    return lower == "127.0.0.1" + port || lower == "localhost" + port;
}

void BrowserBridgeServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so they are all taken here.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const std::optional<uint> owner = m_options.owners->ownerOf(socket->peerAddress(), socket->peerPort(),
                                                                    socket->localAddress(), socket->localPort());
        if (owner != m_options.owners->currentUser()) {
            // Another account's socket, or one the kernel no longer lists.
            logLine(QStringLiteral("Browser bridge: refused a connection of another account"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // At 16 live connections one must go first; evicting it leaves 15, and the newcomer makes
        // 16 again.
        if (liveConnections() >= kMaxConnections && !makeRoom()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new BridgeConnection(socket, m_options.readLimit, this);
        // Listed before serve is called, because the coroutine runs at once up to its first wait.
        m_connections << connection;
        // Uses the pointer only as a value to look up, since the object is already being
        // destroyed.
        connect(connection, &QObject::destroyed, this, [this, connection] { m_connections.removeOne(connection); });
        runDetached(serve(QPointer<BridgeConnection>(connection)), QStringLiteral("BrowserBridgeServer.serve"));
    }
}

bool BrowserBridgeServer::makeRoom()
{
    // Oldest first: the list is in the order they came. A local process that
    // opens connections by the thousand must not push out the extension's
    // request that came among them: a silent connection goes first, then any
    // other, and one of an approved extension's never.
    const auto mayGo = [](const BridgeConnection *c) {
        // An evicted connection is passed over because choosing it again would free no place.
        return !c->evicted && !c->approved && c->phase != BridgeConnection::Phase::handingOff;
    };
    // Two passes over the same list: a silent connection goes before an older one that has sent
    // half a head, and the older one only if none is silent.
    for (const bool silentOnly : {true, false}) {
        for (BridgeConnection *connection : std::as_const(m_connections)) {
            if (mayGo(connection) && (!silentOnly || connection->silent())) {
                connection->evict();
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<void> BrowserBridgeServer::serve(QPointer<BridgeConnection> connection)
{
    QPointer<BrowserBridgeServer> self(this);
    const std::chrono::milliseconds limit = m_options.readLimit;
    // Also ends once the buffer passes the head limit, so a head without an end is not collected
    // further. The raw pointer in the lambda holds because waitUntil tests its own QPointer before
    // calling it.
    auto heading = connection->waitUntil(
        [c = connection.data()] { return c->buffer.contains("\r\n\r\n") || c->buffer.size() > kHeadLimit; },
        connection->readDeadline);
    const bool arrived = co_await std::move(heading);
    if (!connection || !self)
        co_return;
    if (!arrived) {
        connection->drop(); // too slow, or gone
        co_return;
    }
    const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
    std::optional<Request> request;
    // The blank line counts towards the limit of 16384: an end at 16380 is accepted, at 16381
    // refused.
    if (end >= 0 && end + 4 <= kHeadLimit)
        request = parseHead(connection->buffer.left(end));
    // Stands for an oversized or unreadable head, and is replaced once a request was parsed.
    Reply reply = plain(400);
    if (request) {
        // Leaves the body at the front of the buffer, where handleDownload measures it from the
        // first byte.
        connection->buffer.remove(0, end + 4);
        try {
            auto handling = handle(connection, std::move(*request));
            reply = co_await std::move(handling);
        } catch (const std::exception &e) {
            // Catches what the download handler throws as well, so the peer still gets an answer.
            logLine(QStringLiteral("Browser bridge request failed: ") + errorText(e));
            reply = plain(500);
        }
    }
    if (!connection)
        co_return;
    auto finishing = connection->finish(reply.bytes(), limit);
    co_await std::move(finishing);
}

QCoro::Task<Reply> BrowserBridgeServer::handle(QPointer<BridgeConnection> connection, Request request)
{
    // A page whose name resolves to loopback reaches us with its own name.
    const QList<QByteArray> hosts = request.values("host");
    // A missing Host is refused like a repeated one.
    if (hosts.size() != 1 || !isLocalHost(hosts.first()))
        co_return plain(403);

    // A repeated name could be read one way here and another way by a proxy
    // or the browser: the request is refused, as a repeated Host is.
    if (request.values("origin").size() > 1 || request.values("x-kestro-ext-id").size() > 1)
        co_return plain(403);
    const std::optional<QByteArray> origin = request.header("origin");
    const QString originText = QString::fromUtf8(origin.value_or(QByteArray()));
    std::optional<QString> id;
    // A non-empty Origin decides alone: if it is not an extension's, the id header cannot make up
    // for it. The header serves requests whose Origin is absent or empty.
    if (!originText.isEmpty())
        id = extensionIdFromOrigin(originText);
    else
        id = extensionIdFromHeader(request.header("x-kestro-ext-id") ? std::optional(request.text("x-kestro-ext-id"))
                                                                     : std::nullopt);
    if (!id || !isValidExtensionId(*id))
        co_return plain(403);
    // Marked before the body is read, so makeRoom spares an approved extension while its body is
    // still arriving.
    if (connection && m_approved.contains(*id))
        connection->approved = true;

    Reply reply;
    reply.cors = true;
    reply.origin = originText.isEmpty() ? QByteArray() : *origin;
    // A browser's preflight comes without the custom headers, so its id comes from the Origin. It
    // is answered for any path and needs no approval.
    if (request.method == "OPTIONS") {
        reply.status = 204;
        co_return reply;
    }
    if (request.method == "GET" && request.path == QLatin1String("/ping")) {
        Reply ping = handlePing(request, *id);
        ping.cors = true;
        ping.origin = reply.origin;
        co_return ping;
    }
    if (request.method == "POST" && request.path == QLatin1String("/download")) {
        auto downloading = handleDownload(connection, std::move(request), *id);
        Reply download = co_await std::move(downloading);
        download.cors = true;
        download.origin = reply.origin;
        co_return download;
    }
    reply.status = 404;
    co_return reply;
}

// Tells the extension whether it is approved, and enters an unknown one among the pending. A new
// id gets {"app":"kestro","protocol":1,"approved":false}.
Reply BrowserBridgeServer::handlePing(const Request &request, const QString &id)
{
    const QString browser = cleanBrowserName(request.text("x-kestro-browser"));
    const bool approved = m_approved.contains(id);
    const bool recorded = approved || addPending(id, browser);
    // Recorded even when the pending list is full, so isLive tells that an extension calls, not
    // that it is approved.
    m_lastPing = BridgePing{m_options.clock->now(), browser};
    Q_EMIT bridgeChanged();
    Reply reply;
    if (!recorded) {
        reply.status = 503;
        reply.json = failure(kPendingFull);
        return reply;
    }
    reply.status = 200;
    reply.json = QByteArray(R"({"app":"kestro","protocol":)") + QByteArray::number(kProtocol) + R"(,"approved":)"
        + (approved ? "true" : "false") + '}';
    return reply;
}

// Checks go from cheap to costly: the marker header, the approval, the lengths, the body, its
// JSON, and then the hand-off.
QCoro::Task<Reply> BrowserBridgeServer::handleDownload(QPointer<BridgeConnection> connection, Request request,
                                                       QString id)
{
    QPointer<BrowserBridgeServer> self(this);
    Reply reply;
    reply.status = 403;
    // Only the header's presence counts. A web page cannot add a custom header to a cross-origin
    // request without a preflight.
    if (!request.header("x-kestro-ext")) {
        reply.json = failure("bad_request");
        co_return reply;
    }
    // Decided before the body is waited for; finish reads off whatever the peer still sends of it.
    if (!m_approved.contains(id)) {
        if (addPending(id, cleanBrowserName(request.text("x-kestro-browser")))) {
            reply.json = failure("pending_approval");
        } else {
            reply.status = 503;
            reply.json = failure(kPendingFull);
        }
        co_return reply;
    }

    // The body's length comes from Content-Length alone.
    reply.status = 400;
    // The answer for each early return below, up to the check for a handler.
    reply.json = failure("bad_request");
    const QList<QByteArray> lengths = request.values("content-length");
    // Chunked bodies are not read, and two lengths would leave the end of the body open to doubt.
    if (request.header("transfer-encoding") || lengths.size() > 1)
        co_return reply;
    qint64 length = 0;
    if (!lengths.isEmpty()) {
        bool ok = false;
        length = lengths.first().toLongLong(&ok);
        // The digit test refuses forms the conversion accepts, such as "+5".
        if (!ok || length < 0 || !std::all_of(lengths.first().begin(), lengths.first().end(), ::isdigit))
            co_return reply;
    }
    // With a stated length of 100000 only the first 65536 bytes are awaited and parsed. With no
    // length the body is empty, which is not a JSON object and ends as a 400.
    const qint64 wanted = std::min(length, kBodyLimit);
    // The deadline is the one the head had: if that took 4 of the 5 seconds, 1 is left.
    auto reading = connection->waitUntil([c = connection.data(), wanted] { return c->buffer.size() >= wanted; },
                                         connection->readDeadline);
    const bool whole = co_await std::move(reading);
    if (!connection || !self)
        co_return plain(500);
    // Too slow: the body counts as empty.
    const QByteArray body = whole ? connection->buffer.left(wanted) : QByteArray();
    // What stays behind is surplus, which finish counts while draining.
    connection->buffer.remove(0, body.size());

    // Bytes that are not UTF-8 and values of the wrong type are the
    // extension's mistake: a bad request, not a failure of ours.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Stateless makes a character cut off at the end an error instead of holding it back for more
    // input.
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        co_return reply;
    // With exceptions turned off, malformed text comes back as a discarded value.
    const Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        co_return reply;
    std::optional<BridgeDownloadRequest> download;
    try {
        download = BridgeDownloadRequest::parse(parsed);
    } catch (const RecordFormatError &) {
        // Other exceptions pass on to serve, which answers 500.
        co_return reply;
    }
    if (!download)
        co_return reply;
    if (!m_onDownload) {
        reply.status = 503;
        reply.json = failure("not_ready");
        co_return reply;
    }
    // This wait has no deadline here, so the phase keeps makeRoom from closing the connection
    // meanwhile.
    connection->phase = BridgeConnection::Phase::handingOff;
    auto handing = m_onDownload(*download);
    const BrowserHandoff outcome = co_await std::move(handing);
    // From here on only locals are used, as the server or the connection may have gone during the
    // hand-off.
    reply.status = 200;
    // "ok" is true for each outcome the handler returns; "queued" and "handoff" tell which one it
    // was.
    reply.json = QByteArray(R"({"ok":true,"queued":)") + (outcome == BrowserHandoff::queued ? "true" : "false")
        + R"(,"handoff":")" + browserHandoffName(outcome).toLatin1() + "\"}";
    co_return reply;
}

} // namespace kestro

#include "BrowserBridgeServer.moc"
