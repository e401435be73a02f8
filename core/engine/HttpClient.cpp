#include "core/engine/HttpClient.h"

#include "core/base/SiteKey.h"

#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpWire.h"
#include "core/texts/Localisation.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <cstring>


namespace kestro {

using engine::resumeLater;

namespace http {

bool headIsIn(QNetworkReply *r)
{
    return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QCoro::Task<bool> waitOnReply(QNetworkReply *reply, int timeoutMs, bool forHead)
{
    // Frame-local state behind a bare-pointer awaiter: GCC 12 may destroy
    // co_await temporaries twice, which only trivial ones survive.
    struct State {
        QPointer<QNetworkReply> reply;
        int timeoutMs = -1;
        bool forHead = false;
        bool fired = false;
        bool timedOut = false;
        std::coroutine_handle<> handle;
        QList<QMetaObject::Connection> conns;
        QTimer timer;

        void fire(bool byTimer)
        {
            if (fired)
                return;
            fired = true;
            timedOut = byTimer;
            for (const auto &c : std::as_const(conns))
                QObject::disconnect(c);
            timer.stop();
            resumeLater(handle);
        }
    } state;
    state.reply = reply;
    state.timeoutMs = timeoutMs;
    state.forHead = forHead;

    struct Awaiter {
        State *s;
        bool await_ready() const
        {
            QNetworkReply *r = s->reply.data();
            if (!r || r->isFinished())
                return true;
            return s->forHead ? headIsIn(r) : r->bytesAvailable() > 0;
        }
        void await_suspend(std::coroutine_handle<> h)
        {
            State *st = s;
            st->handle = h;
            auto wake = [st] { st->fire(false); };
            QNetworkReply *r = st->reply.data();
            st->conns << QObject::connect(r, &QNetworkReply::finished, wake) << QObject::connect(r, &QObject::destroyed, wake);
            if (st->forHead)
                st->conns << QObject::connect(r, &QNetworkReply::metaDataChanged, wake);
            else
                st->conns << QObject::connect(r, &QIODevice::readyRead, wake);
            if (st->timeoutMs >= 0) {
                st->timer.setSingleShot(true);
                QObject::connect(&st->timer, &QTimer::timeout, [st] { st->fire(true); });
                st->timer.start(st->timeoutMs);
            }
        }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{&state};
    co_return !state.timedOut;
}

NetworkError cancelledError()
{
    return NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

void requireHttpUrl(const QUrl &url)
{
    if (!isHttpUrl(url))
        throw NetworkError(QNetworkReply::ProtocolUnknownError,
                           QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
}

void configureManager(QNetworkAccessManager *nam)
{
    nam->setProxy(QNetworkProxy::NoProxy);
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    nam->setStrictTransportSecurityEnabled(false);
}

QNetworkRequest makeRequest(const QUrl &url, const HeaderList &headers, const QByteArray &host, bool identity)
{
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!host.isEmpty())
        req.setRawHeader("Host", host);
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    if (identity && !req.hasRawHeader("Accept-Encoding"))
        req.setRawHeader("Accept-Encoding", "identity");
    return req;
}

void abortRunning(QNetworkReply *reply)
{
    if (!reply || !reply->isRunning() || reply->error() != QNetworkReply::NoError)
        return;
    // An error answer fails by itself once its body is in, maybe just now on
    // the network thread; releasing the reply stops it.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return;
    reply->abort();
}

QNetworkReply *issue(QNetworkAccessManager *nam, const QByteArray &method, const QNetworkRequest &request)
{
    return method == "HEAD" ? nam->head(request)
         : method == "GET"  ? nam->get(request)
                            : nam->sendCustomRequest(request, method);
}

std::optional<RedirectHop> redirectHop(const Reply &reply, const QUrl &url, const QByteArray &method,
                                       const HeaderList &headers)
{
    const int status = reply.status();
    const auto location = reply.header("location");
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || !location)
        return std::nullopt;
    RedirectHop hop;
    hop.url = url.resolved(QUrl::fromEncoded(location->trimmed()));
    hop.method = status == 303 && method != "HEAD" ? QByteArray("GET") : method;
    hop.headers = headersForRedirect(headers, url, hop.url);
    return hop;
}

} // namespace http


namespace http {

// Idle connections of one client, by scheme, host and port, for its next request.
struct WirePool {
    static constexpr int kMaxIdle = 4;
    QHash<QString, QList<QPointer<QTcpSocket>>> idle;

    ~WirePool() { clear(); }
    static void discard(QTcpSocket *s)
    {
        if (!s)
            return;
        s->abort();
        s->deleteLater();
    }
    void clear()
    {
        for (auto &list : idle)
            for (const auto &s : std::as_const(list))
                discard(s.data());
        idle.clear();
    }
    // One that the server has not closed (nor sent anything on) meanwhile.
    QTcpSocket *take(const QString &key)
    {
        auto it = idle.find(key);
        while (it != idle.end() && !it->isEmpty()) {
            QTcpSocket *s = it->takeLast().data();
            if (s && s->state() == QAbstractSocket::ConnectedState && s->bytesAvailable() == 0)
                return s;
            discard(s);
        }
        return nullptr;
    }
    void put(const QString &key, QTcpSocket *s)
    {
        auto &list = idle[key];
        list.removeIf([](const QPointer<QTcpSocket> &p) { return p.isNull(); });
        if (list.size() >= kMaxIdle) {
            discard(s);
            return;
        }
        list.append(s);
    }
};

namespace {

NetworkError socketError(const QAbstractSocket *s)
{
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    switch (s->error()) {
    case QAbstractSocket::ConnectionRefusedError: code = QNetworkReply::ConnectionRefusedError; break;
    case QAbstractSocket::RemoteHostClosedError: code = QNetworkReply::RemoteHostClosedError; break;
    case QAbstractSocket::HostNotFoundError: code = QNetworkReply::HostNotFoundError; break;
    case QAbstractSocket::SocketTimeoutError: code = QNetworkReply::TimeoutError; break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: code = QNetworkReply::SslHandshakeFailedError; break;
    default: break;
    }
    return NetworkError(code, s->errorString());
}

// The end of the stream as such, not a failure of it.
bool endedCleanly(const QAbstractSocket *s)
{
    return s->error() == QAbstractSocket::RemoteHostClosedError || s->error() == QAbstractSocket::UnknownSocketError;
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray requestBytes(const QByteArray &method, const QUrl &wire, const QByteArray &host, const HeaderList &headers)
{
    QByteArray target = wire.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool agent = false, encoding = false;
    for (const auto &[name, value] : headers) {
        // A name or value that would break the head is not sent.
        if (!isToken(name) || name.compare("host", Qt::CaseInsensitive) == 0)
            continue;
        QByteArray v = value;
        v.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
        agent = agent || name.compare("user-agent", Qt::CaseInsensitive) == 0;
        encoding = encoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
        out += name + ": " + v + "\r\n";
    }
    if (!agent)
        out += "User-Agent: Mozilla/5.0\r\n"; // what Qt sends when none is given
    if (!encoding)
        out += "Accept-Encoding: identity\r\n";
    return out + "\r\n";
}

} // namespace

// One request and its answer on one connection.
class WireExchange {
public:
    WireExchange(QTcpSocket *socket, bool reused, bool headRequest, std::weak_ptr<WirePool> pool, QString key,
                 QByteArray request)
        : m_socket(socket), m_reused(reused), m_tls(qobject_cast<QSslSocket *>(socket) != nullptr),
          m_parser(headRequest), m_pool(std::move(pool)), m_key(std::move(key)), m_request(std::move(request))
    {
        const auto wake = [this] { this->wake(); };
        if (auto *ssl = qobject_cast<QSslSocket *>(socket))
            m_conns << QObject::connect(ssl, &QSslSocket::encrypted, wake);
        m_conns << QObject::connect(socket, &QAbstractSocket::connected, wake)
                << QObject::connect(socket, &QIODevice::readyRead, wake)
                << QObject::connect(socket, &QAbstractSocket::disconnected, wake)
                << QObject::connect(socket, &QAbstractSocket::errorOccurred, wake)
                << QObject::connect(socket, &QObject::destroyed, wake);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_timedOut = true;
            this->wake();
        });
    }
    ~WireExchange() { closeSocket(); }
    WireExchange(const WireExchange &) = delete;
    WireExchange &operator=(const WireExchange &) = delete;

    const ResponseParser &parser() const { return m_parser; }
    bool reused() const { return m_reused; }
    bool receivedNothing() const { return m_received == 0; }
    qint64 bufferedBytes() const { return m_pending.size() + (m_socket && m_tls ? m_socket->bytesAvailable() : 0); }

    void abort()
    {
        m_aborted = true;
        closeSocket();
        wake();
    }

    QCoro::Task<> readHead(int timeoutMs)
    {
        const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
        char block[16 * 1024];
        for (;;) {
            if (m_aborted || !m_socket)
                throw cancelledError();
            // Written once the connection is up (and encrypted): an unbuffered socket
            // would try to write into one still connecting.
            const bool up = m_socket->state() == QAbstractSocket::ConnectedState
                         && (!m_tls || static_cast<QSslSocket *>(m_socket.data())->isEncrypted());
            if (!m_request.isEmpty() && up) {
                if (m_socket->write(m_request) != m_request.size())
                    throw socketError(m_socket);
                m_request.clear();
            }
            qint64 got = 0;
            while ((got = readSome(block, sizeof block)) > 0) {
                m_received += got;
                m_pending.append(block, got);
                if (m_parser.takeHead(m_pending))
                    co_return;
            }
            if (got < 0) {
                if (m_received > 0 && endedCleanly(m_socket))
                    m_parser.endOfStream(); // throws: the head is cut
                throw socketError(m_socket);
            }
            const bool inTime = co_await waitIo(deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime())));
            if (!inTime) {
                abort();
                throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("Request timed out"));
            }
        }
    }

