/*
 * Drives one download through coroutines and connection callbacks. After storage and resume are
 * ready, run dials the peers and waits for the finished signal, while blocks flow through the
 * table and each full piece goes to finishPiece, which checks it, saves progress and asks for
 * more. Once dialling has begun, success and failure both end in finish, which acts once and sets
 * m_done; handlers test that flag before they start new work. A wait can outlive the object, so
 * coroutines hold a guarded pointer to it and test that before touching members again.
 */
#include "torrent/PeerWireDownload.h"

#include <QRandomGenerator>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "core/base/Log.h"
#include "torrent/PieceManager.h"
#include "torrent/PiecePicker.h"
#include "torrent/TorrentStorage.h"
#include "torrent/UtpMultiplexer.h"

namespace kestro {

PeerWireDownload::PeerWireDownload(TorrentMetainfo metainfo, QString folder, QSet<QString> selected, QStringList peers,
                                   Options options, QObject *parent)
    : QObject(parent), m_meta(std::move(metainfo)), m_folder(std::move(folder)), m_selected(std::move(selected)),
      m_peers(std::move(peers)), m_options(options)
{
    // An 8-byte prefix and 12 random bytes make the 20 bytes a handshake needs.
    m_peerId = QByteArrayLiteral("-QX0100-");
    for (int i = 0; i < 12; ++i)
        m_peerId.append(char(QRandomGenerator::system()->bounded(256)));
    m_tick.setInterval(1000);
    QObject::connect(&m_tick, &QTimer::timeout, this, &PeerWireDownload::tick);
}

PeerWireDownload::~PeerWireDownload()
{
    // The connections are children of this object, and QObject deletes children only after the
    // members are gone. They are closed here while the table and picker their callbacks use still
    // exist.
    for (const OpenPeer &peer : m_table.open())
        if (peer.connection)
            peer.connection->closeQuietly();
}

QCoro::Task<bool> PeerWireDownload::run()
{
    QPointer<PeerWireDownload> self = this;
    m_storage = std::make_unique<TorrentStorage>(m_meta, m_folder);
    try {
        co_await m_storage->open(m_selected);
    } catch (const std::exception &e) {
        m_stats.error = QString::fromUtf8(e.what());
        co_return false;
    }
    // Each object is built on the one before it, and the members are declared in the same order,
    // so they are destroyed in reverse. The table is wired up before a connection exists to
    // deliver blocks.
    m_pieces = std::make_unique<PieceManager>(m_meta, m_storage.get(), m_selected);
    m_picker = std::make_unique<PiecePicker>(m_pieces.get());
    m_table.setPieces(m_pieces.get(), m_picker.get());
    // The count also includes pieces whose claim was doubted and then confirmed by hash.
    if (const auto resume = co_await m_storage->readResume(m_meta.infoHash.hex()))
        m_stats.piecesFromResume = co_await m_pieces->applyResume(*resume);
    // Also true when nothing is selected; no peer is dialled then.
    if (m_pieces->allWantedDone()) {
        co_await finish(true);
        co_return true;
    }

    if (m_options.utp) {
        m_utp = new UtpMultiplexer(this);
        m_utp->start();
    }
    m_tick.start();
    m_sinceResumeSave.start();
    for (const QString &address : m_peers)
        connectPeer(address);
    // A dial can end the download before the loop is over. A finished signal sent by then would
    // not come again, so it is awaited only while the download is running.
    if (!m_done)
        co_await qCoro(this, &PeerWireDownload::finished);
    co_return self &&m_ok;
}

QCoro::Task<void> PeerWireDownload::connectPeer(QString address)
{
    QPointer<PeerWireDownload> self = this;
    // "host:6881" splits into host and 6881. Without a colon the index is -1, and a port that is
    // no number reads as 0; both are turned away below.
    const int colon = address.lastIndexOf(':');
    const QString host = address.left(colon);
    const int port = address.mid(colon + 1).toInt();
    if (colon <= 0 || port <= 0 || port > 65535)
        co_return;
    // Banned while it waited to be connected again.
    if (m_table.isBanned(address) || m_table.refusesHost(host)) {
        // reconnectLater has already taken this address off m_connecting, so it may have been the
        // last one left.
        checkNoPeersLeft();
        co_return;
    }
    auto *connection =
        new PeerConnection(host, quint16(port), m_meta.infoHash, m_peerId, int(m_meta.pieceCount()), m_utp, this);
    connection->setTimings(m_options.timings);
    connection->setTransports(m_options.tcp, m_options.utp);
    auto fill = [this](PeerConnection *c) {
        if (!m_done)
            m_picker->fillRequests(c);
    };
    // A banned host or id is closed before its id can be noted for the address.
    connection->onHandshake = [this](PeerConnection *c) {
        if (m_table.refuses(c))
            c->close();
        else
            m_table.noteId(c->address(), c->remotePeerId());
    };
    connection->onUnchoke = fill;
    connection->onHave = fill;
    // Blocks asked of a choking peer go back to the picker, so that others can be asked for them.
    connection->onChoke = [this](PeerConnection *c) { m_picker->releaseRequests(c); };
    connection->onBlock = [this](PeerConnection *c, int piece, qint64 begin, QByteArrayView data) {
        onBlock(c, piece, begin, data);
    };
    connection->onClosed = [this](PeerConnection *c) { onPeerClosed(c); };
    connection->onRequestLost = [this](PeerConnection *c, int piece, qint64 begin) {
        m_picker->releaseRequest(c, piece, begin);
    };
    // Counted before the first wait, so that checkNoPeersLeft does not give up while this dial is
    // under way.
    ++m_connecting;
    QPointer<PeerConnection> guard = connection;
    try {
        co_await connection->connect();
        if (!self)
            co_return;
        --m_connecting;
        // finish closes only connections in the table, and this one is not there yet, so it has to
        // be closed here.
        if (m_done) {
            connection->close();
            co_return;
        }
        // This class reads neither openedAtMs nor chokedSinceMs, so 0 is enough.
        m_table.addOpen(connection, 0);
        if (connection->isOverUtp())
            ++m_stats.utpConnections;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        --m_connecting;
        logLine("PeerWireDownload: " + address + ": " + QString::fromUtf8(e.what()));
        if (guard)
            guard->discard();
        checkNoPeersLeft();
    }
}

void PeerWireDownload::onPeerClosed(PeerConnection *connection)
{
    // The entry leaves the table before fillAll, so the closed connection gets no new requests.
    // Deletion is put off because this runs inside the connection's own callback.
    m_picker->releaseRequests(connection);
    m_table.takeOpen(connection);
    connection->deleteLater();
    if (m_done)
        return;
    // Its blocks go to the others now, not at their next answer.
    fillAll();
    // A peer that closed before its handshake is not dialled again. By default the others wait 1
    // s, or 30 s after a stall.
    if (connection->handshakeReceived() && !m_table.isBanned(connection->address()) && !m_table.refuses(connection)) {
        // It spoke the protocol: try it again later (much later when it
        // held our requests without answering).
        reconnectLater(connection->address(),
                       connection->stalled() ? m_options.stallRetryMs : m_options.reconnectDelayMs);
        return;
    }
    checkNoPeersLeft();
}

void PeerWireDownload::reconnectLater(const QString &address, int delayMs)
{
    // A peer waiting for its retry counts as connecting, or the download would fail in the pause.
    // The count drops just before connectPeer adds its own, and the timer is cancelled if this
    // object is destroyed.
    ++m_connecting;
    QTimer::singleShot(delayMs, this, [this, address] {
        --m_connecting;
        if (!m_done)
            connectPeer(address);
    });
}

void PeerWireDownload::fillAll()
{
    for (const auto &connection : m_table.connections())
        if (connection && !m_done)
            m_picker->fillRequests(connection);
}

void PeerWireDownload::banSuspects()
{
    m_stats.bannedPeers += int(m_table.banSuspects(QStringLiteral("PeerWireDownload")).size());
}

void PeerWireDownload::checkNoPeersLeft()
{
    if (!m_done && m_connecting == 0 && m_table.open().isEmpty())
        finish(false, "no peer could be used");
}

void PeerWireDownload::onBlock(PeerConnection *connection, int piece, qint64 begin, QByteArrayView data)
{
    if (m_done)
        return;
    // Counted before the block is accepted, so repeated and refused blocks add to it too.
    m_stats.blockBytes += data.size();
    if (m_table.takeBlock(connection, piece, begin, data)) {
        finishPiece(connection, piece);
        return;
    }
    banSuspects();
    if (!m_done)
        m_picker->fillRequests(connection);
}

// The connection is held by a guarded pointer because the peer may leave while the piece is being
// written. The refill at the end accepts null.
QCoro::Task<void> PeerWireDownload::finishPiece(QPointer<PeerConnection> connection, int piece)
{
    QPointer<PeerWireDownload> self = this;
    bool completed = false;
    // Carries the message out of the handler, since co_await is not allowed inside a catch block.
    QString failure;
    try {
        completed = co_await m_pieces->finishPiece(piece);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        if (self)
            co_await finish(false, failure);
        co_return;
    }
    if (!self || m_done)
        co_return;
    m_stats.hashFailures = m_pieces->hashFailures();
    // Bans come before the refill, so that a liar is not asked for more. Closing the last peer can
    // end the download, hence the second look at m_done.
    banSuspects();
    if (m_done)
        co_return;
    if (completed) {
        ++m_stats.piecesVerified;
        m_resumeDirty = true;
        // The first verified piece is saved at once, later ones at most once per interval. With
        // the default 1000 ms, a piece verified 300 ms after a save only stays marked dirty until
        // a later piece or tick writes it.
        if (!m_resumeSaved || m_sinceResumeSave.elapsed() >= m_options.resumeIntervalMs)
            co_await saveResume(false);
        if (!self || m_done)
            co_return;
        if (m_pieces->allWantedDone()) {
            co_await finish(true);
            co_return;
        }
    }
    // A piece that failed its check gets here too, so its blocks are requested again.
    m_table.fillAfterPiece(connection, [this](PeerConnection *c) { m_picker->fillRequests(c); });
}

QCoro::Task<void> PeerWireDownload::saveResume(bool force)
{
    if (!m_resumeDirty && !force)
        co_return;
    // Cleared before the write: a piece verified while it runs sets the flag again and gets a save
    // of its own.
    m_resumeDirty = false;
    m_resumeSaved = true;
    m_sinceResumeSave.restart();
    // Pieces are marked had once written: the resume file claims only bytes the system holds.
    co_await m_storage->writeResume(m_meta.infoHash.hex(), m_pieces->haveBitfield());
}

void PeerWireDownload::tick()
{
    if (m_done)
        return;
    m_picker->expire();
    // Pieces verified since the last save are claimed within the interval
    // even when no further piece comes to trigger it.
    if (m_resumeDirty && m_sinceResumeSave.elapsed() >= m_options.resumeIntervalMs)
        saveResume(false);
    // Tops up peers with room for more requests even when no message from them prompts it.
    for (const auto &connection : m_table.connections())
        if (connection && !connection->peerChoking() && connection->outstanding() < connection->requestDepth())
            m_picker->fillRequests(connection);
}

QCoro::Task<void> PeerWireDownload::finish(bool ok, QString error)
{
    if (m_done)
        co_return;
    // Set before the closes, whose callbacks would otherwise refill, reconnect or finish a second
    // time.
    m_done = true;
    m_ok = ok;
    m_stats.error = error;
    m_tick.stop();
    for (const auto &connection : m_table.connections())
        if (connection)
            connection->close();
    m_table.open().clear();
    if (m_utp)
        m_utp->stop();
    // Success writes the resume file even if nothing changed, failure only if pieces are unsaved.
    // It comes before the storage closes, and the signal comes last, so run wakes with both done.
    if (m_pieces)
        co_await saveResume(ok);
    if (m_storage)
        co_await m_storage->close();
    emit finished(ok);
}

} // namespace kestro
