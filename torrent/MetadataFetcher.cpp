#include "torrent/MetadataFetcher.h"
#include "torrent/Sha1.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "torrent/Bencode.h"
#include "torrent/DhtLookup.h"
#include "torrent/TorrentSession.h"
#include "torrent/TrackerClient.h"

namespace kestro {

MetadataFetcher::MetadataFetcher(QByteArray infoHash, QStringList trackers, QObject *parent)
    : QObject(parent), m_infoHash(std::move(infoHash)), m_trackers(std::move(trackers)), m_peerId(generatePeerId())
{
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, &MetadataFetcher::connectMore);
    m_limitTimer.setSingleShot(true);
    QObject::connect(&m_limitTimer, &QTimer::timeout, this, [this] { finish(std::nullopt); });
}

MetadataFetcher::~MetadataFetcher()
{
    m_done = true;
    for (auto &connection : m_connections)
        if (connection)
            connection->closeQuietly();
}

QCoro::Task<std::optional<QByteArray>> MetadataFetcher::fetch()
{
    QPointer<MetadataFetcher> self = this;
    if (!m_started && !m_done) {
        m_started = true;
        listen();
        for (const QString &tracker : m_trackers)
            announce(tracker);
        m_dht = new DhtLookup(
            m_infoHash, [this](const QStringList &peers) { addCandidates(peers); }, this);
        m_dht->setRoundInterval(m_timings.dhtRound);
        m_dht->start();
        m_connectTimer.start(m_timings.connectLoop);
        m_limitTimer.start(m_timings.limit);
    }
    if (!m_done)
        co_await qCoro(this, &MetadataFetcher::finished);
    if (!self)
        co_return std::nullopt;
    co_return m_result;
}

quint16 MetadataFetcher::listenPort() const
{
    return m_listener && m_listener->isListening() ? m_listener->serverPort() : 0;
}

void MetadataFetcher::listen()
{
    m_listener = new PeerSocketServer(this);
    if (!m_listener->listen(m_timings.listenAddress, 0))
        return;
    QObject::connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_listener->nextPendingConnection())
            onIncoming(socket);
    });
}

void MetadataFetcher::onIncoming(QTcpSocket *socket)
{
    auto *transport = new TcpPeerTransport(socket);
    if (m_done || full()) {
        transport->close();
        transport->deleteLater();
        return;
    }
    const QHostAddress host(socket->peerAddress().toIPv4Address());
    auto *connection = new PeerConnection(host.toString(), socket->peerPort(), m_infoHash, m_peerId, 0, nullptr, this);
    wire(connection, connection->address());
    QPointer<PeerConnection> guard = connection;
    connection->accept(transport);
    if (guard && !guard->isClosed())
        m_connections.append(guard);
}

void MetadataFetcher::wire(PeerConnection *connection, const QString &address)
{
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
    connection->onClosed = [this, address](PeerConnection *c) { onPeerClosed(c, address); };
}

QCoro::Task<void> MetadataFetcher::announce(QString tracker)
{
    QPointer<MetadataFetcher> self = this;
    TrackerClient client;
    client.timeouts = m_timings.trackers;
    client.port = listenPort();
    AnnounceEvent event = AnnounceEvent::Started;
    std::chrono::milliseconds wait = m_timings.announceRetry;
    while (self && !m_done) {
        auto asking = client.announce(m_infoHash, kUnknownLeft, m_peerId, tracker, event, 0, 0);
        const AnnounceResult answer = co_await asking;
        if (!self || m_done)
            co_return;
        std::chrono::milliseconds next = wait;
        if (answer.answered) {
            event = AnnounceEvent::None;
            if (answer.minInterval)
                next = std::max<std::chrono::milliseconds>(next, std::chrono::seconds(*answer.minInterval));
        }
        addCandidates(answer.peers);
        wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::minutes(1));
        auto pause = QCoro::sleepFor(next);
        co_await pause;
    }
}

void MetadataFetcher::addCandidates(const QStringList &addresses)
{
    for (const QString &address : addresses)
        if (!m_known.contains(address)) {
            m_known.insert(address);
            m_candidates << address;
        }
    connectMore();
}

void MetadataFetcher::connectMore()
{
    if (m_done)
        return;
    // A solo peer that sends nothing passes the turn on.
    if (m_solo && m_soloPeer && m_soloClock.elapsed() >= m_timings.soloTurn.count()) {
        const qsizetype at = m_ready.indexOf(m_soloPeer);
        for (qsizetype k = 1; k <= m_ready.size(); ++k) {
            const QPointer<PeerConnection> next = m_ready[(at + k) % m_ready.size()];
            if (next && !next->isClosed() && next != m_soloPeer) {
                m_soloPeer = nullptr;
                requestPieces(next);
                break;
            }
        }
    }
    for (const QString &address : QStringList(m_candidates)) {
        if (m_done || full())
            return;
        if (!m_tried.contains(address) && !m_connecting.contains(address))
            connectPeer(address);
    }
}

bool MetadataFetcher::full() const
{
    const qsizetype shaken = std::count_if(m_connections.cbegin(), m_connections.cend(),
                                           [](const auto &c) { return c && c->handshakeReceived(); });
    return shaken >= kMaxConnections || m_connecting.size() + (m_connections.size() - shaken) >= kMaxDialling;
}

QCoro::Task<void> MetadataFetcher::connectPeer(QString address)
{
    QPointer<MetadataFetcher> self = this;
    const qsizetype colon = address.lastIndexOf(':');
    bool ok = false;
    const int port = colon > 0 ? address.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535)
        co_return;
    m_tried.insert(address);
    m_connecting.insert(address);
    auto *connection = new PeerConnection(address.left(colon), quint16(port), m_infoHash, m_peerId, 0, nullptr, this);
    wire(connection, address);
    connection->setTransports(true, false);
    QPointer<PeerConnection> guard = connection;
    auto attempt = connection->tryConnect();
    const bool connected = co_await attempt;
    if (!self)
        co_return;
    m_connecting.remove(address);
    if (!guard)
        co_return;
    if (!connected || m_done) {
        guard->discard();
        if (!connected)
            connectMore();
        co_return;
    }
    if (!guard->isClosed())
        m_connections.append(guard);
}

void MetadataFetcher::onPeerClosed(PeerConnection *connection, const QString &address)
{
    m_connecting.remove(address);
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
    connectMore();
}

void MetadataFetcher::requestPieces(PeerConnection *connection)
{
    if (m_done || !connection->peerExtensions() || connection->peerUtMetadataId() <= 0
        || connection->metadataSize() <= 0)
        return;
    if (connection->metadataSize() > kMaxMetadataSize)
        return;
    if (!m_ready.contains(connection))
        m_ready.append(connection);
    if (m_solo && m_soloPeer && m_soloPeer != connection && !m_soloPeer->isClosed())
        return; // its turn comes when the one asked fails or leaves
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
    if (sha1(*m_buffer) == m_infoHash)
        finish(m_buffer);
    else
        onBadCopy();
}

void MetadataFetcher::onBadCopy()
{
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
        m_solo = true;
    }
    if (!m_done)
        askReadyPeers();
}

void MetadataFetcher::askReadyPeers()
{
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
    m_done = true;
    m_result = std::move(bytes);
    m_connectTimer.stop();
    m_limitTimer.stop();
    if (m_listener)
        m_listener->close();
    if (m_dht)
        m_dht->close();
    closeAll(m_connections);
    emit finished();
}

} // namespace kestro
