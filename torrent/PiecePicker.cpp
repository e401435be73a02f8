#include "torrent/PiecePicker.h"
#include "torrent/Sha1.h"

#include <QCryptographicHash>
#include <QSet>
#include <chrono>

#include "torrent/PeerConnection.h"
#include "torrent/PieceManager.h"

namespace kestro {

namespace {

QByteArray blockHash(const QByteArray &bytes, qint64 at, qint64 length)
{
    return sha1(QByteArrayView(bytes).sliced(at, length));
}

} // namespace

PiecePicker::PiecePicker(PieceManager *pieces, Clock clock)
    : m_pieces(pieces), m_clock(std::move(clock)), m_pending(size_t(pieces->pieceCount()), 0)
{
    if (!m_clock) {
        m_clock = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        };
    }
    m_lastExpiry = m_clock();
}

bool PiecePicker::pieceFull(int piece) const
{
    return m_pending[size_t(piece)] + m_pieces->receivedCount(piece) >= m_pieces->blockCount(piece);
}

void PiecePicker::track(quint64 k, PeerConnection *connection)
{
    if (!m_times.contains(k)) {
        m_times.insert(k, m_clock());
        ++m_pending[size_t(pieceOf(k))];
    }
    m_owners.insert(k, connection);
}

void PiecePicker::forget(quint64 k)
{
    if (m_times.remove(k))
        --m_pending[size_t(pieceOf(k))];
    m_owners.remove(k);
}

void PiecePicker::maybeExpire(qint64 now)
{
    // Entries past the limit are dropped at most a second late, so that a
    // piece whose blocks are all asked for can be passed over by a count.
    if (now - m_lastExpiry >= 1000)
        expire();
}

int PiecePicker::freeBlock(int piece) const
{
    for (int b = 0; b < m_pieces->blockCount(piece); ++b)
        if (!m_pieces->isBlockReceived(piece, b) && !m_times.contains(key(piece, b)))
            return b;
    return -1;
}

bool PiecePicker::takeable(const std::vector<bool> &peerPieces, const PeerConnection *who, int piece) const
{
    if (size_t(piece) >= peerPieces.size() || !peerPieces[size_t(piece)] || m_pieces->isHad(piece)
        || !m_pieces->isWanted(piece) || pieceFull(piece))
        return false;
    const auto only = m_exclusive.constFind(piece);
    return only == m_exclusive.cend() || !only.value() || only.value() == who;
}

std::optional<std::pair<int, int>> PiecePicker::nextBlock(const std::vector<bool> &peerPieces,
                                                          const PeerConnection *who)
{
    const int n = m_pieces->pieceCount();
    while (m_cursor < n && (m_pieces->isHad(m_cursor) || !m_pieces->isWanted(m_cursor)))
        ++m_cursor;
    maybeExpire(m_clock());
    // On with the piece this connection works on.
    if (who) {
        const auto current = m_current.constFind(who);
        if (current != m_current.cend() && current.value() >= m_cursor && takeable(peerPieces, who, current.value()))
            if (const int b = freeBlock(current.value()); b >= 0)
                return std::make_pair(current.value(), b);
    }
    // Else the first piece nobody is asking for (one begun and left, or a
    // fresh one); else the first with a block left, shared with others.
    int shared = -1;
    for (int p = m_cursor; p < n; ++p) {
        if (!takeable(peerPieces, who, p))
            continue;
        if (m_pending[size_t(p)] == 0)
            return std::make_pair(p, freeBlock(p));
        if (shared < 0)
            shared = p;
    }
    if (shared >= 0)
        return std::make_pair(shared, freeBlock(shared));
    return std::nullopt;
}

bool PiecePicker::isEndgame()
{
    // Once every block is asked for, only a freed one ends the end game.
    if (m_endgameAt == m_generation)
        return true;
    for (int p = m_cursor; p < m_pieces->pieceCount(); ++p)
        if (m_pieces->isWanted(p) && !m_pieces->isHad(p) && !pieceFull(p))
            return false;
    m_endgameAt = m_generation;
    return true;
}

