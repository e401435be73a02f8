/*
 * Collects peer addresses from trackers and the DHT, takes incoming connections and dials out,
 * while the owner decides through the hooks. Found addresses go to the owner first and enter the
 * list only when it calls addCandidates; dialCandidates then walks that list. Announces run as
 * coroutines: startDueAnnounces fills the free places, and each finished announce starts the next
 * due ones or arms the timer, whose firing goes back to the owner. Only announceDue, dhtPeers,
 * forgettable and forgotten are tested before use, so the other hooks must be set before the calls
 * that reach them.
 */
#include "torrent/PeerFinder.h"

#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "torrent/DhtLookup.h"
#include "torrent/PeerConnection.h"
#include "torrent/UtpConnection.h"
#include "torrent/UtpMultiplexer.h"

namespace kestro {

// The clock is kept by reference, so it must outlive the finder. The tracker states are sized from
// m_trackers, which works because m_trackers is declared, and so initialised, earlier.
PeerFinder::PeerFinder(InfoHash infoHash, QByteArray peerId, QStringList trackers, const QElapsedTimer &clock,
                       QObject *parent)
    : QObject(parent), m_infoHash(std::move(infoHash)), m_peerId(std::move(peerId)), m_trackers(std::move(trackers)),
      m_clock(clock), m_trackerStates(m_trackers.size())
{
    m_announceTimer.setSingleShot(true);
    QObject::connect(&m_announceTimer, &QTimer::timeout, this, [this] {
        if (hooks.announceDue)
            hooks.announceDue();
    });
}

PeerFinder::~PeerFinder() = default;

quint16 PeerFinder::listen(const QHostAddress &address, quint16 firstPort, UtpMultiplexer *utp)
{
    m_listener = new PeerSocketServer(this);
    // Straight to the peer: asking the system's proxy set-up (libproxy) waits
    // on the event loop, and no proxy is used anywhere.
    m_listener->setProxy(QNetworkProxy::NoProxy);
    // With firstPort 65533 the list is 65533, 65534, 65535, 0; the closing 0 lets the system
    // choose.
    QList<quint16> ports;
    for (int i = 0; firstPort != 0 && i < 9 && firstPort + i <= 65535; ++i)
        ports << quint16(firstPort + i);
    ports << 0;
    for (const quint16 port : ports) {
        if (!m_listener->listen(address, port))
            continue;
        // uTP on the same port number, so that one port is announced for both.
        if (!utp || utp->start(address, m_listener->serverPort()))
            break;
        // No further port is left to try, so TCP keeps the one it has and uTP starts on its own
        // terms, without sharing the number.
        if (port == 0) {
            utp->start();
            break;
        }
        // TCP got this port but uTP did not; the server must stop listening before it can listen
        // on the next one.
        m_listener->close();
    }
    m_listenPort = m_listener->isListening() ? m_listener->serverPort() : 0;
    // A wildcard listener is reachable at each local interface address, so isOwnAddress has to
    // know them all; otherwise only the given one counts.
    if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::Any)) {
        const QList<QHostAddress> local = QNetworkInterface::allAddresses();
        m_localAddresses = QSet<QHostAddress>(local.cbegin(), local.cend());
    } else {
        m_localAddresses = {address};
    }
    QObject::connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
            // A dual-stack socket shows an IPv4 peer as ::ffff:a.b.c.d; this gives the plain IPv4
            // form.
            const QHostAddress host(socket->peerAddress().toIPv4Address());
            const quint16 port = socket->peerPort();
            onIncoming(new TcpPeerTransport(socket), host, port);
        }
    });
    if (utp) {
        utp->setAccepting(true);
        QObject::connect(utp, &UtpMultiplexer::incoming, this, [this](UtpConnection *connection) {
            onIncoming(new UtpPeerTransport(connection), connection->remoteAddress(), connection->remotePort());
        });
    }
    return m_listenPort;
}

bool PeerFinder::isOwnAddress(const QString &host, quint16 port) const
{
    return m_listenPort != 0 && port == m_listenPort && m_localAddresses.contains(QHostAddress(host));
}

void PeerFinder::onIncoming(PeerTransport *transport, const QHostAddress &host, quint16 port)
{
    if (!hooks.accepts(host, port)) {
        transport->close();
        transport->deleteLater();
        return;
    }
    PeerConnection *connection = hooks.make(host.toString(), port, false);
    const QString address = connection->address();
    connection->onClosed = [this, address](PeerConnection *c) { hooks.closed(c, address, false); };
    // accept() can close the connection at once, and the closed hook may delete it, so it is
    // reported as opened only if it is still there and open.
    QPointer<PeerConnection> guard = connection;
    connection->accept(transport);
    if (guard && !guard->isClosed())
        hooks.opened(connection);
}

