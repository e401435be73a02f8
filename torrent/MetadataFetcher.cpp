/*
 * Collects a torrent's info dictionary piece by piece from several peers at once. The finder
 * reports addresses and connections through its hooks; connectMore dials, a peer's extended
 * handshake leads to requestPieces, and its answers go to onPiece. The first size announced shapes
 * the one shared buffer. A full buffer with a wrong hash goes to onBadCopy, which drops a lone
 * sender or switches to asking one peer at a time. Success, the time limit and cancel() all end in
 * finish, and m_done turns later callbacks into nothing.
 */
#include "torrent/MetadataFetcher.h"

#include <qcoro/qcorosignal.h>

#include "torrent/Bencode.h"
#include "torrent/TorrentSession.h"
#include "torrent/TrackerClient.h"

namespace kestro {

MetadataFetcher::MetadataFetcher(InfoHash infoHash, QStringList trackers, QObject *parent)
    : QObject(parent), m_infoHash(std::move(infoHash)), m_peerId(generatePeerId())
{
    m_clock.start();
    m_finder = std::make_unique<PeerFinder>(m_infoHash, m_peerId, std::move(trackers), m_clock);
    wireFinder();
    setTimings(m_timings);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, &MetadataFetcher::connectMore);
    m_limitTimer.setSingleShot(true);
    // A coarse timer of 20 s or more is rounded to whole seconds: the fetch
    // would end up to half a second past its limit.
    m_limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_limitTimer, &QTimer::timeout, this, [this] { finish(std::nullopt); });
}

// Belongs before fetch(), which reads the listen address, the time limit and the first announce
// wait just once. Peer timings reach only connections made afterwards.
void MetadataFetcher::setTimings(const Timings &timings)
{
    m_timings = timings;
    m_finder->trackerTimeouts = m_timings.trackers;
}

void MetadataFetcher::wireFinder()
{
    PeerFinder::Hooks &hooks = m_finder->hooks;
    hooks.accepts = [this](const QHostAddress &, quint16) { return !m_done && !full(); };
    hooks.make = [this](const QString &host, quint16 port, bool dialled) { return newConnection(host, port, dialled); };
    hooks.opened = [this](PeerConnection *c) { m_connections.append(c); };
    hooks.dialEnded = [this](PeerConnection *c, const QString &address, bool connected) {
        onDialEnded(c, address, connected);
    };
    hooks.closed = [this](PeerConnection *c, const QString &, bool) { onPeerClosed(c); };
    hooks.dhtPeers = [this](const QStringList &peers) { addCandidates(peers); };
    hooks.left = [] { return kUnknownLeft; };
    hooks.downloaded = [] { return qint64(0); };
    hooks.announceWaitMs = [this](qsizetype index, const PeerFinder::TrackerState &state,
                                  const AnnounceResult &answer) { return announceWaitMs(index, state, answer); };
    hooks.answered = [this](qsizetype, const AnnounceResult &) { return !m_done; };
    hooks.trackerPeers = [this](const QStringList &peers) { addCandidates(peers); };
    hooks.announceDue = [this] {
        if (m_finder->startDueAnnounces().empty())
            m_finder->scheduleAnnounce();
    };
    hooks.mayAnnounce = [this] { return !m_done; };
    hooks.forgettable = [this](const QString &address) {
        const auto it = m_tried.constFind(address);
        return it != m_tried.cend() && it->failed;
    };
}

MetadataFetcher::~MetadataFetcher()
{
    // Set first, so that hooks and callbacks raised by the closing find the fetch over.
    m_done = true;
    for (auto &connection : m_connections)
        if (connection)
            connection->closeQuietly();
}

// The first call starts everything; a call while it runs waits for the same end, and one after the
// end, or after cancel(), gets the stored result at once.
QCoro::Task<std::optional<QByteArray>> MetadataFetcher::fetch()
{
    // The owner may delete this object while the coroutine waits, so no member is read after the
    // wait without checking this pointer.
    QPointer<MetadataFetcher> self = this;
    if (!m_started && !m_done) {
        m_started = true;
        m_finder->listen(m_timings.listenAddress, 0, nullptr);
        m_announceWaits.assign(size_t(m_finder->trackers().size()), m_timings.announceRetry);
        m_finder->startDueAnnounces();
        m_finder->startDht(m_timings.dhtRound);
        m_connectTimer.start(m_timings.connectLoop);
        m_limitTimer.start(m_timings.limit);
    }
    if (!m_done)
        co_await qCoro(this, &MetadataFetcher::finished);
    if (!self)
        co_return std::nullopt;
    co_return m_result;
}

