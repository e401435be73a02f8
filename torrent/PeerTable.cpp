/*
 * Keeps what is known of each address in a hash and the live connections in a list beside it.
 * Blocks pass through to the picker and the piece manager, and the outcome of a piece check comes
 * back through a callback that only queues suspects. Nobody is banned until banSuspects is called,
 * so the owner has to call it after a check. setPieces must run before blocks are taken or peers
 * refilled, as both use the pointers it stores.
 */
#include "torrent/PeerTable.h"

#include <utility>

#include "core/base/Log.h"
#include "torrent/PieceManager.h"
#include "torrent/PiecePicker.h"

namespace kestro {

namespace {

// True when erasing the record loses nothing, since at() would make an equal one again. A waiting
// connection that has been deleted reads as null here and does not keep the record.
bool holdsNothing(const PeerRecord &record)
{
    return record.id.isEmpty() && !record.failed && !record.banned && !record.self && record.backoff.delayMs == 0
        && record.backoff.notBeforeMs == 0 && !record.dialBackWaiting;
}

} // namespace

PeerRecord *PeerTable::find(const QString &address)
{
    const auto it = m_records.find(address);
    // Points into the hash: adding a record may move it, so don't hold the pointer across an
    // insertion.
    return it == m_records.end() ? nullptr : &*it;
}

const PeerRecord *PeerTable::find(const QString &address) const
{
    const auto it = m_records.constFind(address);
    return it == m_records.cend() ? nullptr : &*it;
}

bool PeerTable::isBanned(const QString &address) const
{
    const PeerRecord *record = find(address);
    return record && record->banned;
}

QSet<QString> PeerTable::addresses(bool PeerRecord::*flag) const
{
    QSet<QString> out;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        if ((*it).*flag)
            out.insert(it.key());
    return out;
}

OpenPeer *PeerTable::findOpen(const PeerConnection *connection)
{
    for (OpenPeer &peer : m_open)
        if (peer.connection == connection)
            return &peer;
    return nullptr;
}

QList<QPointer<PeerConnection>> PeerTable::connections() const
{
    QList<QPointer<PeerConnection>> out;
    out.reserve(m_open.size());
    for (const OpenPeer &peer : m_open)
        out.append(peer.connection);
    return out;
}

void PeerTable::addOpen(PeerConnection *connection, qint64 nowMs)
{
    OpenPeer peer{connection, nowMs, std::nullopt, false};
    if (connection->peerChoking())
        peer.chokedSinceMs = nowMs;
    m_open.append(peer);
}

std::optional<OpenPeer> PeerTable::takeOpen(PeerConnection *connection)
{
    std::optional<OpenPeer> taken;
    // Walks backwards so that a removal does not shift the entries still to be visited.
    for (qsizetype i = m_open.size() - 1; i >= 0; --i)
        if (m_open[i].connection == connection)
            taken = m_open.takeAt(i);
    return taken;
}

void PeerTable::noteId(const QString &address, const QByteArray &id)
{
    // With 4096 ids kept, the next call first clears them all and drops the records left with
    // nothing to say. Banned and failed records stay, and m_bannedIds is not touched.
    if (m_ids >= kMaxRememberedIds) {
        for (auto it = m_records.begin(); it != m_records.end();) {
            it->id.clear();
            it = holdsNothing(*it) ? m_records.erase(it) : std::next(it);
        }
        m_ids = 0;
    }
    PeerRecord &record = m_records[address];
    // Replacing an id leaves the count alone; only a record that had none adds to it.
    if (record.id.isEmpty())
        ++m_ids;
    record.id = id;
}

bool PeerTable::refuses(const PeerConnection *connection) const
{
    return m_bannedIds.contains(connection->remotePeerId()) || m_bannedHosts.contains(connection->host());
}

void PeerTable::setPieces(PieceManager *pieces, PiecePicker *picker)
{
    m_pieces = pieces;
    m_picker = picker;
    // Runs inside PieceManager::finishPiece while the piece's buffer is in use, so it only queues
    // addresses. Closing connections waits for banSuspects.
    m_pieces->onChecked = [this](int piece, const QByteArray &bytes, bool passed) {
        m_suspects << m_picker->pieceChecked(piece, bytes, passed);
    };
}

bool PeerTable::takeBlock(PeerConnection *from, int piece, qint64 begin, QByteArrayView data)
{
    m_picker->onBlock(piece, begin, from);
    // The bytes are copied into their piece here; they are gone once this returns.
    return m_pieces->takeBlock(piece, begin, data) == PieceManager::BlockTaken::pieceComplete;
}

QStringList PeerTable::banSuspects(const QString &who)
{
    QStringList banned;
    // The queue is emptied before the loop, so a suspect added during a close waits for the next
    // call.
    for (const QString &address : std::exchange(m_suspects, {})) {
        PeerRecord &record = m_records[address];
        if (record.banned)
            continue;
        logLine(who + QStringLiteral(": ") + address + QStringLiteral(" sent bad data; dropped for good"));
        record.banned = true;
        banned << address;
        // Cuts at the last colon, so an IPv6 host keeps its own.
        const QString host = address.left(address.lastIndexOf(':'));
        m_bannedHosts.insert(host);
        const QByteArray id = record.id; // the closes below may add records
        if (!id.isEmpty())
            m_bannedIds.insert(id);
        for (const auto &connection : connections())
            if (connection && (connection->host() == host || (!id.isEmpty() && connection->remotePeerId() == id)))
                connection->close();
    }
    return banned;
}

void PeerTable::fillAfterPiece(PeerConnection *lastSender, const std::function<void(PeerConnection *)> &fill)
{
    if (m_picker->diskCaughtUp()) {
        for (const auto &peer : connections())
            if (peer && !peer->peerChoking())
                fill(peer);
    } else if (lastSender) {
        fill(lastSender);
    }
}

} // namespace kestro
