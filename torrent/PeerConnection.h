#pragma once

// One connection to one BitTorrent peer (BEP 3 with the extension protocol of
// BEP 10 and ut_metadata of BEP 9), as a downloader only. TCP is raced with
// uTP; the connection frames messages, keeps the peer's choke state and piece
// list, and hands blocks and extension messages to its owner.

#include "core/base/AppError.h"
#include "torrent/InfoHash.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace kestro {

class UtpConnection;
class UtpMultiplexer;
class BDict;

// The peer-wire messages by their id on the wire (BEP 3, and 20 of BEP 10).
enum class PeerMessage : uint8_t {
    choke = 0,
    unchoke = 1,
    interested = 2,
    notInterested = 3,
    have = 4,
    bitfield = 5,
    request = 6,
    piece = 7,
    cancel = 8,
    extended = 20,
};

class PeerError : public Error {
public:
    using Error::Error;
};

// A byte stream to a peer.
class PeerTransport : public QObject {
    Q_OBJECT
public:
    virtual bool add(const QByteArray &bytes) = 0; // false when the write failed
    virtual void close() = 0;
    virtual bool isUtp() const = 0;
signals:
    // The bytes are valid only during the call.
    void received(QByteArrayView bytes);
    void ended(); // once, on error or end of stream
};

// Best over a socket opened unbuffered (see PeerSocketServer); works over a buffered one too.
class TcpPeerTransport : public PeerTransport {
    Q_OBJECT
public:
    explicit TcpPeerTransport(QTcpSocket *socket); // takes ownership
    ~TcpPeerTransport() override;
    bool add(const QByteArray &bytes) override;
    void close() override;
    bool isUtp() const override { return false; }

private:
    static constexpr qint64 kReadChunk = 64 * 1024;
    // Time the readinesses of all sockets in one turn of the loop may spend
    // reading and handing on bytes, shared among the open transports (each
    // reads at least one chunk): forty seeds filling their sockets at once
    // held the loop for 40 slices in one turn.
    static constexpr qint64 kReadSliceNs = 4'000'000;
    void readAvailable();
    void readLater();
    void flush();
    void end();
    QTcpSocket *m_socket;
    // Every transport reads into one buffer: a read's bytes are handed on
    // before the next read begins. One of its own only when a read begins
    // inside another's handing on.
    static inline QByteArray s_in;
    static inline bool s_inBusy = false;
    static inline int s_open = 0;
    QByteArray m_out; // written once the event loop is back
    bool m_ended = false;
    bool m_endSeen = false; // the peer hung up; the bytes before it are still being read
    bool m_readQueued = false;
};

// A server whose sockets are opened unbuffered, for TcpPeerTransport.
class PeerSocketServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

class UtpPeerTransport : public PeerTransport {
    Q_OBJECT
public:
    explicit UtpPeerTransport(UtpConnection *connection);
    ~UtpPeerTransport() override;
    bool add(const QByteArray &bytes) override;
    void close() override;
    bool isUtp() const override { return true; }

private:
    QPointer<UtpConnection> m_connection;
};

// The outcome of racing TCP and uTP: the first transport to open wins; a
// later winner is closed at once. An open uTP still waits up to `utpGraceMs`
// for TCP, which moves bulk data faster.
class TransportRace : public QObject {
    Q_OBJECT
public:
    int pending = 0;
    bool done = false;
    PeerTransport *winner = nullptr;
    QString lastError;
    bool utpFailed = false;
    int utpGraceMs = 1000;
    // A refused TCP port says the host is there and answers at once: uTP
    // gets this long more, not its whole handshake wait.
    int utpAfterRefusedMs = 1000;

    void succeeded(PeerTransport *transport);
    void failed(const QString &error, bool utp, bool refused = false);

private:
    void settle(PeerTransport *transport);
    PeerTransport *m_held = nullptr; // an open uTP waiting for TCP
signals:
    void settled();
};