PeerConnection *MetadataFetcher::newConnection(const QString &host, quint16 port, bool)
{
    auto *connection = new PeerConnection(host, port, m_infoHash, m_peerId, 0, nullptr, this);
    connection->setTimings(m_timings.peer);
    // Our own id: a tracker handed us our own address.
    connection->onHandshake = [this](PeerConnection *c) {
        if (c->remotePeerId() == m_peerId)
            c->close();
    };
    connection->onExtendedHandshake = [this](PeerConnection *c) { requestPieces(c); };
    connection->onMetadataPiece = [this](PeerConnection *c, int piece, const QByteArray &data) {
        onPiece(c, piece, data);
    };
    return connection;
}

qint64 MetadataFetcher::announceWaitMs(qsizetype index, const PeerFinder::TrackerState &state,
                                       const AnnounceResult &answer)
{
    // Returns the present wait and doubles the stored one: with the defaults 15, 30, 60 and then
    // 60 seconds. A min interval of 120 seconds lengthens only the returned wait, not the
    // doubling.
    std::chrono::milliseconds &wait = m_announceWaits[size_t(index)];
    std::chrono::milliseconds next = wait;
    // Asked again soon at first, since a seed may announce itself after our
    // first ask, but never below the tracker's min interval.
    if (answer.answered)
        next = std::max(next, std::chrono::milliseconds(state.minIntervalMs));
    wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::minutes(1));
    return next.count();
}

void MetadataFetcher::addCandidates(const QStringList &addresses)
{
    m_finder->addCandidates(addresses);
    // A failed address named again may be dialled again after its wait.
    if (!m_tried.isEmpty())
        for (const QString &address : addresses)
            if (const auto it = m_tried.find(address); it != m_tried.end() && it->failed)
                it->namedAgain = true;
    connectMore();
}

void MetadataFetcher::connectMoreSoon()
{
    if (m_refillQueued || m_done)
        return;
    m_refillQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the call, so that a request raised inside connectMore queues another
            // round.
            m_refillQueued = false;
            connectMore();
        },
        Qt::QueuedConnection);
}

// Says whether an address may be dialled now and books the dial with the same answer. A new
// address passes at once; a known one only if it failed, was named again since and its wait is
// over. One that connected keeps `failed` false and does not pass a second time.
bool MetadataFetcher::mayDial(const QString &address)
{
    const auto it = m_tried.find(address);
    if (it == m_tried.end()) {
        m_tried.insert(address, {});
        return true;
    }
    if (!it->failed || !it->namedAgain || m_clock.elapsed() < it->notBeforeMs)
        return false;
    it->failed = false;
    it->namedAgain = false;
    return true;
}

void MetadataFetcher::connectMore()
{
    if (m_done)
        return;
    // A solo peer that sends nothing passes the turn on.
    if (m_solo && m_soloPeer && m_soloClock.elapsed() >= m_timings.soloTurn.count()) {
        const qsizetype at = m_ready.indexOf(m_soloPeer);
        // Walks the ring once, starting after the silent peer: with four ready and that peer at 3,
        // it looks at 0, 1, 2 and 3. If no other is open, the silent one keeps its turn.
        for (qsizetype k = 1; k <= m_ready.size(); ++k) {
            const QPointer<PeerConnection> next = m_ready[(at + k) % m_ready.size()];
            if (next && !next->isClosed() && next != m_soloPeer) {
                // Freed first, since requestPieces turns a newcomer away while an open solo peer
                // holds the turn.
                m_soloPeer = nullptr;
                requestPieces(next);
                break;
            }
        }
    }
    m_finder->dialCandidates([this] { return m_done || full(); },
                             [this](const QString &address) { return mayDial(address); }, kMaxDialling, true);
}

bool MetadataFetcher::full() const
{
    // Connections that have not shaken hands yet count with the dials: with 5 shaken out of 9 and
    // 44 dialling, 44 + 4 reaches the 48 of kMaxDialling.
    const qsizetype shaken = std::count_if(m_connections.cbegin(), m_connections.cend(),
                                           [](const auto &c) { return c && c->handshakeReceived(); });
    return shaken >= kMaxConnections || m_finder->dialling() + (m_connections.size() - shaken) >= kMaxDialling;
}

void MetadataFetcher::onDialEnded(PeerConnection *connection, const QString &address, bool connected)
{
    if (!connected)
        if (const auto it = m_tried.find(address); it != m_tried.end()) {
            it->failed = true;
            // With the defaults the waits run 2, 4, 8, 16, 32 and then 60 seconds.
            it->delayMs = it->delayMs == 0 ? m_timings.failedRetry.count() : std::min<qint64>(it->delayMs * 2, 60000);
            it->notBeforeMs = m_clock.elapsed() + it->delayMs;
        }
    if (!connection)
        return;
    if (!connected || m_done) {
        connection->discard();
        // Queued: a dial that fails without waiting must not start the next
        // from inside itself, or thousands of them nest.
        if (!connected)
            connectMoreSoon();
        return;
    }
    if (!connection->isClosed())
        m_connections.append(connection);
}

