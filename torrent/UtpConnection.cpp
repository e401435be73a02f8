/*
 * Runs one uTP connection: an ordered, resent byte stream over datagrams that leave through
 * UtpMultiplexer. send cuts bytes into a queue, flush releases them as the windows allow, and
 * sendPacket numbers them and keeps them in m_unacked until they are acknowledged. onPacket
 * settles acknowledgements and the window first, then flushes, then passes payload on in order
 * through deliver. A connection begins with handshake on the connecting side or acceptSyn on the
 * other, and ends in shutdown. Signal handlers may close or delete the object, so code after an
 * emit has to check before it goes on.
 */
#include "torrent/UtpConnection.h"

#include <QMetaMethod>
#include <QtEndian>
#include <algorithm>
#include <chrono>

#include <memory>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "torrent/UtpMultiplexer.h"

namespace kestro {

// Wraps around about every 71 minutes, so only differences between two stamps, taken in 32 bits,
// mean anything.
uint32_t utpTimestamp()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {

// Used for resend and loss timing, which must not jump when the wall clock is set.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

namespace utp {

std::optional<Header> readHeader(const QByteArray &datagram)
{
    if (datagram.size() < kHeaderSize)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(datagram.constData());
    Header h;
    // The type is the high half of the byte: 0x41 gives 4. The low half holds the version, which
    // is not looked at.
    h.type = p[0] >> 4;
    h.firstExtension = p[1];
    h.connectionId = qFromBigEndian<uint16_t>(p + 2);
    h.timestamp = qFromBigEndian<uint32_t>(p + 4);
    h.timestampDiff = qFromBigEndian<uint32_t>(p + 8);
    h.window = qFromBigEndian<uint32_t>(p + 12);
    h.seq = qFromBigEndian<uint16_t>(p + 16);
    h.ack = qFromBigEndian<uint16_t>(p + 18);
    return h;
}

} // namespace utp

// The send id is right for the connecting side only, and 65535 wraps to 0; acceptSyn replaces it.
// The resend timer is set up here but runs only once a handshake has begun.
UtpConnection::UtpConnection(UtpMultiplexer *mux, QHostAddress address, quint16 port, uint16_t receiveId,
                             UtpTimings timings)
    : QObject(mux), m_mux(mux), m_address(std::move(address)), m_port(port), m_receiveId(receiveId),
      m_sendId(uint16_t(receiveId + 1)), m_timings(timings)
{
    m_cwnd = std::clamp(m_timings.initialWindow, utp::kMinWindow, utp::kMaxWindow);
    m_resendTimer.setInterval(m_timings.resendCheckMs);
    QObject::connect(&m_resendTimer, &QTimer::timeout, this, &UtpConnection::resendDue);
}

UtpConnection::~UtpConnection() = default;

// Packets are built afresh for each sending, resends included, so that they carry the current
// timestamp and m_ackNr.
QByteArray UtpConnection::buildPacket(uint8_t type, uint16_t connectionId, uint16_t seq, const QByteArray &payload,
                                      const std::optional<QByteArray> &sack) const
{
    QByteArray out(utp::kHeaderSize + (sack ? 6 : 0), '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    // Type in the high half, version 1 in the low: type 4 gives 65, or 0x41.
    p[0] = uchar(type * 16 + 1);
    p[1] = sack ? 1 : 0;
    qToBigEndian<uint16_t>(connectionId, p + 2);
    const uint32_t now = utpTimestamp();
    qToBigEndian<uint32_t>(now, p + 4);
    // How long the peer's last packet took, plus the unknown offset between the clocks. Unsigned
    // arithmetic survives the wrap: received at 500, stamped 4294967290, gives 506. It is 0 until
    // a packet has come.
    const uint32_t diff = m_lastRemoteTimestamp ? uint32_t(m_lastReceiveTime - m_lastRemoteTimestamp) : 0;
    qToBigEndian<uint32_t>(diff, p + 8);
    qToBigEndian<uint32_t>(utp::kWindowSize, p + 12);
    qToBigEndian<uint16_t>(seq, p + 16);
    qToBigEndian<uint16_t>(m_ackNr, p + 18);
    if (sack) {
        p[20] = 0;
        p[21] = 4;
        memcpy(p + 22, sack->constData(), 4);
    }
    // Appended last, because growing the array may move it and leave p dangling.
    out.append(payload);
    return out;
}

void UtpConnection::sendRaw(const QByteArray &bytes)
{
    if (m_mux)
        m_mux->sendRaw(bytes, m_address, m_port);
}

void UtpConnection::sendPacket(uint8_t type, uint16_t connectionId, const QByteArray &payload)
{
    if (!m_mux || !m_mux->hasSocket())
        return;
    const uint16_t seq = m_seqNr;
    // Only these use up a sequence number and are kept for resending. Other types carry the
    // current number without taking it, so the next data packet still gets it.
    if (type == utp::Data || type == utp::Fin || type == utp::Syn) {
        m_seqNr = uint16_t(m_seqNr + 1);
        m_unacked[seq] = Unacked{type, connectionId, payload, monotonicMs(), 0, false};
        m_inFlight += payload.size();
    }
    sendRaw(buildPacket(type, connectionId, seq, payload));
}

void UtpConnection::flush()
{
    while (!m_queue.empty() && !m_closed && m_connected) {
        // With a window of 3000 and packets of 1400, two go out and the third waits, as 2800 +
        // 1400 is too much. An acknowledgement calls flush again through onPacket.
        const qint64 size = m_queue.front().size();
        // With nothing in flight one packet always goes: it probes a closed window.
        if (m_inFlight > 0 && m_inFlight + size > std::min(m_cwnd, m_peerWindow))
            return;
        const QByteArray payload = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= size;
        sendPacket(utp::Data, m_sendId, payload);
    }
}

// Packets leave m_unacked only through here, which keeps m_inFlight equal to the payload bytes
// still in the map. The iterator is dead afterwards.
void UtpConnection::forget(std::map<uint16_t, Unacked>::iterator it)
{
    m_inFlight -= it->second.payload.size();
    m_unacked.erase(it);
}

// Grows or shrinks the congestion window from the bytes just acknowledged and the delay the peer
// measured on our packets.
void UtpConnection::adjustWindow(qint64 acked, uint32_t delayUs)
{
    if (acked <= 0)
        return;
    const qint64 now = monotonicMs();
    // Keeping the minimum of this minute and the one before lets an old low expire, so a drift
    // between the clocks does not count as queuing for ever.
    if (now - m_delayMinuteStartMs >= 60000) {
        m_minDelayBefore = m_minDelayNow;
        m_minDelayNow = UINT32_MAX;
        m_delayMinuteStartMs = now;
    }
    // The clocks differ by an unknown offset: only the rise above the lowest
    // delay seen means anything, and it is the queue our packets wait in.
    uint32_t queuing = 0;
    // 0 means the peer has no measurement yet and is taken as no queuing. With a lowest delay of
    // 5000, one of 65000 means 60000 of queuing.
    if (delayUs != 0) {
        m_minDelayNow = std::min(m_minDelayNow, delayUs);
        queuing = delayUs - std::min(m_minDelayNow, m_minDelayBefore);
    }
    // Growing by every byte acknowledged doubles the window per round trip, until the limit is
    // reached or queuing comes to half the target.
    if (m_cwnd < m_slowStartLimit && queuing < utp::kTargetDelayUs / 2) {
        m_cwnd += acked;
    } else {
        // At most one packet more per window's worth acked, less the nearer
        // the target, and back as much when past it.
        const double offTarget =
            (double(utp::kTargetDelayUs) - double(std::min(queuing, 2 * utp::kTargetDelayUs))) / utp::kTargetDelayUs;
        // At one and a half times the target offTarget is -0.5, so a full window acknowledged
        // takes half a kMaxPayload off.
        m_cwnd += qint64(offTarget * double(acked) * utp::kMaxPayload / double(m_cwnd));
        if (offTarget < 0)
            m_slowStartLimit = m_cwnd;
    }
    m_cwnd = std::clamp(m_cwnd, utp::kMinWindow, utp::kMaxWindow);
}

void UtpConnection::onLoss(bool timeout)
{
    const qint64 now = monotonicMs();
    // One cut per round of losses: the packets of one burst are often lost together.
    if (!timeout && now - m_lastLossMs < m_timings.resendCheckMs)
        return;
    m_lastLossMs = now;
    // From 40000 the limit becomes 20000, if that is above the minimum. A quick resend goes on
    // from there; a timeout starts at the minimum and climbs back fast up to the limit.
    m_slowStartLimit = std::max(utp::kMinWindow, m_cwnd / 2);
    m_cwnd = timeout ? utp::kMinWindow : m_slowStartLimit;
}

QCoro::Task<void> UtpConnection::handshake()
{
    QPointer<UtpConnection> self = this;
    // Set before the SYN goes out, since onPacket and shutdown emit handshakeFinished only while
    // it is set.
    m_handshakeWaiting = true;
    // The SYN carries our receive id; later packets carry m_sendId.
    sendPacket(utp::Syn, m_receiveId, {});
    m_resendTimer.start();
    // Not QCoro's own time limit: its answer to a signal is a queued call that
    // still runs after the limit ended the wait, into the freed wait. This
    // timer dies with the wait, and its pending calls with it.
    auto limit = std::make_unique<QTimer>();
    limit->setSingleShot(true);
    // Empty means the time ran out, true that the peer answered, false that shutdown came first.
    std::optional<bool> result;
    QObject::connect(this, &UtpConnection::handshakeFinished, limit.get(),
                     [&result, timer = limit.get()](bool connected) {
                         // The first outcome counts. The zero timer lets the coroutine go on from
                         // the event loop, not from inside the emit.
                         if (!result) {
                             result = connected;
                             timer->start(0);
                         }
                     });
    limit->start(m_timings.handshakeMs);
    co_await qCoro(limit.get(), &QTimer::timeout);
    // The object may be gone after the wait, so no member may be touched before this.
    if (!self)
        throw UtpError("utp: closed");
    m_handshakeWaiting = false;
    if (!result.has_value()) {
        shutdown();
        throw UtpError("utp: handshake timeout");
    }
    if (!*result)
        throw UtpError("utp: closed");
}

void UtpConnection::acceptSyn(const utp::Header &syn, uint16_t firstSeq)
{
    // The remote sends on its SYN's id + 1 (our receive id) and reads its SYN's id.
    m_sendId = syn.connectionId;
    // m_connected is set here at once, so the first data packet does not go through the connecting
    // side's branch in onPacket and reset m_ackNr.
    m_seqNr = firstSeq;
    m_connected = true;
    m_ackNr = syn.seq;
    m_peerWindow = syn.window;
    m_lastRemoteTimestamp = syn.timestamp;
    m_lastReceiveTime = utpTimestamp();
    m_resendTimer.start();
    // This packet is the answer that the connecting side's handshake waits for.
    sendState();
}

void UtpConnection::send(const QByteArray &bytes)
{
    if (m_closed)
        return;
    // Only queues until the connection stands; the flush in onPacket then sends what has gathered.
    // Empty input queues nothing.
    for (qsizetype at = 0; at < bytes.size(); at += utp::kMaxPayload) {
        m_queue.push_back(bytes.mid(at, utp::kMaxPayload));
        m_queuedBytes += m_queue.back().size();
    }
    flush();
}

void UtpConnection::onPacket(const QByteArray &datagram)
{
    if (m_closed)
        return;
    const auto header = utp::readHeader(datagram);
    if (!header)
        return;
    m_lastRemoteTimestamp = header->timestamp;
    m_lastReceiveTime = utpTimestamp();

    // Walk the extension chain; only the selective ack is used.
    uint8_t extension = header->firstExtension;
    qsizetype offset = utp::kHeaderSize;
    QByteArray sack;
    // Each turn moves on by at least two bytes, so the walk ends. A mask that runs past the
    // datagram is ignored, and the offset is cut back below, leaving an empty payload.
    while (extension != 0 && datagram.size() - offset >= 2) {
        const uint8_t next = uint8_t(datagram[offset]);
        const int length = uint8_t(datagram[offset + 1]);
        if (extension == 1 && offset + 2 + length <= datagram.size())
            sack = datagram.mid(offset + 2, length);
        extension = next;
        offset += 2 + length;
    }
    if (offset > datagram.size())
        offset = datagram.size();

    m_peerWindow = header->window;
    // A SYN acknowledges nothing.
    if (header->type != utp::Syn) {
        // The drop in m_inFlight covers both kinds of acknowledgement, so bytes are counted once.
        const qint64 before = m_inFlight;
        processAck(header->ack);
        if (!sack.isEmpty())
            processSelectiveAck(header->ack, sack);
        adjustWindow(before - m_inFlight, header->timestampDiff);
        // Data packets repeat an ack number just because the peer is sending, so they say nothing
        // about a loss.
        if (header->type == utp::State)
            countDuplicateAck(header->ack, sack);
    }

    if (!m_connected) {
        m_connected = true;
        // The answer to a SYN carries the number the peer's first data will use: with 500 here,
        // m_ackNr is 499 and 500 is expected next.
        m_ackNr = uint16_t(header->seq - 1);
        if (m_handshakeWaiting) {
            m_handshakeWaiting = false;
            emit handshakeFinished(true);
            if (m_closed)
                return;
        }
    }
    flush();
    if (m_closed)
        return;

    switch (header->type) {
    // A Fin takes a sequence number too, so it has to go through deliver in its turn.
    case utp::Fin:
        m_finReceived = true;
        [[fallthrough]];
    case utp::Data:
        deliver(header->seq, datagram.mid(offset));
        break;
    case utp::Reset:
        shutdown();
        break;
    case utp::Syn:
        sendState(); // our answer to its SYN was lost
        break;
    default:
        break;
    }
}

void UtpConnection::processAck(uint16_t ack)
{
    for (auto it = m_unacked.begin(); it != m_unacked.end();) {
        // Counts round the 16-bit circle: with ack 3, packet 65534 is 5 behind and acknowledged,
        // while packet 4 gives 65535 and stays. The iterator steps on before its entry is erased.
        if (uint16_t(ack - it->first) < 32768)
            forget(it++);
        else
            ++it;
    }
}

// ack + 1 is the missing packet and has no bit. With ack 10, a first byte of 0x05 stands for
// packets 12 and 14.
void UtpConnection::processSelectiveAck(uint16_t ack, const QByteArray &mask)
{
    // Bit j stands for ack + 2 + j.
    for (int j = 0; j < mask.size() * 8; ++j)
        if (uchar(mask[j / 8]) & (1 << (j % 8)))
            if (const auto it = m_unacked.find(uint16_t(ack + 2 + j)); it != m_unacked.end())
                forget(it);
}

void UtpConnection::countDuplicateAck(uint16_t ack, const QByteArray &mask)
{
    // The first ack with a new number only sets the mark; three repeats of it are needed to count
    // as a loss.
    if (ack != m_lastAck || m_unacked.empty()) {
        m_lastAck = ack;
        m_duplicateAcks = 0;
        return;
    }
    int received = 0; // packets after the gap the peer holds
    for (int j = 0; j < mask.size() * 8; ++j)
        received += (uchar(mask[j / 8]) >> (j % 8)) & 1;
    // Three acks stuck at one place, or three packets held beyond it: the
    // next one was lost. Resend it now rather than at the resend check.
    if (++m_duplicateAcks < 3 && received < 3)
        return;
    m_duplicateAcks = 0;
    const auto lost = m_unacked.find(uint16_t(ack + 1));
    if (lost == m_unacked.end())
        return;
    if (lost->second.fastResent)
        return; // once; after that the resend check takes over
    // Not through sendPacket, which would give it a new sequence number and count its bytes twice.
    sendRaw(buildPacket(lost->second.type, lost->second.connectionId, lost->first, lost->second.payload));
    lost->second.fastResent = true;
    // Restarts its resend clock, so the next check does not send it yet again.
    lost->second.lastSentMs = monotonicMs();
    onLoss(false);
}

// A peer may speak the moment the handshake ends, before the side that
// connected has taken the connection and listens.
void UtpConnection::emitReceived(const QByteArray &bytes)
{
    // Once something is held back, later bytes must queue behind it even if a listener is there by
    // now, or they would overtake it.
    if (!m_unread.isEmpty() || !isSignalConnected(QMetaMethod::fromSignal(&UtpConnection::dataReceived))) {
        m_unread += bytes;
        if (m_unread.size() > kMaxUnreadBytes)
            shutdown();
        return;
    }
    emit dataReceived(bytes);
}

void UtpConnection::connectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&UtpConnection::dataReceived) || m_unread.isEmpty())
        return;
    // Queued, so the new listener's code can finish before bytes arrive. The buffer is emptied
    // before the emit, and a second queued call then finds nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_unread.isEmpty())
                emit dataReceived(std::exchange(m_unread, {}));
        },
        Qt::QueuedConnection);
}

