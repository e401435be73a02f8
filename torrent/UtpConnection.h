#pragma once

// One uTP (BEP 29) connection: sequence numbers, acknowledgements, resends
// (at the resend check, and at once for a packet that duplicate or selective
// acks show lost) and reordering over the multiplexer's UDP socket. What we
// send waits for room in the send window: the smaller of the peer's window
// and a congestion window that grows while the one-way delay the peer
// measures stays near its lowest (LEDBAT), and shrinks on loss.

#include "core/base/AppError.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace kestro {

class UtpMultiplexer;

// Every failure of the uTP layer; the message begins "utp: ".
class UtpError : public Error {
public:
    using Error::Error;
};

// The low 32 bits of the wall clock in microseconds since the epoch.
uint32_t utpTimestamp();

namespace utp {
enum PacketType : uint8_t {
    Data = 0,
    Fin = 1,
    State = 2,
    Reset = 3,
    Syn = 4
};
constexpr int kHeaderSize = 20;
constexpr int kMaxPayload = 1200;
constexpr uint32_t kWindowSize = 0x00100000;
constexpr int kMaxReorderAhead = 16383;
constexpr qint64 kMaxReorderBytes = 4194304;
// Congestion control: bytes in flight start at four packets, never go below
// one; the queuing delay aimed at is 100 ms (in microseconds).
constexpr qint64 kInitialWindow = 4 * kMaxPayload;
constexpr qint64 kMinWindow = kMaxPayload;
constexpr qint64 kMaxWindow = 4194304;
constexpr uint32_t kTargetDelayUs = 100000;

// Header fields of a received datagram.
struct Header {
    uint8_t type = 0;
    uint8_t firstExtension = 0;
    uint16_t connectionId = 0;
    uint32_t timestamp = 0;
    uint32_t timestampDiff = 0;
    uint32_t window = 0;
    uint16_t seq = 0;
    uint16_t ack = 0;
};
// Reads the 20-byte header; none when the datagram is shorter.
std::optional<Header> readHeader(const QByteArray &datagram);
} // namespace utp

// Waits of the connection; tests shrink them to milliseconds.
struct UtpTimings {
    int resendCheckMs = 500;
    int resendAfterMs = 1000;
    int handshakeMs = 8000;
    int maxResends = 6;
    qint64 initialWindow = utp::kInitialWindow; // congestion window at the start, in bytes
};

class UtpConnection : public QObject {
    Q_OBJECT
public:
    UtpConnection(UtpMultiplexer *mux, QHostAddress address, quint16 port, uint16_t receiveId, UtpTimings timings);
    ~UtpConnection() override;

    const QHostAddress &remoteAddress() const { return m_address; }
    quint16 remotePort() const { return m_port; }
    uint16_t receiveId() const { return m_receiveId; }
    uint16_t sendId() const { return m_sendId; }
    uint16_t seqNr() const { return m_seqNr; }
    uint16_t ackNr() const { return m_ackNr; }
    bool isConnected() const { return m_connected; }
    bool isClosed() const { return m_closed; }
    int unackedCount() const { return int(m_unacked.size()); }
    qint64 bufferedBytes() const { return m_bufferedBytes; }
    qint64 congestionWindow() const { return m_cwnd; }
    qint64 bytesInFlight() const { return m_inFlight; }
    qint64 queuedBytes() const { return m_queuedBytes; }

    // Sends as DATA packets of at most 1200 payload bytes, at once while the
    // send window has room, the rest as acks make room.
    void send(const QByteArray &bytes);
    // Sends one FIN (not kept for resending) and shuts down.
    void close();

    // Used by the multiplexer.
    QCoro::Task<void> handshake();
    // Answers a remote's SYN: connected at once, our first sequence number
    // drawn by the multiplexer.
    void acceptSyn(const utp::Header &syn, uint16_t firstSeq);
    void onPacket(const QByteArray &datagram);
    void shutdown();

    // The 4-byte selective-ack mask for the out-of-order packets held, or none.
    std::optional<QByteArray> selectiveAckMask() const;
    QByteArray buildPacket(uint8_t type, uint16_t connectionId, uint16_t seq, const QByteArray &payload,
                           const std::optional<QByteArray> &sack = std::nullopt) const;
    void resendDue();

    // Bytes kept for a connection nobody listens to yet; beyond this it is closed.
    static constexpr qint64 kMaxUnreadBytes = 1 << 20;

signals:
    // The incoming byte stream; streamEnded comes once, when the connection
    // shuts down. Bytes that came before anyone listened follow the first
    // connect to this signal, in order, from the event loop.
    void dataReceived(const QByteArray &bytes);
    void streamEnded();
    void handshakeFinished(bool connected);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void emitReceived(const QByteArray &bytes);
    // Kept unbuilt: a resend carries the current ack_nr and timestamp, since a
    // peer may drop a packet whose ack_nr lies behind what we already acked.
    struct Unacked {
        uint8_t type = 0;
        uint16_t connectionId = 0;
        QByteArray payload;
        qint64 lastSentMs = 0;
        int resends = 0;
        bool fastResent = false;
    };

    void sendPacket(uint8_t type, uint16_t connectionId, const QByteArray &payload);
    void flush();
    void forget(std::map<uint16_t, Unacked>::iterator it);
    // Window changes for `acked` bytes acknowledged, with the delay the peer measured.
    void adjustWindow(qint64 acked, uint32_t delayUs);
    void onLoss(bool timeout);
    void processAck(uint16_t ack);
    void processSelectiveAck(uint16_t ack, const QByteArray &mask);
    void countDuplicateAck(uint16_t ack, const QByteArray &mask);
    void deliver(uint16_t seq, const QByteArray &payload);
    void sendState();
    void sendRaw(const QByteArray &bytes);

    QPointer<UtpMultiplexer> m_mux;
    QHostAddress m_address;
    quint16 m_port = 0;
    uint16_t m_receiveId = 0;
    uint16_t m_sendId = 0;
    uint16_t m_seqNr = 1;
    uint16_t m_ackNr = 0;
    bool m_connected = false;
    std::map<uint16_t, Unacked> m_unacked;
    std::map<uint16_t, QByteArray> m_outOfOrder;
    qint64 m_bufferedBytes = 0;
    QByteArray m_unread; // arrived while nobody listened
    uint32_t m_lastRemoteTimestamp = 0;
    uint32_t m_lastReceiveTime = 0;
    bool m_handshakeWaiting = false;
    QTimer m_resendTimer;
    bool m_closed = false;
    bool m_finReceived = false;
    uint16_t m_lastAck = 0;
    int m_duplicateAcks = 0;
    UtpTimings m_timings;
    std::deque<QByteArray> m_queue; // payloads waiting for the window
    qint64 m_queuedBytes = 0;
    qint64 m_inFlight = 0; // payload bytes sent and not acknowledged
    qint64 m_cwnd = utp::kInitialWindow;
    qint64 m_slowStartLimit = utp::kMaxWindow;
    qint64 m_peerWindow = utp::kWindowSize;
    // The lowest delay seen this minute and the last: the path's own delay.
    uint32_t m_minDelayNow = UINT32_MAX;
    uint32_t m_minDelayBefore = UINT32_MAX;
    qint64 m_delayMinuteStartMs = 0;
    qint64 m_lastLossMs = 0;
};

} // namespace kestro