    QCoro::Task<qint64> readBlock(char *buf, qint64 max, int stallMs, const std::function<bool()> &holding)
    {
        for (;;) {
            if (m_aborted)
                throw cancelledError();
            m_parser.throwIfFailed();
            if (m_parser.done()) {
                finish();
                co_return 0;
            }
            if (!m_pending.isEmpty()) {
                const qint64 k = std::min<qint64>(m_pending.size(), max);
                std::memcpy(buf, m_pending.constData(), size_t(k));
                qint64 used = 0;
                const qint64 n = decode(buf, k, &used);
                m_pending.remove(0, qsizetype(used));
                if (n > 0)
                    co_return n;
                continue;
            }
            if (!m_socket)
                throw cancelledError();
            qint64 want = max;
            if (const qint64 left = m_parser.rawBytesLeft(); left > 0)
                want = std::min(want, left);
            const qint64 got = readSome(buf, want);
            if (got > 0) {
                m_received += got;
                qint64 used = 0;
                const qint64 n = decode(buf, got, &used);
                if (used < got)
                    m_pending = QByteArray(buf + used, qsizetype(got - used));
                if (n > 0)
                    co_return n;
                continue;
            }
            if (got < 0) {
                if (!endedCleanly(m_socket))
                    throw socketError(m_socket);
                m_parser.endOfStream(); // throws when the body is cut
                continue;
            }
            const bool inTime = co_await waitIo(stallMs);
            if (!inTime && !(holding && holding())) {
                abort();
                throw NetworkError(QNetworkReply::TimeoutError,
                                   QStringLiteral("Connection timed out: no data for %1 s").arg(stallMs / 1000.0));
            }
        }
    }

