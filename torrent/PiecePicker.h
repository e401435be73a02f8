#pragma once

// The request pipeline of one torrent: which block to ask a connection for
// next, who was asked for what and when, and who sent the blocks of a piece
// that failed its check. Pieces go in index order; several connections share
// a piece, each on other blocks. Once every missing block is asked for, the
// last ones are asked from a second connection too, and the slower copy is
// cancelled when the first arrives.

#include <QByteArray>
#include <QHash>
#include <QMultiHash>
#include <QString>
#include <QStringList>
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
    static constexpr qint64 kRequestExpiryMs = 120000;
    // Connections asked for one block at most, near the end.
    static constexpr int kMaxOwnersPerBlock = 2;

    explicit PiecePicker(PieceManager *pieces, Clock clock = {});

    // The first block of the pieces the peer has that is neither received nor
    // asked for in the last two minutes: (piece, block). A piece kept for one
    // connection (after a failed check) is offered to that one only.
    std::optional<std::pair<int, int>> nextBlock(const std::vector<bool> &peerPieces,
                                                 const PeerConnection *who = nullptr);
    // Asks the connection for blocks while it holds fewer than its request depth.
    void fillRequests(PeerConnection *connection);
    // Forgets what the connection was asked for (on choke and on close).
    void releaseRequests(PeerConnection *connection);
    // Forgets one request of the connection (the peer dropped it).
    void releaseRequest(PeerConnection *connection, int piece, qint64 begin);
    // A block arrived, from whoever it was asked; copies asked from other
    // connections are cancelled.
    void onBlock(int piece, qint64 begin, PeerConnection *from = nullptr);
    // Forgets requests older than the limit, so that they can be asked again.
    void expire(qint64 olderThanMs = kRequestExpiryMs);

    // A complete piece was checked against its hash; `bytes` are what was
    // checked. Returns the addresses of the peers shown to have sent bad data:
    // the only sender of a piece that failed, or, once a piece that failed
    // passes, the senders of blocks that differ from the good ones. A piece
    // that failed with several senders is then fetched from one connection.
    QStringList pieceChecked(int piece, const QByteArray &bytes, bool passed);

    // Every missing block of the wanted pieces is asked for.
    bool isEndgame() const;
    int requestCount() const { return int(m_times.size()); }
    bool isRequested(int piece, int block) const { return m_times.contains(key(piece, block)); }
    int ownerCount(int piece, int block) const { return int(m_owners.count(key(piece, block))); }

private:
    static quint64 key(int piece, int block) { return (quint64(uint32_t(piece)) << 32) | uint32_t(block); }
    static int pieceOf(quint64 k) { return int(k >> 32); }
    bool pieceFull(int piece) const;
    void track(quint64 k, PeerConnection *connection);
    void forget(quint64 k);
    void request(PeerConnection *connection, int piece, int block);
    void maybeExpire(qint64 now);
    std::optional<std::pair<int, int>> endgameBlock(const PeerConnection *connection) const;

    PieceManager *m_pieces;
    Clock m_clock;
    int m_cursor = 0;
    qint64 m_lastExpiry = 0;
    QHash<quint64, qint64> m_times;                 // block -> when first asked
    QMultiHash<quint64, PeerConnection *> m_owners; // block -> who was asked
    std::vector<int> m_pending;                     // per piece: its blocks in m_times
    // Pieces fetched from one connection (nullptr: not yet taken).
    QHash<int, PeerConnection *> m_exclusive;
    // Per piece being received: who sent each block (empty: not yet).
    QHash<int, std::vector<QString>> m_senders;
    // Per piece that failed with several senders: each block's sender and hash.
    QHash<int, std::vector<std::pair<QString, QByteArray>>> m_failed;
};

} // namespace kestro
