/*
 * Announces a torrent to one tracker over HTTP or UDP and turns the answer into peer strings,
 * intervals, a refusal or a fault. The full announce checks its arguments, picks the protocol by
 * the address prefix and is where exceptions end. The HTTP path runs through httpGet and the
 * bencode decoder; the UDP path makes two udpTransaction round trips on one socket, the second
 * carrying bytes handed out by the first. Time limits come from timeouts.within, so a nearer
 * overall deadline shortens the steps.
 */
#include "torrent/TrackerClient.h"

#include "core/engine/Await.h"
#include "torrent/HostLookup.h"

#include "core/engine/EngineErrors.h"
#include "core/engine/HttpClient.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>
#include <cstdio>
#include <memory>

#include <qcoro/qcorosignal.h>

namespace kestro {

namespace {

// BEP 15 fixes this value. It fills the first eight bytes of a connect request, where an announce
// carries the connection id.
constexpr quint64 udpProtocolId = 0x41727101980ULL;
constexpr quint32 actionConnect = 0;
constexpr quint32 actionAnnounce = 1;
constexpr quint32 actionError = 3;

QString eventName(AnnounceEvent event)
{
    // None gives an empty name, and announceHttp then leaves the parameter out. UDP sends the
    // enum's number and needs no name.
    switch (event) {
    case AnnounceEvent::Completed:
        return QStringLiteral("completed");
    case AnnounceEvent::Started:
        return QStringLiteral("started");
    case AnnounceEvent::Stopped:
        return QStringLiteral("stopped");
    case AnnounceEvent::None:
        break;
    }
    return {};
}

// Intervals are seconds; nothing below one counts, and a day is the longest
// wait kept so that a broken value cannot overflow the caller's timer.
std::optional<qint64> intervalOf(const BValue &value)
{
    if (!value.isInt() || value.toInt() < 1)
        return std::nullopt;
    // A tracker asking for 200000 seconds gives 86400, one asking for 1800 keeps 1800.
    return std::min<qint64>(value.toInt(), 86400);
}

// Has no bounds check: callers first make sure that off + 4 bytes are there.
quint32 readUint32(const QByteArray &b, qsizetype off)
{
    return qFromBigEndian<quint32>(b.constData() + off);
}

void appendUint32(QByteArray &b, quint32 v)
{
    char buf[4];
    qToBigEndian(v, buf);
    b.append(buf, 4);
}

void appendUint64(QByteArray &b, quint64 v)
{
    char buf[8];
    qToBigEndian(v, buf);
    b.append(buf, 8);
}

// Deleted by the event loop: a coroutine resumed from a signal of the
// object (or of its child) must not delete it under the emitter's feet.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
// Owns like any unique_ptr, but leaving scope only queues the deletion, so the object lives on
// until control is back in the event loop.
template <typename T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

// One GET through its redirects; the body is capped and the request aborted
// past the deadline. Gives the status and body, or the fault that left none.
struct HttpAnswer {
    // Stays 0 whenever fault is set, so fault has to be looked at first.
    int status = 0;
    QByteArray body;
    TrackerFault fault = TrackerFault::none;
};

// Turns a NetworkError into a fault; other exceptions pass on to the caller. The client is held by
// reference and must outlive the task.
QCoro::Task<HttpAnswer> httpGet(HttpClient &client, QUrl url, QDeadlineTimer deadline)
{
    // Worked out anew at each call, so time spent on the head comes off what the body may take. A
    // timer that never expires reports -1, which would end up as 0 here: the deadline has to be
    // finite.
    const auto left = [&] { return int(std::max<qint64>(deadline.remainingTime(), 0)); };
    const HttpAnswer timedOut{0, {}, TrackerFault::timedOut};
    // A redirect past the limit is the tracker's answer (a status that is not 200).
    RequestPolicy policy;
    policy.maxRedirects = TrackerClient::maxRedirects;
    policy.handBackPastLimit = true;
    policy.carryCookies = false;
    policy.headTimeoutMs = left();
    policy.limitWholeChain = true;
    try {
        auto sending = client.follow({"GET", url, {}}, std::move(policy));
        Reply reply = co_await std::move(sending);
        HttpAnswer answer{reply.status(), {}};
        QByteArray block(64 * 1024, Qt::Uninitialized);
        for (;;) {
            // Asked before every block, so a tracker that trickles its body cannot stretch the
            // request past the deadline.
            if (deadline.hasExpired())
                co_return timedOut;
            auto reading = reply.readBlock(block.data(), block.size(), left());
            const qint64 n = co_await std::move(reading);
            if (n == 0)
                break;
            answer.body.append(block.constData(), qsizetype(n));
            // Checked after the append, so the body can outgrow the cap by one 64 KiB block before
            // it is given up.
            if (answer.body.size() > TrackerClient::maxHttpAnswer)
                co_return HttpAnswer{0, {}, TrackerFault::unreadable};
        }
        co_return answer;
    } catch (const NetworkError &e) {
        // No HTTP answer at all.
        if (e.code() == NetFailure::timedOut || deadline.hasExpired())
            co_return timedOut;
        co_return HttpAnswer{0, {}, TrackerFault::unreachable};
    }
}

// Leaves answered false and the peers empty, so the caller needs no other mark of failure.
AnnounceResult faulty(TrackerFault fault, int status = 0)
{
    AnnounceResult result;
    result.fault = fault;
    result.httpStatus = status;
    return result;
}

} // namespace

QRandomGenerator &TrackerClient::random()
{
    // Seeded once, on first use. Unlike the global generator, an object of one's own does no
    // locking, so ids must be drawn on one thread.
    static QRandomGenerator generator(QRandomGenerator::global()->generate());
    return generator;
}

QString TrackerClient::percentEncode(QByteArrayView bytes)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // Plain char may be signed, and a negative value would shift to a negative index into hex.
        // Byte 0xAB gives "%ab".
        const uchar b = uchar(c);
        out += QLatin1Char('%');
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 15]);
    }
    return out;
}