void UtpConnection::deliver(uint16_t seq, const QByteArray &payload)
{
    QPointer<UtpConnection> self = this;
    // With m_ackNr at 7 and 9 and 10 held, packet 8 hands on 8, 9 and 10 and sends one ack for 10.
    if (seq == uint16_t(m_ackNr + 1)) {
        m_ackNr = seq;
        if (!payload.isEmpty())
            emitReceived(payload);
        while (self && !m_closed) {
            auto next = m_outOfOrder.find(uint16_t(m_ackNr + 1));
            if (next == m_outOfOrder.end())
                break;
            const QByteArray held = std::move(next->second);
            // Taken out before the emit: a listener may cause shutdown, which clears the map.
            m_outOfOrder.erase(next);
            m_bufferedBytes -= held.size();
            m_ackNr = uint16_t(m_ackNr + 1);
            if (!held.isEmpty())
                emitReceived(held);
        }
        if (!self || m_closed)
            return;
        sendState();
        if (m_finReceived && m_outOfOrder.empty())
            shutdown();
        return;
    }
    const uint16_t distance = uint16_t(seq - m_ackNr);
    // A repeat gives distance 0 and an older packet a number near 65535, so neither is stored. The
    // two limits bound what a peer can make us hold.
    if (distance >= 1 && distance <= utp::kMaxReorderAhead && !m_outOfOrder.count(seq)
        && m_bufferedBytes + payload.size() <= utp::kMaxReorderBytes) {
        m_outOfOrder[seq] = payload;
        m_bufferedBytes += payload.size();
    }
    // Sent even when nothing was kept: the unchanged ack number shows the peer where the gap is.
    sendState();
}