    // An answer dropped before its end leaves its connection useless.
    void release()
    {
        if (m_parser.done())
            finish();
        else
            abort();
    }

private:
    // What the socket has: its count, 0 while nothing came yet (or it still
    // connects), -1 once it has ended or failed.
    qint64 readSome(char *buf, qint64 max)
    {
        const auto state = m_socket->state();
        if (state == QAbstractSocket::ConnectedState || m_socket->bytesAvailable() > 0) {
            const qint64 got = m_socket->isReadable() ? m_socket->read(buf, max) : -1;
            if (got > 0)
                return got;
            return got == 0 && m_socket->state() == QAbstractSocket::ConnectedState ? 0 : -1;
        }
        return state == QAbstractSocket::UnconnectedState || state == QAbstractSocket::ClosingState ? -1 : 0;
    }

    qint64 decode(char *buf, qint64 n, qint64 *used)
    {
        const qint64 out = m_parser.decode(buf, n, used);
        // Bytes after the end of an answer nobody asked for yet: the connection is not reused.
        if (*used < n)
            m_junk = true;
        return out;
    }

    // The body is read: the connection carries the client's next request, when it can.
    void finish()
    {
        if (!m_socket)
            return;
        auto pool = m_pool.lock();
        const bool reusable = pool && m_parser.keepAlive() && !m_junk && m_pending.isEmpty()
                           && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0;
        if (!reusable) {
            closeSocket();
            return;
        }
        for (const auto &c : std::as_const(m_conns))
            QObject::disconnect(c);
        m_conns.clear();
        pool->put(m_key, std::exchange(m_socket, nullptr).data());
    }

