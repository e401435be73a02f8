#include "torrent/PiecePicker.h"

#include <chrono>

#include "torrent/PeerConnection.h"
#include "torrent/PieceManager.h"

namespace kestro {

PiecePicker::PiecePicker(PieceManager *pieces, Clock clock) : m_pieces(pieces), m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        };
    }
}

std::optional<std::pair<int, int>> PiecePicker::nextBlock(const std::vector<bool> &peerPieces)
{
    const int n = m_pieces->pieceCount();
    while (m_cursor < n && (m_pieces->isHad(m_cursor) || !m_pieces->isWanted(m_cursor)))
        ++m_cursor;
    const qint64 now = m_clock();
    for (int p = m_cursor; p < n; ++p) {
        if (size_t(p) >= peerPieces.size() || !peerPieces[size_t(p)] || m_pieces->isHad(p) || !m_pieces->isWanted(p))
            continue;
        for (int b = 0; b < m_pieces->blockCount(p); ++b) {
            if (m_pieces->isBlockReceived(p, b))
                continue;
            auto asked = m_times.constFind(key(p, b));
            if (asked == m_times.constEnd() || now - asked.value() >= RequestExpiryMs)
                return std::make_pair(p, b);
        }
    }
    return std::nullopt;
}

void PiecePicker::fillRequests(PeerConnection *connection)
{
    if (connection->isClosed() || connection->peerChoking())
        return;
    const int depth = connection->requestDepth();
    while (!connection->isClosed() && connection->outstanding() < depth) {
        const auto next = nextBlock(connection->peerPieces());
        if (!next)
            return;
        const auto [piece, block] = *next;
        m_times.insert(key(piece, block), m_clock());
        m_owners.insert(key(piece, block), connection);
        connection->sendRequest(piece, qint64(block) * PieceManager::BlockSize, m_pieces->blockSize(piece, block));
    }
}

void PiecePicker::releaseRequests(PeerConnection *connection)
{
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it.value() == connection) {
            m_times.remove(it.key());
            it = m_owners.erase(it);
        } else {
            ++it;
        }
    }
}

void PiecePicker::onBlock(int piece, qint64 begin)
{
    const quint64 k = key(piece, int(begin / PieceManager::BlockSize));
    m_times.remove(k);
    m_owners.remove(k);
}

void PiecePicker::expire(qint64 olderThanMs)
{
    const qint64 now = m_clock();
    for (auto it = m_times.begin(); it != m_times.end();) {
        if (now - it.value() >= olderThanMs) {
            m_owners.remove(it.key());
            it = m_times.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace kestro