std::optional<std::pair<int, int>> PiecePicker::endgameBlock(const PeerConnection *connection)
{
    const auto &has = connection->peerPieces();
    // A peer yet to send a block races nobody: it takes only blocks whose
    // owners have all gone quiet.
    const int most = connection->answeredBlocks() > 0 ? kMaxOwnersPerBlock : 1;
    // A block passed over stays so until something is freed, or until its
    // first block raises what it may take (a new key): each look goes on
    // where the last one stopped. Looking from the start for each request
    // walked every block in flight again, tens of milliseconds a fill.
    const quint64 scanKey = m_generation * 2 + quint64(most == kMaxOwnersPerBlock);
    EndgameScan &scan = m_endgameScan[connection];
    if (scan.key != scanKey)
        scan = {scanKey, m_cursor, 0};
    int p = scan.piece, b = scan.block;
    if (p < m_cursor) {
        p = m_cursor;
        b = 0;
    }
    for (; p < m_pieces->pieceCount(); ++p, b = 0) {
        if (size_t(p) >= has.size() || !has[size_t(p)] || m_pieces->isHad(p) || !m_pieces->isWanted(p)
            || m_exclusive.contains(p))
            continue;
        for (; b < m_pieces->blockCount(p); ++b) {
            const quint64 k = key(p, b);
            if (!m_pieces->isBlockReceived(p, b) && !m_owners.contains(k, const_cast<PeerConnection *>(connection))
                && liveOwners(k) < most) {
                scan.piece = p;
                scan.block = b + 1; // asked for next: its own from now on
                return std::make_pair(p, b);
            }
        }
    }
    scan.piece = p;
    scan.block = 0;
    return std::nullopt;
}

int PiecePicker::liveOwners(quint64 k) const
{
    int n = 0;
    for (auto it = m_owners.constFind(k); it != m_owners.cend() && it.key() == k; ++it)
        n += it.value()->waitingForBlockMs() < m_slowOwnerMs;
    return n;
}

void PiecePicker::request(PeerConnection *connection, int piece, int block)
{
    track(key(piece, block), connection);
    m_current.insert(connection, piece);
    if (const auto only = m_exclusive.find(piece); only != m_exclusive.end())
        only.value() = connection;
    connection->sendRequest(piece, qint64(block) * PieceManager::kBlockSize, m_pieces->blockSize(piece, block));
}

qint64 PiecePicker::maxBytesWriting() const
{
    return std::max<qint64>(kMaxBytesWriting, 2 * m_pieces->pieceSize(0));
}

bool PiecePicker::diskCaughtUp()
{
    if (!m_heldForDisk || m_pieces->bytesWaitingForDisk() >= maxBytesWriting())
        return false;
    m_heldForDisk = false;
    return true;
}

void PiecePicker::fillRequests(PeerConnection *connection)
{
    if (connection->isClosed() || connection->peerChoking())
        return;
    // The disk is behind: no more blocks are asked for until it catches up,
    // so the pieces waiting for it stay few whatever the network brings.
    if (m_pieces->bytesWaitingForDisk() >= maxBytesWriting()) {
        m_heldForDisk = true;
        return;
    }
    const int depth = connection->requestDepth();
    const qint64 waiting = m_pieces->bytesWaitingForDisk();
    const auto mayAsk = [&] {
        return !connection->isClosed() && connection->outstanding() < depth
            && (connection->outstanding() < kLeastInFlight
                || qint64(requestCount()) * PieceManager::kBlockSize + waiting < kMaxBytesInFlight);
    };
    while (mayAsk()) {
        const auto next = nextBlock(connection->peerPieces(), connection);
        if (!next)
            break;
        request(connection, next->first, next->second);
    }
    // Near the end the last blocks would wait on the slowest peer (or one
    // that never answers): ask for them here too.
    if (!mayAsk() || !isEndgame())
        return;
    while (mayAsk()) {
        const auto next = endgameBlock(connection);
        if (!next)
            return;
        request(connection, next->first, next->second);
    }
}