void PeerFinder::startDht(std::chrono::milliseconds roundInterval)
{
    m_dht = new DhtLookup(
        m_infoHash,
        [this](const QStringList &peers) {
            if (hooks.dhtPeers)
                hooks.dhtPeers(peers);
        },
        this);
    m_dht->setRoundInterval(roundInterval);
    m_dht->start();
}

void PeerFinder::repeatDht()
{
    if (m_dht)
        m_dht->repeat();
}

void PeerFinder::close()
{
    // m_listenPort is kept, so isOwnAddress still recognises the port afterwards. Dials and
    // announces already under way are not cancelled here.
    if (m_listener)
        m_listener->close();
    m_announceTimer.stop();
    if (m_dht)
        m_dht->close();
}

bool PeerFinder::addCandidate(const QString &address)
{
    // False also when the address was already known or no room could be made for it.
    return addCandidates(QStringList{address}) == 1;
}

bool PeerFinder::isUnanswerable(const QString &address)
{
    QHostAddress host;
    if (!host.setAddress(address.left(address.lastIndexOf(':'))))
        return false; // a name, or no address at all: the dial's own checks judge it
    // No peer answers from these, and a dial to one fails at once.
    return host.isMulticast() || host.isBroadcast() || host == QHostAddress(QHostAddress::AnyIPv4)
        || host == QHostAddress(QHostAddress::AnyIPv6);
}

qsizetype PeerFinder::addCandidates(const QStringList &addresses)
{
    QStringList fresh;
    QSet<QString> seen;
    // m_known catches addresses learned in earlier calls, `seen` the repeats within this one.
    for (const QString &address : addresses)
        if (!m_known.contains(address) && !seen.contains(address) && !isUnanswerable(address)) {
            seen.insert(address);
            fresh << address;
            if (fresh.size() == kMaxCandidates)
                break; // no more could be kept
        }
    if (fresh.isEmpty())
        return 0;
    // Room is made in one pass over the list, whatever the number of new addresses.
    qsizetype over = m_candidates.size() + fresh.size() - kMaxCandidates;
    // For example, 3990 kept and 25 new give over = 15, so up to 15 forgettable addresses go,
    // oldest first. If only 9 can go, 3981 stay and the first 19 new ones fit.
    if (over > 0 && hooks.forgettable) {
        QStringList kept;
        kept.reserve(m_candidates.size());
        // Strings are moved out of m_candidates during this walk, so the two hooks called here
        // must not read or change the list.
        for (QString &address : m_candidates) {
            if (over > 0 && !m_dialling.contains(address) && hooks.forgettable(address)) {
                --over;
                // Dropped from m_known too, so that the address can be learned again later.
                m_known.remove(address);
                if (hooks.forgotten)
                    hooks.forgotten(address);
                continue;
            }
            kept << std::move(address);
        }
        m_candidates = std::move(kept);
    }
    const qsizetype room = std::max<qsizetype>(0, kMaxCandidates - m_candidates.size());
    if (fresh.size() > room)
        fresh.resize(room);
    // m_known and m_candidates always take and lose an address together; the duplicate check
    // relies on it.
    for (const QString &address : fresh) {
        m_known.insert(address);
        m_candidates << address;
    }
    return fresh.size();
}

void PeerFinder::dialCandidates(const std::function<bool()> &full, const std::function<bool(const QString &)> &mayDial,
                                int most, bool tcpOnly)
{
    // By index, no copy: a dial that ends at once never adds to the list
    // (owners queue what follows it), and the list only grows between walks.
    int started = 0;
    for (qsizetype i = 0; i < m_candidates.size() && started < most; ++i) {
        if (full())
            return;
        const QString address = m_candidates[i];
        if (!m_dialling.contains(address) && mayDial(address)) {
            ++started;
            dial(address, tcpOnly);
        }
    }
}