void MetadataFetcher::onPeerClosed(PeerConnection *connection)
{
    m_connections.removeAll(QPointer<PeerConnection>(connection));
    m_ready.removeAll(QPointer<PeerConnection>(connection));
    const bool wasSolo = m_soloPeer == connection;
    connection->deleteLater();
    if (m_done)
        return;
    if (wasSolo) {
        m_soloPeer = nullptr;
        askReadyPeers();
    }
    connectMoreSoon();
}

void MetadataFetcher::requestPieces(PeerConnection *connection)
{
    if (m_done || !connection->peerExtensions() || connection->peerUtMetadataId() <= 0
        || connection->metadataSize() <= 0)
        return;
    if (connection->metadataSize() > kMaxMetadataSize)
        return;
    // Listed before the checks below, so that a peer turned away now, out of turn or with another
    // size, can be asked after a bad copy or when the turn passes.
    if (!m_ready.contains(connection))
        m_ready.append(connection);
    if (m_solo && m_soloPeer && m_soloPeer != connection && !m_soloPeer->isClosed())
        return; // its turn comes when the one asked fails or leaves
    // The first peer asked fixes the size for this copy: 40000 bytes make three pieces, the last
    // of 7232. After forgetMetadata the next peer asked fixes it anew.
    if (m_size == 0) {
        m_size = connection->metadataSize();
        m_buffer = QByteArray(m_size, '\0');
        m_received.assign(size_t(pieceCount()), false);
        m_senders.assign(size_t(pieceCount()), nullptr);
    } else if (connection->metadataSize() != m_size) {
        return; // a peer disagreeing on the size cannot serve these pieces
    }
    if (m_solo) {
        m_soloPeer = connection;
        m_soloClock.start();
    }
    // Each peer is asked for every piece still missing, so several may send the same one; onPiece
    // keeps the first to arrive.
    for (int k = 0; k < pieceCount(); ++k)
        if (!m_received[size_t(k)])
            connection->sendExtended(connection->peerUtMetadataId(),
                                     BDict{{"msg_type", BValue(0)}, {"piece", BValue(k)}});
}

void MetadataFetcher::onPiece(PeerConnection *connection, int piece, const QByteArray &data)
{
    if (m_done || !m_buffer || piece < 0 || piece >= pieceCount() || m_received[size_t(piece)])
        return;
    const qint64 start = qint64(piece) * kPieceSize;
    if (start >= m_size)
        return;
    const qint64 end = std::min(start + qint64(data.size()), m_size);
    std::memcpy(m_buffer->data() + start, data.constData(), size_t(end - start));
    m_received[size_t(piece)] = true;
    m_senders[size_t(piece)] = connection;
    if (connection == m_soloPeer)
        m_soloClock.start();
    for (bool got : m_received)
        if (!got)
            return;
    if (InfoHash::of(*m_buffer) == m_infoHash)
        finish(m_buffer);
    else
        onBadCopy();
}

void MetadataFetcher::onBadCopy()
{
    // Gathered before forgetMetadata clears the list. A sender that has gone meanwhile shows as
    // null, so a lone one needs no closing.
    QList<QPointer<PeerConnection>> senders;
    for (const auto &sender : m_senders)
        if (!senders.contains(sender))
            senders.append(sender);
    forgetMetadata();
    m_soloPeer = nullptr;
    if (senders.size() == 1 && senders.first()) {
        // The copy came from one peer alone: it lied, and is not tried again.
        m_ready.removeAll(senders.first());
        senders.first()->close();
    } else if (senders.size() > 1) {
        // Not undone later: with mixed senders nobody can be blamed, so from here on the pieces
        // are asked of a single peer at a time.
        m_solo = true;
    }
    if (!m_done)
        askReadyPeers();
}

void MetadataFetcher::askReadyPeers()
{
    // Works on a copy of the list, since sending or closing may change m_ready underneath. In solo
    // mode the walk ends once a peer has taken the turn; otherwise every open one is tried.
    for (const QPointer<PeerConnection> &peer : QList<QPointer<PeerConnection>>(m_ready)) {
        if (m_done || (m_solo && m_soloPeer))
            return;
        if (peer && !peer->isClosed())
            requestPieces(peer);
    }
}

void MetadataFetcher::forgetMetadata()
{
    m_size = 0;
    m_buffer.reset();
    m_received.clear();
    m_senders.clear();
}

void MetadataFetcher::finish(std::optional<QByteArray> bytes)
{
    if (m_done)
        return;
    // Set before anything is closed: closing may report back through onPeerClosed, which must not
    // start new dials.
    m_done = true;
    m_result = std::move(bytes);
    m_connectTimer.stop();
    m_limitTimer.stop();
    m_finder->close();
    closeAll(m_connections);
    // Last, because the waiting fetch() may resume here and its caller may delete this object.
    emit finished();
}

} // namespace kestro