void PiecePicker::releaseRequests(PeerConnection *connection)
{
    QList<quint64> released;
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it.value() == connection) {
            released << it.key();
            it = m_owners.erase(it);
        } else {
            ++it;
        }
    }
    for (quint64 k : released)
        if (!m_owners.contains(k) && m_times.remove(k))
            --m_pending[size_t(pieceOf(k))];
    for (auto it = m_exclusive.begin(); it != m_exclusive.end(); ++it)
        if (it.value() == connection)
            it.value() = nullptr;
    m_current.remove(connection);
    m_endgameScan.remove(connection);
    ++m_generation;
}

void PiecePicker::releaseRequest(PeerConnection *connection, int piece, qint64 begin)
{
    const quint64 k = key(piece, int(begin / PieceManager::kBlockSize));
    m_owners.remove(k, connection);
    if (!m_owners.contains(k) && m_times.remove(k))
        --m_pending[size_t(piece)];
    ++m_generation;
}

void PiecePicker::onBlock(int piece, qint64 begin, PeerConnection *from)
{
    if (piece < 0 || piece >= m_pieces->pieceCount() || begin % PieceManager::kBlockSize != 0)
        return;
    const int block = int(begin / PieceManager::kBlockSize);
    if (block >= m_pieces->blockCount(piece))
        return;
    const quint64 k = key(piece, block);
    if (m_owners.count(k) > 1) {
        for (PeerConnection *other : m_owners.values(k))
            if (other != from)
                other->cancelRequest(piece, begin);
    }
    forget(k);
    if (from && !m_pieces->isHad(piece) && !m_pieces->isBlockReceived(piece, block)) {
        auto &senders = m_senders[piece];
        if (senders.empty())
            senders.resize(size_t(m_pieces->blockCount(piece)));
        senders[size_t(block)] = from->address();
    }
}

void PiecePicker::expire(qint64 olderThanMs)
{
    const qint64 now = m_clock();
    m_lastExpiry = now;
    ++m_generation;
    for (auto it = m_times.begin(); it != m_times.end();) {
        if (now - it.value() >= olderThanMs) {
            m_owners.remove(it.key());
            --m_pending[size_t(pieceOf(it.key()))];
            it = m_times.erase(it);
        } else {
            ++it;
        }
    }
}

QStringList PiecePicker::pieceChecked(int piece, const QByteArray &bytes, bool passed)
{
    if (!passed)
        ++m_generation; // its blocks are to be fetched again
    const std::vector<QString> senders = m_senders.take(piece);
    QSet<QString> bad;
    if (passed) {
        m_exclusive.remove(piece);
        // Whoever sent a block other than the one that passed lied.
        const auto failed = m_failed.take(piece);
        for (size_t b = 0; b < failed.size(); ++b) {
            const qint64 at = qint64(b) * PieceManager::kBlockSize;
            if (!failed[b].first.isEmpty()
                && failed[b].second != blockHash(bytes, at, m_pieces->blockSize(piece, int(b))))
                bad.insert(failed[b].first);
        }
        return QStringList(bad.cbegin(), bad.cend());
    }
    QSet<QString> distinct;
    for (const QString &sender : senders)
        if (!sender.isEmpty())
            distinct.insert(sender);
    if (distinct.size() == 1)
        return QStringList(distinct.cbegin(), distinct.cend());
    // Several senders: keep what each sent, and fetch the piece again from one
    // connection, so that either it fails alone or the good copy shows who lied.
    auto &record = m_failed[piece];
    record.assign(senders.size(), {});
    for (size_t b = 0; b < senders.size(); ++b)
        if (!senders[b].isEmpty())
            record[b] = {senders[b],
                         blockHash(bytes, qint64(b) * PieceManager::kBlockSize, m_pieces->blockSize(piece, int(b)))};
    m_exclusive.insert(piece, nullptr);
    return {};
}

} // namespace kestro