    void closeSocket()
    {
        for (const auto &c : std::as_const(m_conns))
            QObject::disconnect(c);
        m_conns.clear();
        WirePool::discard(std::exchange(m_socket, nullptr).data());
    }

    void wake()
    {
        if (!m_waiter)
            return;
        m_timer.stop();
        resumeLater(std::exchange(m_waiter, nullptr));
    }

    // Waits for the socket to bring something, or for the time limit (negative: none).
    QCoro::Task<bool> waitIo(int timeoutMs)
    {
        struct Awaiter {
            WireExchange *x;
            int timeoutMs;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h)
            {
                x->m_waiter = h;
                x->m_timedOut = false;
                if (timeoutMs >= 0)
                    x->m_timer.start(timeoutMs);
            }
            void await_resume() const noexcept {}
        };
        co_await Awaiter{this, timeoutMs};
        co_return !m_timedOut;
    }

    QPointer<QTcpSocket> m_socket;
    bool m_reused = false;
    bool m_tls = false;
    ResponseParser m_parser;
    std::weak_ptr<WirePool> m_pool;
    QString m_key;
    QByteArray m_request; // until it is written
    QByteArray m_pending; // raw bytes read past the head, not yet decoded
    qint64 m_received = 0;
    bool m_aborted = false;
    bool m_junk = false;
    QList<QMetaObject::Connection> m_conns;
    QTimer m_timer;
    bool m_timedOut = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace http

using http::abortRunning;
using http::cancelledError;
using http::headIsIn;
using http::waitOnReply;

Reply::Reply(std::shared_ptr<http::WireExchange> wire) : m_wire(std::move(wire)) {}

Reply &Reply::operator=(Reply &&other) noexcept
{
    if (this != &other) {
        release();
        m_reply = std::exchange(other.m_reply, nullptr);
        m_wire = std::exchange(other.m_wire, nullptr);
        m_url = std::move(other.m_url);
    }
    return *this;
}