QStringList TrackerClient::compactPeers(QByteArrayView bytes)
{
    QStringList peers;
    peers.reserve(std::min<qsizetype>(bytes.size() / 6, maxPeers));
    // A tail shorter than six bytes is dropped: 14 bytes give two peers at most. The limit counts
    // peers kept, not groups read.
    for (qsizetype at = 0; at + 6 <= bytes.size() && peers.size() < maxPeers; at += 6) {
        const auto *b = reinterpret_cast<const uchar *>(bytes.data() + at);
        const quint16 port = qFromBigEndian<quint16>(b + 4);
        if (port == 0)
            continue;
        // Written out by hand: tens of thousands of them must not hold up the event loop.
        char text[22];
        // Four three-digit bytes, three dots, a colon and a five-digit port make 21 characters,
        // which with the terminator just fill the buffer. Port bytes 0x1A 0xE1 come out as 6881.
        const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], unsigned(port));
        peers << QString::fromLatin1(text, n);
    }
    return peers;
}

QStringList TrackerClient::parsePeers(const BValue &peers)
{
    if (peers.isBytes())
        return compactPeers(peers.bytes());
    QStringList out;
    for (const BValue &peer : peers.list()) {
        if (out.size() >= maxPeers)
            break;
        if (!peer.isDict())
            continue;
        const BValue &ip = peer["ip"];
        const BValue &port = peer["port"];
        // One broken entry costs that peer, not the others.
        if (!ip.isBytes() || !port.isInt() || port.toInt() < 1 || port.toInt() > 65535)
            continue;
        // The ip is passed on as the tracker wrote it, so it need not be IPv4 as in the compact
        // form.
        out << bencodeText(ip) + QLatin1Char(':') + QString::number(port.toInt());
    }
    return out;
}

QCoro::Task<AnnounceResult> TrackerClient::announce(InfoHash infoHash, qint64 left, QByteArray peerId, QString tracker,
                                                    AnnounceEvent event, qint64 uploaded, qint64 downloaded) const
{
    // The UDP request has fixed offsets that count on a 20-byte peer id, and a negative count
    // would become a huge number in its unsigned fields. Such a call gets a result with no fault
    // set, as no tracker was asked.
    if (infoHash.isNull() || peerId.size() != 20 || left < 0 || uploaded < 0 || downloaded < 0)
        co_return AnnounceResult{};
    const Request request{infoHash, peerId, left, event, uploaded, downloaded};
    try {
        // The prefix also takes in https. The comparison minds case, and an address matching
        // neither prefix ends as unreachable.
        if (tracker.startsWith(QLatin1String("http"))) {
            auto task = announceHttp(tracker, request);
            // Awaited inside the try: this is where an exception from the task comes out.
            co_return co_await task;
        }
        if (tracker.startsWith(QLatin1String("udp"))) {
            auto task = announceUdp(tracker, request);
            co_return co_await task;
        }
    } catch (...) {
        // A tracker that fails is a tracker without peers.
        co_return faulty(TrackerFault::unreadable);
    }
    co_return faulty(TrackerFault::unreachable);
}