// The address is taken by value because the coroutine outlives the call that started it. A
// malformed address ends it without any hook being called.
QCoro::Task<void> PeerFinder::dial(QString address, bool tcpOnly)
{
    QPointer<PeerFinder> self = this;
    const qsizetype colon = address.lastIndexOf(':');
    bool ok = false;
    const int port = colon > 0 ? address.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535 || isUnanswerable(address))
        co_return; // stays a candidate, never tried
    // Marked before the connection is made, so that neither a second walk dials it nor
    // addCandidates forgets it meanwhile.
    m_dialling.insert(address);
    PeerConnection *connection = hooks.make(address.left(colon), quint16(port), true);
    connection->onClosed = [this, address](PeerConnection *c) {
        m_dialling.remove(address);
        hooks.closed(c, address, true);
    };
    if (tcpOnly)
        connection->setTransports(true, false);
    // The connection may be closed and deleted during the wait; dialEnded then gets null instead
    // of a dangling pointer.
    QPointer<PeerConnection> guard = connection;
    auto attempt = connection->tryConnect();
    const bool connected = co_await attempt;
    // The finder itself may have been destroyed during the wait, so no member may be touched
    // before this test.
    if (!self)
        co_return;
    // Already done by onClosed if the attempt closed the connection; removing twice does no harm.
    m_dialling.remove(address);
    hooks.dialEnded(guard, address, connected);
}

std::vector<QCoro::Task<void>> PeerFinder::startDueAnnounces()
{
    std::vector<QCoro::Task<void>> started;
    const qsizetype n = m_trackerStates.size();
    const qint64 now = nowMs();
    // From where the last walk stopped: a torrent of thousands of trackers
    // asks them all in turn, a few at a time.
    for (qsizetype seen = 0; seen < n && m_announcing < maxAnnouncing; ++seen) {
        // The cursor moves on past busy and waiting trackers too. With five trackers, all due, and
        // two places, one call starts 0 and 1 and the next free place goes to 2. Counting `seen`
        // to n ends the walk after one full round.
        const qsizetype i = m_announceCursor;
        m_announceCursor = (m_announceCursor + 1) % n;
        TrackerState &state = m_trackerStates[i];
        if (state.busy || state.nextAtMs > now)
            continue;
        // State and count are set before the call, because announceTo runs at once up to its first
        // wait and undoes both when it ends.
        state.busy = true;
        ++m_announcing;
        started.push_back(announceTo(i));
    }
    return started;
}

void PeerFinder::scheduleAnnounce()
{
    if (!hooks.mayAnnounce())
        return;
    // The earliest time among idle trackers wins; one already past gives a wait of 0.
    std::optional<qint64> next;
    for (const TrackerState &state : m_trackerStates)
        if (!state.busy && (!next || state.nextAtMs < *next))
            next = state.nextAtMs;
    // With every tracker busy, the last answer schedules the next pass.
    if (next)
        m_announceTimer.start(std::chrono::milliseconds(std::max<qint64>(0, *next - nowMs())));
}

QCoro::Task<void> PeerFinder::announceTo(qsizetype index)
{
    QPointer<PeerFinder> self = this;
    const AnnounceEvent event = m_trackerStates[index].started ? AnnounceEvent::None : AnnounceEvent::Started;
    TrackerClient client;
    client.timeouts = trackerTimeouts;
    if (m_listenPort)
        client.port = m_listenPort;
    auto task = client.announce(m_infoHash, hooks.left(), m_peerId, m_trackers[index], event, 0, hooks.downloaded());
    const AnnounceResult answer = co_await task;
    if (!self)
        co_return;
    TrackerState &state = m_trackerStates[index];
    state.busy = false;
    state.asked = true;
    --m_announcing;
    if (answer.answered) {
        // Until a tracker has answered, each try is a "started" again.
        state.started = true;
        // An interval of 1800 becomes 1,800,000 ms with the default trackerSecond. An answer
        // without one resets it to 0, while a failed announce leaves the old value.
        state.minIntervalMs = answer.minInterval ? *answer.minInterval * trackerSecond.count() : 0;
    }
    // The hook sees the updated flags and minimum interval, but lastAtMs and nextAtMs are still
    // those of the previous announce.
    const qint64 waitMs = hooks.announceWaitMs(index, state, answer);
    state.lastAtMs = nowMs();
    state.nextAtMs = state.lastAtMs + waitMs;
    // The hook may destroy the finder, hence the second test of `self`.
    if (!hooks.answered(index, answer) || !self)
        co_return;
    // Its place goes to the next tracker due; with none due, the timer waits for the next.
    startDueAnnounces();
    // With all places taken, an overdue tracker would make the timer fire at once, again and
    // again, with nothing to start; the next announce to end comes through here instead.
    if (m_announcing < maxAnnouncing)
        scheduleAnnounce();
    // Called last, since nothing after it needs the finder to be alive.
    hooks.trackerPeers(answer.peers);
}

} // namespace kestro