class PeerConnection : public QObject {
    Q_OBJECT
public:
    struct Timings {
        int tcpConnectMs = 15000;
        // A peer that holds our requests this long without a block loses them.
        int stallMs = 60000;
        // A request still unanswered when one sent this much later is
        // answered counts as dropped by the peer and is sent once more.
        int resendAfterMs = 2000;
        // How long a uTP dial may go on once TCP to the same port was refused.
        int utpAfterRefusedMs = 1000;
        // A peer that took the connection and sends no handshake this long is dropped.
        int handshakeMs = 10000;
    };
    static constexpr int kMinRequestDepth = 16;
    // Requests in flight on one connection at most, whatever the rate: each
    // is a block of memory on its way.
    static constexpr int kMaxRequestDepth = 500;
    static constexpr int kDefaultPeerQueue = 250;
    // A peer's advertised queue ("reqq") is believed up to this.
    static constexpr int kMaxPeerQueue = 2000;
    // Blocks we never asked for are dropped; the peer too once this many
    // came since its last answer, or, over the connection, this many more
    // than twice its answers: some peers push a burst of blocks at first
    // or one between answers, and serve well.
    static constexpr int kMaxUnrequestedBlocks = 64;

    PeerConnection(QString host, quint16 port, InfoHash infoHash, QByteArray peerId, int pieceCount,
                   UtpMultiplexer *utp = nullptr, QObject *parent = nullptr);
    ~PeerConnection() override;

    void setTimings(const Timings &timings) { m_timings = timings; }
    // Which transports are tried; both by default (uTP only with a running multiplexer).
    void setTransports(bool tcp, bool utp)
    {
        m_useTcp = tcp;
        m_useUtp = utp;
    }

    const QString &address() const { return m_address; }
    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool isClosed() const { return m_closed; }
    // Closed because it held requests past the stall limit without a block.
    bool stalled() const { return m_stalled; }
    bool handshakeReceived() const { return m_handshakeReceived; }
    // The peer ended the stream after our handshake without a byte of its
    // own, as a peer that takes encrypted connections only does. Not when we
    // closed it (a handshake for another torrent, a time-out).
    bool hungUpSilently() const { return m_peerHungUp && !m_anyByte; }
    // The id the peer gave in its handshake; empty before it.
    const QByteArray &remotePeerId() const { return m_remotePeerId; }
    bool isOverUtp() const { return m_overUtp; }
    bool peerChoking() const { return m_peerChoking; }
    const std::vector<bool> &peerPieces() const { return m_peerPieces; }
    bool peerHasAll() const;
    bool peerExtensions() const { return m_extensions; }
    int peerUtMetadataId() const { return m_peerUtMetadataId; }
    qint64 metadataSize() const { return m_metadataSize; }
    int peerRequestQueue() const { return m_peerReqq; }
    // Requests sent and not yet answered that this connection still owns.
    int outstanding() const { return int(m_requested.size()); }
    // How long it has held requests without sending a block; 0 when it holds none.
    qint64 waitingForBlockMs() const { return m_requested.isEmpty() ? 0 : m_clock.elapsed() - m_waitingSinceMs; }
    // Blocks it sent that were asked for.
    int answeredBlocks() const { return m_answeredBlocks; }
    // How many requests to keep in flight: about two seconds of the measured
    // rate, and `firstDepth` until the peer has sent a block.
    int requestDepth() const;
    void setFirstRequestDepth(int depth) { m_firstRequestDepth = depth; }
    qint64 rate() const { return m_rate; }
    qint64 maxMessageLength() const;

    QCoro::Task<void> connect();
    // connect() for owners that only need to know whether it worked.
    QCoro::Task<bool> tryConnect();
    // Takes a connection the peer opened to us and sends our handshake.
    void accept(PeerTransport *transport);
    void close();
    // Closes without calling the owner back (for owners tearing down).
    void closeQuietly();
    // closeQuietly() and deletion once the event loop is back.
    void discard();
    void sendRequest(int piece, qint64 begin, int length);
    // Withdraws a request another peer has answered; a copy already on its
    // way is still taken without counting against the peer.
    void cancelRequest(int piece, qint64 begin);
    bool hasRequested(int piece, qint64 begin) const;
    // Paused: every request is withdrawn and the peer told we want nothing,
    // so that what it has queued for us stops at once.
    void withdrawInterest();
    // Resumed: tells the peer we want its pieces again.
    void showInterest();
    void sendExtended(int extendedId, const BDict &dict);