std::optional<QByteArray> UtpConnection::selectiveAckMask() const
{
    if (m_outOfOrder.empty())
        return std::nullopt;
    QByteArray mask(4, '\0');
    bool any = false;
    for (int j = 0; j < 32; ++j) {
        if (m_outOfOrder.count(uint16_t(m_ackNr + 2 + j))) {
            mask[j / 8] = char(uchar(mask[j / 8]) | (1 << (j % 8)));
            any = true;
        }
    }
    // The bits reach from m_ackNr + 2 to m_ackNr + 33. When all held packets lie beyond that, the
    // extension is left out.
    if (!any)
        return std::nullopt;
    return mask;
}

void UtpConnection::sendState()
{
    if (!m_mux || !m_mux->hasSocket())
        return;
    sendRaw(buildPacket(utp::State, m_sendId, m_seqNr, {}, selectiveAckMask()));
}

void UtpConnection::resendDue()
{
    if (m_closed || m_unacked.empty())
        return;
    const qint64 now = monotonicMs();
    bool giveUp = false;
    bool timedOut = false;
    for (auto &[seq, packet] : m_unacked) {
        if (now - packet.lastSentMs >= m_timings.resendAfterMs) {
            sendRaw(buildPacket(packet.type, packet.connectionId, seq, packet.payload));
            ++packet.resends;
            packet.lastSentMs = now;
            timedOut = true;
        }
        // Only noted here, as shutdown emits signals whose handlers must not run in the middle of
        // this loop. Several overdue packets also make just one onLoss.
        if (packet.resends >= m_timings.maxResends)
            giveUp = true;
    }
    if (giveUp)
        shutdown();
    else if (timedOut)
        onLoss(true);
}

void UtpConnection::close()
{
    if (m_closed)
        return;
    // Sent once and not kept for resending, since shutdown stops the timer. Data still queued is
    // dropped.
    if (m_mux && m_mux->hasSocket())
        sendRaw(buildPacket(utp::Fin, m_sendId, m_seqNr, {}));
    shutdown();
}

void UtpConnection::shutdown()
{
    if (m_closed)
        return;
    // Set before anything else, so a handler that calls back into close or send returns at once.
    m_closed = true;
    m_resendTimer.stop();
    m_outOfOrder.clear();
    m_bufferedBytes = 0;
    m_queue.clear();
    m_queuedBytes = 0;
    if (m_mux)
        m_mux->unregister(this);
    if (m_handshakeWaiting) {
        m_handshakeWaiting = false;
        emit handshakeFinished(false);
    }
    emit streamEnded();
    // Deferred, because callers such as deliver and onPacket still read members when this returns.
    deleteLater();
}

} // namespace kestro