int Reply::status() const
{
    if (m_wire)
        return m_wire->parser().status();
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

std::optional<QByteArray> Reply::header(QByteArrayView name) const
{
    return headers().value(name);
}

ResponseHeaders Reply::headers() const
{
    if (m_wire)
        return ResponseHeaders(m_wire->parser().headers());
    return m_reply ? ResponseHeaders(m_reply->rawHeaderPairs()) : ResponseHeaders();
}

void Reply::abort()
{
    if (m_wire)
        m_wire->abort();
    abortRunning(m_reply.data());
}

qint64 Reply::confirmedBodyBytes() const
{
    return m_wire ? m_wire->parser().confirmedBytes() : -1;
}

qint64 Reply::bufferedBytes() const
{
    if (m_wire)
        return m_wire->bufferedBytes();
    return m_reply ? m_reply->bytesAvailable() : 0;
}

void Reply::release()
{
    if (m_wire) {
        m_wire->release();
        m_wire.reset();
    }
    if (!m_reply)
        return;
    abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

QCoro::Task<qint64> Reply::readBlock(char *buf, qint64 max, int stallMs, const std::function<bool()> &holding)
{
    if (m_wire) {
        const auto wire = m_wire; // kept while it reads, whatever happens to this Reply
        auto reading = wire->readBlock(buf, max, stallMs, holding);
        co_return co_await reading;
    }
    for (;;) {
        QNetworkReply *r = m_reply.data();
        if (!r)
            throw cancelledError();
        if (r->bytesAvailable() > 0) {
            const qint64 n = r->read(buf, max);
            if (n > 0)
                co_return n;
        }
        if (r->isFinished()) {
            if (r->error() != QNetworkReply::NoError)
                throw NetworkError(r->error(), r->errorString());
            co_return 0;
        }
        const bool inTime = co_await waitOnReply(r, stallMs, false);
        if (!inTime && !(holding && holding())) {
            abort();
            throw NetworkError(QNetworkReply::TimeoutError,
                               QStringLiteral("Connection timed out: no data for %1 s").arg(stallMs / 1000.0));
        }
    }
}

HttpClient::HttpClient() : HttpClient(Policy{}) {}

HttpClient::HttpClient(Policy policy) : m_policy(std::move(policy)), m_pool(std::make_shared<http::WirePool>()) {}

HttpClient::~HttpClient()
{
    close();
    // Replies may still be mid-signal on this stack; let the loop delete them.
    if (m_nam)
        m_nam->deleteLater();
}

void HttpClient::close()
{
    m_closed = true;
    const auto open = std::exchange(m_open, {});
    for (const auto &r : open)
        abortRunning(r.data());
    const auto wires = std::exchange(m_wires, {});
    for (const auto &w : wires) {
        if (const auto exchange = w.lock())
            exchange->abort();
    }
    m_pool->clear();
}

QCoro::Task<Reply> HttpClient::sendWire(QByteArray method, QUrl wire, QByteArray host, QString peerName,
                                        HeaderList headers, int headTimeoutMs)
{
    const bool tls = wire.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(wire.port(tls ? 443 : 80));
    const QString key = (tls ? QStringLiteral("https ") + peerName + u' ' : QStringLiteral("http "))
                      + wire.host().toLower() + u':' + QString::number(port);
    const QByteArray request = http::requestBytes(method, wire, host, headers);
    const bool idempotent = method == "GET" || method == "HEAD";
    for (int attempt = 0;; ++attempt) {
        if (m_closed)
            throw cancelledError();
        QTcpSocket *socket = m_pool->take(key);
        const bool reused = socket != nullptr;
        if (!socket) {
            if (tls) {
                // Verified as usual, against the real host, which is also the name sent (SNI).
                auto *ssl = new QSslSocket;
                ssl->setProxy(QNetworkProxy::NoProxy);
                ssl->setReadBufferSize(kReadBufferSize);
                ssl->connectToHostEncrypted(wire.host(), port, peerName);
                socket = ssl;
            } else {
                socket = new QTcpSocket;
                socket->setProxy(QNetworkProxy::NoProxy);
                // Unbuffered: a body goes from the kernel straight into the caller's block, and
                // what a paused transfer does not read waits in the kernel, not in our memory.
                socket->connectToHost(wire.host(), port, QIODevice::ReadWrite | QIODevice::Unbuffered);
            }
        }
        auto exchange = std::make_shared<http::WireExchange>(socket, reused, method == "HEAD", m_pool, key, request);
        m_wires.removeIf([](const std::weak_ptr<http::WireExchange> &w) { return w.expired(); });
        m_wires.append(exchange);
        bool retry = false;
        try {
            auto head = exchange->readHead(headTimeoutMs);
            co_await head;
        } catch (const NetworkError &e) {
            // A kept connection that the server closed meanwhile: once more on a fresh one.
            retry = reused && idempotent && attempt == 0 && exchange->receivedNothing() && !m_closed
                 && (e.code() == QNetworkReply::RemoteHostClosedError || e.code() == QNetworkReply::UnknownNetworkError);
            if (!retry)
                throw;
        }
        if (!retry)
            co_return Reply(std::move(exchange));
    }
}

QCoro::Task<Reply> HttpClient::send(QByteArray method, QUrl url, HeaderList headers, int headTimeoutMs)
{
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (m_closed)
            throw cancelledError();
        http::requireHttpUrl(url);
        if (m_policy.httpsOnly && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            throw NetworkError(QNetworkReply::ProtocolUnknownError, QStringLiteral("Only https is allowed: %1").arg(url.toDisplayString()));
        QUrl wire = url;
        QByteArray realHost;
        if (const auto it = m_policy.standIns.constFind(url.host().toLower()); it != m_policy.standIns.constEnd()) {
            wire.setScheme(it->scheme());
            wire.setHost(it->host());
            wire.setPort(it->port());
            realHost = http::hostHeader(url); // never the address's user name or password
        }
        Reply reply;
        if (!m_policy.decodeEncodings) {
            // Our own reader (see the class comment); Qt's only where a body must be decoded.
            auto sending = sendWire(method, wire, http::hostHeader(url), url.host(QUrl::FullyEncoded), headers, headTimeoutMs);
            reply = co_await sending;
        } else {
            if (!m_nam) {
                m_nam = new QNetworkAccessManager;
                http::configureManager(m_nam);
            }
            QNetworkReply *raw = http::issue(m_nam, method, http::makeRequest(wire, headers, realHost, false));
            raw->setReadBufferSize(kReadBufferSize);
            m_open.removeIf([](const QPointer<QNetworkReply> &p) { return p.isNull() || p->isFinished(); });
            m_open.append(raw);
            reply = Reply(raw);

            const bool inTime = co_await waitOnReply(raw, headTimeoutMs, true);
            QNetworkReply *r = reply.get();
            if (!r)
                throw cancelledError();
            if (!inTime) {
                reply.abort();
                throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("Request timed out"));
            }
            if (!headIsIn(r))
                throw NetworkError(r->error(), r->errorString());
        }

        auto next = http::redirectHop(reply, url, method, headers);
        if (!next) {
            reply.setUrl(url);
            co_return reply;
        }
        reply.abort();
        url = std::move(next->url);
        method = std::move(next->method);
        headers = std::move(next->headers);
    }
    throw NetworkError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

namespace {

// A line break would smuggle in a header of its own.
QByteArray headerValue(const QString &text)
{
    QByteArray v = text.toUtf8();
    v.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return v;
}

} // namespace

HeaderList transferHeaders(const QByteArray &userAgent, const QString &cookie, const QString &referer, RefererRule rule)
{
    HeaderList h{{"User-Agent", userAgent}};
    if (!cookie.isEmpty())
        h.append({"Cookie", headerValue(cookie)});
    if (referer.isEmpty())
        return h;
    const QUrl ref(referer, QUrl::StrictMode);
    const bool web = isHttpUrl(ref);
    if (!web && rule == RefererRule::Refuse)
        throw EngineError(kestro::uiText("errBadUrl"));
    h.append({"Referer", headerValue(referer)});
    if (web) {
        const QString scheme = ref.scheme().toLower();
        QUrl origin;
        origin.setScheme(scheme);
        origin.setHost(ref.host());
        const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
        if (ref.port() != -1 && ref.port() != defaultPort)
            origin.setPort(ref.port());
        h.append({"Origin", origin.toString(QUrl::FullyEncoded).toUtf8()});
    }
    return h;
}

bool isSameSite(const QString &hostA, const QString &hostB)
{
    const QString a = hostSiteKey(hostA);
    return !a.isEmpty() && a == hostSiteKey(hostB);
}

HeaderList headersForRedirect(const HeaderList &headers, const QUrl &from, const QUrl &to)
{
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                        && to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    if (!downgrade && isSameSite(from.host(), to.host()))
        return headers;
    HeaderList kept;
    for (const auto &h : headers) {
        const QByteArray name = h.first.toLower();
        if (name != "cookie" && name != "referer" && name != "origin")
            kept.append(h);
    }
    return kept;
}

} // namespace kestro