    // Owner's callbacks, all optional.
    std::function<void(PeerConnection *)> onUnchoke;
    std::function<void(PeerConnection *)> onChoke;
    std::function<void(PeerConnection *)> onHave;
    // `data` lies in the receive buffer: valid only during the call.
    std::function<void(PeerConnection *, int piece, qint64 begin, QByteArrayView data)> onBlock;
    std::function<void(PeerConnection *)> onClosed;
    // The peer's handshake arrived; the owner may close the connection here.
    std::function<void(PeerConnection *)> onHandshake;
    // A request the peer passed over twice: no longer this connection's.
    std::function<void(PeerConnection *, int piece, qint64 begin)> onRequestLost;
    std::function<void(PeerConnection *)> onExtendedHandshake;
    std::function<void(PeerConnection *, int piece, const QByteArray &data)> onMetadataPiece;

    // Used by the tests to feed bytes as if they came from the transport.
    void onData(QByteArrayView chunk);

private:
    QCoro::Task<PeerTransport *> openTransport();
    QCoro::Task<void> reopenOverUtp();
    void attach(PeerTransport *transport);
    void detach();
    void onTransportEnded();
    void sendRaw(const QByteArray &bytes);
    void sendHandshake();
    // Parses the handshake and the whole messages at the front of `bytes`;
    // the bytes used, or -1 when the connection closed (or went) on the way.
    qsizetype parseMessages(QByteArrayView bytes);
    // Bytes still missing from the unit cut at the end of the last chunk,
    // kept in m_buffer (handshake, length or message); -1 when its length is
    // beyond the bound.
    qint64 missingFromFront() const;
    void handleMessage(PeerMessage id, QByteArrayView payload);
    void handleExtended(uint8_t extendedId, const QByteArray &body);
    void acceptBlock(int piece, qint64 begin, QByteArrayView data);
    void onStall();
    void resendDropped(qint64 answeredSentAtMs);
    void sendRequestMessage(PeerMessage id, int piece, qint64 begin, int length);
    void forgetOrder(qint64 order);

    QString m_host;
    quint16 m_port;
    QString m_address;
    InfoHash m_infoHash;
    QByteArray m_peerId;
    int m_pieceCount;
    QPointer<UtpMultiplexer> m_utp;
    Timings m_timings;
    bool m_useTcp = true;
    bool m_useUtp = true;

    QPointer<PeerTransport> m_transport;
    QByteArray m_buffer;
    bool m_handshakeReceived = false;
    QByteArray m_remotePeerId;
    bool m_interestedSent = false;
    bool m_closed = false;
    bool m_stalled = false;
    bool m_peerHungUp = false;
    bool m_anyByte = false;
    bool m_overUtp = false;
    bool m_utpRaceFailed = false;
    bool m_utpFallbackTried = false;
    bool m_peerChoking = true;
    std::vector<bool> m_peerPieces;
    bool m_extensions = false;
    int m_peerUtMetadataId = 0;
    qint64 m_metadataSize = 0;
    int m_peerReqq = kDefaultPeerQueue;

    // Requests keyed by piece and begin, with their lengths. Those released by
    // a choke are still taken if the peer sends them, but no longer count.
    struct Request {
        int length = 0;
        qint64 order = 0;    // when it was (last) sent, in requests
        qint64 sentAtMs = 0; // and in milliseconds of m_clock
        bool resent = false;
    };
    QHash<quint64, Request> m_requested;
    QHash<quint64, Request> m_released;
    std::map<qint64, quint64> m_order; // send order -> request key, of m_requested
    // Copies of a block still expected because its request went out twice.
    QHash<quint64, int> m_duplicates;
    qint64 m_nextOrder = 0;
    QElapsedTimer m_clock;
    int m_unrequestedBlocks = 0;      // over the connection
    int m_unrequestedSinceAnswer = 0; // since the last requested block came
    int m_answeredBlocks = 0;
    int m_firstRequestDepth = kMinRequestDepth;
    qint64 m_waitingSinceMs = 0; // the first request after its last block, in m_clock
    QTimer m_stallTimer;
    QTimer m_handshakeTimer;
    QElapsedTimer m_rateWindow;
    qint64 m_rateBytes = 0;
    qint64 m_rate = 0;
};

// Closes every connection of the list and empties it. A close may take other
// connections out of the list on its way, so it walks a copy.
void closeAll(QList<QPointer<PeerConnection>> &connections);

} // namespace kestro
