#pragma once

// What a download knows of its peers, one record per address, and what it
// does with a peer's blocks: each block into its piece, a complete piece
// checked and written, and the peers a check shows to have sent bad data
// banned by address, host and handshake id. The session and the fixed-list
// driver both download through it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "torrent/PeerConnection.h"

namespace kestro {

class PieceManager;
class PiecePicker;

// One peer address: whether it failed, lied or is this download itself, the
// id its last handshake gave, and when it may be dialled again.
struct PeerRecord {
    struct Backoff {
        qint64 notBeforeMs = 0;
        qint64 delayMs = 0;
    };
    QByteArray id;
    bool failed = false; // its last try failed before a handshake
    bool banned = false; // sent bad data: never connected again
    bool self = false;   // turned out to be this download
    Backoff backoff;
    // A uTP connection from this address, dialled back over TCP once our own
    // dial to the address ends (should it not have brought TCP).
    QPointer<PeerConnection> dialBackWaiting;
};

// An open connection and what its owner noted of it.
struct OpenPeer {
    QPointer<PeerConnection> connection;
    qint64 openedAtMs = 0;
    std::optional<qint64> chokedSinceMs;
    bool givingWay = false; // closed to free a place
};

class PeerTable {
public:
    // Handshake ids kept for the addresses seen; forgotten all at once beyond this.
    static constexpr int kMaxRememberedIds = 4096;

    // The record of an address, made when missing.
    PeerRecord &at(const QString &address) { return m_records[address]; }
    // The record of an address, or none.
    PeerRecord *find(const QString &address);
    const PeerRecord *find(const QString &address) const;
    bool isBanned(const QString &address) const;
    QSet<QString> addresses(bool PeerRecord::*flag) const;

    // The open connections in the order they opened.
    QList<OpenPeer> &open() { return m_open; }
    const QList<OpenPeer> &open() const { return m_open; }
    OpenPeer *findOpen(const PeerConnection *connection);
    // A copy, for loops whose calls may close connections.
    QList<QPointer<PeerConnection>> connections() const;
    void addOpen(PeerConnection *connection, qint64 nowMs);
    // Forgets the connection; what was noted of it, or none.
    std::optional<OpenPeer> takeOpen(PeerConnection *connection);

    // The id a peer's handshake gave, kept for its address.
    void noteId(const QString &address, const QByteArray &id);
    // A host or an id that sent bad data: its connections are refused.
    bool refusesHost(const QString &host) const { return m_bannedHosts.contains(host); }
    bool refuses(const PeerConnection *connection) const;

    // The blocks and the checks of the pieces go through here.
    void setPieces(PieceManager *pieces, PiecePicker *picker);
    // A block from `from`, copied into its piece; true when it completed the
    // piece, which the owner then checks and writes (PieceManager::finishPiece).
    bool takeBlock(PeerConnection *from, int piece, qint64 begin, QByteArrayView data);
    // Bans the peers a check showed to have sent bad data: their address,
    // host and id, closing every connection from them; the addresses newly
    // banned, each logged under `who`.
    QStringList banSuspects(const QString &who);
    // After a piece: every connection asks again once the disk has caught
    // up, else the one that sent its last block.
    void fillAfterPiece(PeerConnection *lastSender, const std::function<void(PeerConnection *)> &fill);

private:
    QHash<QString, PeerRecord> m_records;
    QList<OpenPeer> m_open;
    int m_ids = 0; // records that keep an id
    // What the ban reaches beyond an address: a liar comes back from new
    // ports with new ids, never from a new address; a peer that dials us
    // comes from a new port each time and is known by its id.
    QSet<QString> m_bannedHosts;
    QSet<QByteArray> m_bannedIds;
    QStringList m_suspects; // shown to have sent bad data, not yet banned
    PieceManager *m_pieces = nullptr;
    PiecePicker *m_picker = nullptr;
};

} // namespace kestro