QCoro::Task<QStringList> TrackerClient::announce(InfoHash infoHash, qint64 left, QByteArray peerId,
                                                 QString tracker) const
{
    auto task =
        announce(std::move(infoHash), left, std::move(peerId), std::move(tracker), AnnounceEvent::Started, 0, 0);
    AnnounceResult result = co_await task;
    // Fault and reason are dropped here, so a refusal looks the same as a tracker without peers.
    co_return std::move(result.peers);
}

QCoro::Task<AnnounceResult> TrackerClient::announceHttp(QString tracker, Request r) const
{
    // The arg calls belong to the last literal alone. Run over the whole query, they would take a
    // "%12" in the encoded hash for a place marker.
    QString query = QStringLiteral("info_hash=") + percentEncode(r.infoHash.bytes()) + QStringLiteral("&peer_id=")
        + percentEncode(r.peerId)
        + QStringLiteral("&port=%1&uploaded=%2&downloaded=%3&left=%4&compact=1&numwant=%5")
              .arg(port)
              .arg(r.uploaded)
              .arg(r.downloaded)
              .arg(r.left)
              .arg(numWant);
    if (r.event != AnnounceEvent::None)
        query += QStringLiteral("&event=") + eventName(r.event);
    // A tracker address may bring a query of its own, which must be kept and continued with "&".
    const QString address =
        tracker + (tracker.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query;
    // QUrl puts bytes of unreserved characters back as the characters
    // themselves; trackers read both forms alike.
    const QUrl url = QUrl::fromEncoded(address.toUtf8());
    const QDeadlineTimer deadline(timeouts.within(timeouts.http));
    // Declared before the task that refers to it, so it is destroyed after it.
    HttpClient client;
    auto get = httpGet(client, url, deadline);
    const HttpAnswer answer = co_await get;
    if (answer.fault != TrackerFault::none)
        co_return faulty(answer.fault);
    if (answer.status != 200)
        co_return faulty(TrackerFault::status, answer.status);
    BValue root;
    try {
        root = bencodeDecode(answer.body);
    } catch (const std::exception &) {
        co_return faulty(TrackerFault::unreadable);
    }
    if (!root.isDict())
        co_return faulty(TrackerFault::unreadable);
    // Looked for before the peers. A refusal leaves answered false and fault none: the tracker was
    // reached and understood.
    if (root.dict().contains(u"failure reason")) {
        AnnounceResult refused;
        // A reason is one short line; a tracker's page of text is not shown whole.
        refused.failureReason = bencodeText(root["failure reason"]).simplified().left(200);
        co_return refused;
    }
    AnnounceResult result;
    result.answered = true;
    result.peers = parsePeers(root["peers"]);
    result.interval = intervalOf(root["interval"]);
    result.minInterval = intervalOf(root["min interval"]);
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> TrackerClient::udpTransaction(QUdpSocket *socket, QHostAddress address,
                                                                     quint16 port, QByteArray request,
                                                                     quint32 transactionId,
                                                                     std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // A failed send gives the same nothing as a timeout, so announceUdp reports both alike.
    if (socket->writeDatagram(request, address, port) != request.size())
        co_return std::nullopt;
    QPointer<QUdpSocket> guard(socket);
    // Woken by a timer, never from inside readyRead: the socket emits no new
    // readyRead while one is still being handled, so an answer that came
    // while we were resumed inside it would wait for the time limit.
    const LaterPtr<QTimer> wake(new QTimer);
    wake->setSingleShot(true);
    // start(0) also replaces the time limit the timer was running for; the limit is not lost, as
    // each turn takes it from deadline again. With the timer as context, the connection ends with
    // it.
    QObject::connect(socket, &QUdpSocket::readyRead, wake.get(), [timer = wake.get()] { timer->start(0); });
    while (true) {
        // Emptied before each wait, as datagrams already queued might bring no further signal.
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram();
            const QByteArray data = datagram.data();
            // Only the tracker we asked may answer, and only this question.
            if (!datagram.senderAddress().isEqual(address, QHostAddress::ConvertV4MappedToIPv4)
                || datagram.senderPort() != port)
                continue;
            // The id sits in bytes 4 to 7 of connect, announce and error replies alike. Anything
            // else is dropped and the wait goes on, so a late answer to an earlier request does no
            // harm.
            if (data.size() >= 8 && readUint32(data, 4) == transactionId)
                co_return data;
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            co_return std::nullopt;
        // A running timer means a wake-up was already asked for; starting it again would put that
        // off until the limit.
        if (!wake->isActive())
            wake->start(int(remaining));
        co_await engine::nextEmission(wake.get(), &QTimer::timeout);
        // The socket may be destroyed during the wait, and the loop would read from it next.
        if (!guard)
            co_return std::nullopt;
    }
}

QCoro::Task<AnnounceResult> TrackerClient::announceUdp(QString tracker, Request r) const
{
    const QUrl url(tracker);
    const quint16 port = quint16(url.port(80));
    auto lookup = lookupHost(url.host(), timeouts.within(timeouts.lookup));
    const QList<QHostAddress> addresses = co_await lookup;
    if (addresses.isEmpty())
        co_return faulty(TrackerFault::unreachable);
    // The first IPv4 address wins, since the socket below is bound to IPv4. The first of the list
    // stands in only when there is none.
    QHostAddress target = addresses.first();
    for (const QHostAddress &a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            target = a;
            break;
        }
    }

    QUdpSocket socket;
    // Straight to the tracker: asking the system's proxy set-up (libproxy) waits
    // on the event loop, and no proxy is used anywhere.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        co_return faulty(TrackerFault::unreachable);

    const quint32 connectId = drawId();
    QByteArray connect;
    appendUint64(connect, udpProtocolId);
    appendUint32(connect, actionConnect);
    appendUint32(connect, connectId);
    auto connecting = udpTransaction(&socket, target, port, connect, connectId, timeouts.within(timeouts.udp));
    const std::optional<QByteArray> connected = co_await connecting;
    if (!connected)
        co_return faulty(TrackerFault::timedOut);
    // The reply holds the action, the transaction id and, in bytes 8 to 15, the connection id. An
    // error reply to the connect ends here as well.
    if (connected->size() < 16 || readUint32(*connected, 0) != actionConnect)
        co_return faulty(TrackerFault::unreadable);

    // Not connectId again: a repeated connect reply must not pass for the answer to the announce.
    const quint32 announceId = drawId();
    const quint32 key = drawId();
    // The connection id is copied as raw bytes and never decoded; it means something only to the
    // tracker.
    QByteArray request = connected->mid(8, 8);
    appendUint32(request, actionAnnounce);
    appendUint32(request, announceId);
    request += r.infoHash.bytes();
    request += r.peerId;
    // The protocol fixes this order, which differs from that of the HTTP query.
    appendUint64(request, quint64(r.downloaded));
    appendUint64(request, quint64(r.left));
    appendUint64(request, quint64(r.uploaded));
    appendUint32(request, quint32(r.event));
    appendUint32(request, 0); // our address: the sender's
    appendUint32(request, key);
    appendUint32(request, numWant);
    char portBytes[2];
    // this-> matters: the local port is the tracker's, the member is the one we take peers on.
    qToBigEndian(this->port, portBytes);
    request.append(portBytes, 2);

    auto announcing = udpTransaction(&socket, target, port, request, announceId, timeouts.within(timeouts.udp));
    const std::optional<QByteArray> reply = co_await announcing;
    // Comes before the length check below, as an error may be shorter than 20 bytes. One without
    // any message falls through and is unreadable.
    if (reply && reply->size() > 8 && readUint32(*reply, 0) == actionError) {
        AnnounceResult refused;
        refused.failureReason = QString::fromUtf8(reply->mid(8)).simplified().left(200);
        co_return refused;
    }
    if (!reply)
        co_return faulty(TrackerFault::timedOut);
    if (reply->size() < 20 || readUint32(*reply, 0) != actionAnnounce)
        co_return faulty(TrackerFault::unreadable);
    AnnounceResult result;
    result.answered = true;
    // The peers follow a 20-byte head; a reply of just that length is a good answer with none.
    result.peers = compactPeers(QByteArrayView(*reply).sliced(20));
    // Widened to 64 bits first, so 0xFFFFFFFF stays positive and is cut to 86400. UDP has no least
    // interval, so minInterval stays empty.
    result.interval = intervalOf(BValue(qint64(readUint32(*reply, 8))));
    co_return result;
}

} // namespace kestro
