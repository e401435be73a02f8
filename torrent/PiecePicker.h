#pragma once

// The request pipeline of one torrent: which block to ask a connection for
// next, who was asked for what and when. Pieces go in index order; several
// connections share a piece, each on other blocks.

#include <QHash>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestro {

class PeerConnection;
class PieceManager;

class PiecePicker {
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic
    static constexpr qint64 RequestExpiryMs = 120000;

    explicit PiecePicker(PieceManager *pieces, Clock clock = {});

    // The first block of the pieces the peer has that is neither received nor
    // asked for in the last two minutes: (piece, block).
    std::optional<std::pair<int, int>> nextBlock(const std::vector<bool> &peerPieces);
    // Asks the connection for blocks while it holds fewer than its request depth.
    void fillRequests(PeerConnection *connection);
    // Forgets what the connection was asked for (on choke and on close).
    void releaseRequests(PeerConnection *connection);
    // A block arrived, from whoever it was asked.
    void onBlock(int piece, qint64 begin);
    // Forgets requests older than the limit, so that they can be asked again.
    void expire(qint64 olderThanMs = RequestExpiryMs);

    int requestCount() const { return int(m_times.size()); }
    bool isRequested(int piece, int block) const { return m_times.contains(key(piece, block)); }

private:
    static quint64 key(int piece, int block) { return (quint64(uint32_t(piece)) << 32) | uint32_t(block); }

    PieceManager *m_pieces;
    Clock m_clock;
    int m_cursor = 0;
    QHash<quint64, qint64> m_times;
    QHash<quint64, PeerConnection *> m_owners;
};

} // namespace kestro
