#pragma once

// The request pipeline of one torrent: which block to ask a connection for
// next, who was asked for what and when, and who sent the blocks of a piece
// that failed its check. Pieces go in index order; a connection keeps to the
// piece it works on and then takes one nobody is asking for, so that each
// piece comes from few connections and the pieces held half-received stay
// about one a connection (many connections sharing every piece kept hundreds
// of them in memory, each waiting for its slowest block). Once every missing
// block is asked for, the last ones are asked from a second connection too,
// and the slower copy is cancelled when the first arrives.

#include <QByteArray>
#include <QHash>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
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
    // Bytes asked for and not yet received, over all connections, with those
    // of verified pieces waiting for the disk, beyond which only connections
    // with fewer than kLeastInFlight ask for more. What is asked for lands in
    // memory, and waits there while the disk is behind; more in flight brought
    // nothing on a fast swarm but an earlier end game, whose doubled requests
    // cost as much as they saved.
    static constexpr qint64 kMaxBytesInFlight = 16 << 20;
    // Requests a connection may always hold, so that none is starved.
    static constexpr int kLeastInFlight = 4;
    // Bytes of verified pieces waiting for the disk (at least two pieces)
    // beyond which no more blocks are asked for until the disk catches up.
    static constexpr qint64 kMaxBytesWriting = 4 << 20;

    explicit PiecePicker(PieceManager *pieces, Clock clock = {});

    // Near the end, an owner that has held requests this long without a
    // block does not count against a block's owners: another peer is asked
    // too. Never, unless set.
    void setSlowOwnerMs(qint64 ms) { m_slowOwnerMs = ms; }

    // The first block of the pieces the peer has that is neither received nor
    // asked for in the last two minutes: (piece, block). A piece kept for one
    // connection (after a failed check) is offered to that one only.
    std::optional<std::pair<int, int>> nextBlock(const std::vector<bool> &peerPieces,
                                                 const PeerConnection *who = nullptr);
    // Asks the connection for blocks while it holds fewer than its request
    // depth, unless the disk is behind.
    void fillRequests(PeerConnection *connection);
    // True, once, when blocks were held back for the disk and it has caught
    // up: the owner then asks each of its connections again.
    bool diskCaughtUp();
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
    bool isEndgame();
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
    std::optional<std::pair<int, int>> endgameBlock(const PeerConnection *connection);
    // Owners of the block that are not slow.
    int liveOwners(quint64 k) const;
    // The first block of the piece neither received nor asked for; -1 when none.
    int freeBlock(int piece) const;
    bool takeable(const std::vector<bool> &peerPieces, const PeerConnection *who, int piece) const;
    qint64 maxBytesWriting() const;

    PieceManager *m_pieces;
    Clock m_clock;
    int m_cursor = 0;
    qint64 m_slowOwnerMs = std::numeric_limits<qint64>::max();
    qint64 m_lastExpiry = 0;
    QHash<quint64, qint64> m_times;                 // block -> when first asked
    QMultiHash<quint64, PeerConnection *> m_owners; // block -> who was asked
    std::vector<int> m_pending;                     // per piece: its blocks in m_times
    // Pieces fetched from one connection (nullptr: not yet taken).
    QHash<int, PeerConnection *> m_exclusive;
    // The piece each connection was last asked for.
    QHash<const PeerConnection *, int> m_current;
    bool m_heldForDisk = false;
    // Bumped whenever a block may have become free to ask for again (a
    // release, an expiry, a failed piece, and at each expiry pass, after which
    // slow owners count as gone): the end game's scans are not repeated for
    // nothing until then. A block arriving frees nothing.
    quint64 m_generation = 0;
    std::optional<quint64> m_endgameAt; // isEndgame() found true
    // Where a connection's end-game look goes on from, and under which generation and owner limit it began.
    struct EndgameScan {
        quint64 key = 0;
        int piece = 0;
        int block = 0;
    };
    QHash<const PeerConnection *, EndgameScan> m_endgameScan;
    // Per piece being received: who sent each block (empty: not yet).
    QHash<int, std::vector<QString>> m_senders;
    // Per piece that failed with several senders: each block's sender and hash.
    QHash<int, std::vector<std::pair<QString, QByteArray>>> m_failed;
};

} // namespace kestro
