// uTP over a loopback UDP pair: the test plays the remote side with a plain
// UDP socket and checks every datagram the connection sends.

#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include "tests/support/RunTask.h"
#include "torrent/UtpMultiplexer.h"

using namespace kestro;

namespace {

struct Sent {
    utp::Header header;
    QByteArray extension; // the selective-ack mask, when present
    QByteArray payload;
};

Sent parse(const QByteArray &datagram)
{
    Sent s;
    s.header = *utp::readHeader(datagram);
    int offset = utp::kHeaderSize;
    if (s.header.firstExtension == 1) {
        const int length = uchar(datagram[offset + 1]);
        s.extension = datagram.mid(offset + 2, length);
        offset += 2 + length;
    }
    s.payload = datagram.mid(offset);
    return s;
}

// The remote advertises `window` bytes and says our packets took `delayUs`.
QByteArray packet(uint8_t type, uint16_t id, uint16_t seq, uint16_t ack, const QByteArray &payload = {},
                  bool withExtension = false, uint32_t window = utp::kWindowSize, uint32_t delayUs = 0)
{
    QByteArray out(utp::kHeaderSize, '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    p[0] = uchar(type * 16 + 1);
    p[1] = withExtension ? 1 : 0;
    qToBigEndian<uint16_t>(id, p + 2);
    qToBigEndian<uint32_t>(12345, p + 4);
    qToBigEndian<uint32_t>(delayUs, p + 8);
    qToBigEndian<uint32_t>(window, p + 12);
    qToBigEndian<uint16_t>(seq, p + 16);
    qToBigEndian<uint16_t>(ack, p + 18);
    if (withExtension)
        out.append(QByteArray::fromHex("000400000000")); // an extension we must skip
    return out + payload;
}

// The remote end: a UDP socket on 127.0.0.1 that collects what it receives.
class Remote {
public:
    Remote() { QVERIFY(socket.bind(QHostAddress::LocalHost, 0)); }
    quint16 port() const { return socket.localPort(); }

    // Waits for the next datagram from the connection under test.
    std::optional<Sent> next(int timeoutMs = 2000)
    {
        QElapsedTimer t;
        t.start();
        while (!socket.hasPendingDatagrams() && t.elapsed() < timeoutMs)
            QTest::qWait(2);
        if (!socket.hasPendingDatagrams())
            return std::nullopt;
        const QNetworkDatagram d = socket.receiveDatagram();
        peerPort = quint16(d.senderPort());
        return parse(d.data());
    }
    bool quiet(int ms = 60)
    {
        QTest::qWait(ms);
        return !socket.hasPendingDatagrams();
    }
    void send(const QByteArray &bytes) { socket.writeDatagram(bytes, QHostAddress::LocalHost, peerPort); }

    QUdpSocket socket;
    quint16 peerPort = 0;
};

// A multiplexer, a remote and one connection whose SYN the remote answered
// with a STATE carrying `remoteSeq`.
struct Pair {
    UtpMultiplexer mux;
    Remote remote;
    QPointer<UtpConnection> conn;
    uint16_t synId = 0;
    QByteArray received;
    QStringList failures;

    explicit Pair(UtpTimings timings = {}) { mux.setTimings(timings); }

    void startConnect()
    {
        QVERIFY(mux.start(QHostAddress::LocalHost));
        mux.connect("127.0.0.1", remote.port())
            .then(
                [this](UtpConnection *c) {
                    conn = c;
                    QObject::connect(c, &UtpConnection::dataReceived, [this](const QByteArray &b) { received += b; });
                },
                [this](const std::exception &e) { failures << QString::fromUtf8(e.what()); });
    }

    void open(uint16_t remoteSeq)
    {
        startConnect();
        auto syn = remote.next();
        QVERIFY(syn);
        QCOMPARE(syn->header.type, uint8_t(utp::Syn));
        QCOMPARE(syn->header.seq, uint16_t(1));
        synId = syn->header.connectionId;
        remote.send(packet(utp::State, synId, remoteSeq, 1));
        QTRY_VERIFY(conn);
        QCOMPARE(conn->receiveId(), synId);
        QCOMPARE(conn->ackNr(), uint16_t(remoteSeq - 1));
    }

    // Remote DATA (or FIN) to us; returns our STATE answer.
    std::optional<Sent> push(uint16_t seq, const QByteArray &payload, uint8_t type = utp::Data)
    {
        remote.send(packet(type, synId, seq, 1, payload));
        return remote.next();
    }
};

} // namespace

class TestUtp : public QObject {
    Q_OBJECT
private slots:
    void handshakeAndWrites();
    void reordering_data();
    void reordering();
    void farAheadNotBuffered();
    void ackRemovesAcrossWrap();
    void finWithGap();
    void resetDropsBufferedData();
    void handshakeFailure_data();
    void handshakeFailure();
    void connectRefusals();
    void droppedDatagrams();
    void resendCarriesCurrentAck();
    void stopClosesConnectionsWithFin();
    void sendWindow_data();
    void sendWindow();
    void lostPacketResentEarly_data();
    void lostPacketResentEarly();
    void acceptsIncoming_data();
    void acceptsIncoming();
    void bytesBeforeAnyoneListens();
};

void TestUtp::handshakeAndWrites()
{
    Pair p;
    p.open(30000);
    QVERIFY(p.conn->isConnected());
    QCOMPARE(p.conn->sendId(), uint16_t(p.synId + 1));

    // The remote's first DATA carries the STATE's seq_nr: delivered in order.
    auto state = p.push(30000, "hello");
    QVERIFY(state);
    QCOMPARE(state->header.type, uint8_t(utp::State));
    QCOMPARE(state->header.ack, uint16_t(30000));
    QCOMPARE(state->header.connectionId, p.conn->sendId());
    QVERIFY(state->extension.isEmpty());
    QCOMPARE(p.received, QByteArray("hello"));

    p.conn->send(QByteArray());
    QVERIFY(p.remote.quiet());

    p.conn->send(QByteArray(2500, 'x'));
    QList<int> sizes;
    QList<uint16_t> seqs;
    for (int i = 0; i < 3; ++i) {
        auto d = p.remote.next();
        QVERIFY(d);
        QCOMPARE(d->header.type, uint8_t(utp::Data));
        QCOMPARE(d->header.connectionId, p.conn->sendId());
        QCOMPARE(d->header.window, utp::kWindowSize);
        sizes << int(d->payload.size());
        seqs << d->header.seq;
    }
    QCOMPARE(sizes, (QList<int>{1200, 1200, 100}));
    QCOMPARE(seqs, (QList<uint16_t>{2, 3, 4}));
    QCOMPARE(p.conn->unackedCount(), 3);
    p.remote.send(packet(utp::State, p.synId, 30001, 3));
    QTRY_COMPARE(p.conn->unackedCount(), 1);
}

// Remote DATA packets in a given order, relative to the remote's first seq;
// after each, the STATE we answer must carry the expected mask (empty: no
// extension). Covers the 16-bit wrap and the bit layout of the mask.
void TestUtp::reordering_data()
{
    QTest::addColumn<int>("firstSeq");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QStringList>("masks");

    QTest::newRow("two ahead") << 100 << QList<int>{1, 0} << QStringList{"01000000", ""};
    QTest::newRow("wraps past 65535") << 65534 << QList<int>{0, 3, 2, 1} << QStringList{"", "02000000", "03000000", ""};
    QTest::newRow("bit 8 is byte 1") << 65530 << QList<int>{9, 1, 0} << QStringList{"00010000", "01010000", "40000000"};
    QTest::newRow("last bit, and one past the mask") << 7 << QList<int>{32, 33} << QStringList{"00000080", "00000080"};
}

void TestUtp::reordering()
{
    QFETCH(int, firstSeq);
    QFETCH(QList<int>, order);
    QFETCH(QStringList, masks);

    Pair p;
    p.open(uint16_t(firstSeq));
    QByteArray expected;
    for (int i = 0; i < order.size(); ++i) {
        auto state = p.push(uint16_t(firstSeq + order[i]), QByteArray::number(order[i]) + ";");
        QVERIFY(state);
        QCOMPARE(state->extension.toHex(), masks[i].toLatin1());
        QCOMPARE(state->header.firstExtension, uint8_t(masks[i].isEmpty() ? 0 : 1));
    }
    // Whatever arrived contiguously from the first seq came out in order.
    QList<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < sorted.size() && sorted[k] == k; ++k)
        expected += QByteArray::number(k) + ";";
    QCOMPARE(p.received, expected);
}

void TestUtp::farAheadNotBuffered()
{
    Pair p;
    p.open(500);
    auto state = p.push(uint16_t(499 + 16384), "far");
    QVERIFY(state);
    QVERIFY(state->extension.isEmpty());
    QCOMPARE(p.conn->bufferedBytes(), 0);
    state = p.push(uint16_t(499 + 16383), "near");
    QVERIFY(state);
    QCOMPARE(p.conn->bufferedBytes(), 4);
}

void TestUtp::ackRemovesAcrossWrap()
{
    UtpTimings wide;
    wide.initialWindow = utp::kMaxWindow; // every write goes out at once
    Pair p(wide);
    p.open(10);
    // Walk our seq_nr up to 65535 with acknowledged writes, then send two
    // more that straddle the wrap, and ack the second with ack_nr 0.
    for (int i = 2; i < 65535; ++i)
        p.conn->send("a");
    // Acks more than half the sequence space back count as old: ack in steps.
    for (uint16_t ack : {30000, 60000, 65534})
        p.remote.send(packet(utp::State, p.synId, 10, ack));
    QTRY_COMPARE(p.conn->unackedCount(), 0);
    while (p.remote.socket.hasPendingDatagrams())
        p.remote.socket.receiveDatagram();
    p.conn->send("y");
    p.conn->send("z");
    p.conn->send("!");
    QCOMPARE(p.conn->unackedCount(), 3);
    QCOMPARE(p.conn->seqNr(), uint16_t(2));
    p.remote.send(packet(utp::State, p.synId, 10, 0));
    QTRY_COMPARE(p.conn->unackedCount(), 1); // 65535 and 0 gone, 1 left
}

void TestUtp::finWithGap()
{
    Pair p;
    p.open(200);
    QSignalSpy ended(p.conn.data(), &UtpConnection::streamEnded);
    auto state = p.push(201, "second", utp::Fin);
    QVERIFY(state);
    QCOMPARE(state->header.ack, uint16_t(199));
    QVERIFY(ended.isEmpty());
    QVERIFY(!p.conn->isClosed());

    state = p.push(200, "first-");
    QVERIFY(state);
    QCOMPARE(state->header.type, uint8_t(utp::State));
    QCOMPARE(state->header.ack, uint16_t(201));
    QCOMPARE(p.received, QByteArray("first-second"));
    QCOMPARE(ended.size(), 1);
    QVERIFY(p.remote.quiet()); // no FIN of our own
}

void TestUtp::resetDropsBufferedData()
{
    Pair p;
    p.open(50);
    QSignalSpy ended(p.conn.data(), &UtpConnection::streamEnded);
    p.push(52, "ahead");
    QCOMPARE(p.conn->bufferedBytes(), 5);
    p.remote.send(packet(utp::Reset, p.synId, 53, 1));
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(p.received.isEmpty());
    QCOMPARE(p.mux.connectionCount(), 0);
    // A closed connection is unregistered: later packets get no answer.
    p.remote.send(packet(utp::Data, p.synId, 50, 1, "late"));
    QVERIFY(p.remote.quiet());
}

void TestUtp::handshakeFailure_data()
{
    QTest::addColumn<int>("handshakeMs");
    QTest::addColumn<int>("resendAfterMs");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("synsSeen");
    QTest::newRow("limit first") << 150 << 1000 << "utp: handshake timeout" << 1;
    QTest::newRow("sixth resend first") << 5000 << 20 << "utp: closed" << 7;
}

void TestUtp::handshakeFailure()
{
    QFETCH(int, handshakeMs);
    QFETCH(int, resendAfterMs);
    QFETCH(QString, error);
    QFETCH(int, synsSeen);

    Pair p(UtpTimings{5, resendAfterMs, handshakeMs, 6});
    p.startConnect();
    QTRY_COMPARE_WITH_TIMEOUT(p.failures, QStringList{error}, 3000);
    QVERIFY(!p.conn);
    QCOMPARE(p.mux.connectionCount(), 0);
    int syns = 0;
    while (auto d = p.remote.next(50)) {
        QCOMPARE(d->header.type, uint8_t(utp::Syn));
        ++syns;
    }
    QCOMPARE(syns, synsSeen);
}

void TestUtp::connectRefusals()
{
    QStringList failures;
    auto record = [&](const std::exception &e) { failures << QString::fromUtf8(e.what()); };
    UtpMultiplexer mux;
    mux.connect("127.0.0.1", 1).then([](UtpConnection *) {}, record);
    QVERIFY(mux.start(QHostAddress::LocalHost));
    mux.connect("peer.example", 6881).then([](UtpConnection *) {}, record);
    mux.stop();
    QVERIFY(!mux.start(QHostAddress::LocalHost));
    mux.connect("127.0.0.1", 1).then([](UtpConnection *) {}, record);
    QTRY_COMPARE(
        failures,
        (QStringList{"utp: multiplexer not started", "utp: bad host peer.example", "utp: multiplexer not started"}));
}

void TestUtp::droppedDatagrams()
{
    Pair p;
    p.open(70);
    // Too short, an unknown id, and the right id from another port.
    p.remote.send(packet(utp::Data, p.synId, 70, 1, "x").left(19));
    p.remote.send(packet(utp::Data, uint16_t(p.synId + 7), 70, 1, "x"));
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
    stranger.writeDatagram(packet(utp::Data, p.synId, 70, 1, "spoof"), QHostAddress::LocalHost, p.remote.peerPort);
    QVERIFY(p.remote.quiet(100));
    QTest::qWait(20);
    QVERIFY(!stranger.hasPendingDatagrams());
    QVERIFY(p.received.isEmpty());
    // An extension in a received packet is skipped, not taken as payload.
    p.remote.send(packet(utp::Data, p.synId, 70, 1, "real", true));
    QVERIFY(p.remote.next());
    QCOMPARE(p.received, QByteArray("real"));
}

void TestUtp::resendCarriesCurrentAck()
{
    Pair p(UtpTimings{5, 100, 5000, 6});
    p.open(9);
    p.conn->send("payload");
    auto first = p.remote.next();
    QVERIFY(first);
    QCOMPARE(first->header.ack, uint16_t(8));
    // Data taken before the resend: the resend acks it too, since a peer may
    // drop a packet whose ack lies behind what it was already told.
    auto state = p.push(9, "in");
    QVERIFY(state);
    QCOMPARE(state->header.type, uint8_t(utp::State));
    QCOMPARE(state->header.ack, uint16_t(9));
    auto again = p.remote.next();
    QVERIFY(again);
    QCOMPARE(again->header.type, uint8_t(utp::Data));
    QCOMPARE(again->header.seq, first->header.seq);
    QCOMPARE(again->header.ack, uint16_t(9));
    QCOMPARE(again->payload, QByteArray("payload"));
    p.remote.send(packet(utp::State, p.synId, 9, first->header.seq));
    QTRY_COMPARE(p.conn->unackedCount(), 0);
    while (p.remote.next(150)) {
    }
    QVERIFY(p.remote.quiet(250));
}

void TestUtp::stopClosesConnectionsWithFin()
{
    Pair p;
    p.open(5);
    QSignalSpy ended(p.conn.data(), &UtpConnection::streamEnded);
    const uint16_t sendId = p.conn->sendId();
    p.mux.stop();
    auto fin = p.remote.next();
    QVERIFY(fin);
    QCOMPARE(fin->header.type, uint8_t(utp::Fin));
    QCOMPARE(fin->header.connectionId, sendId);
    QCOMPARE(ended.size(), 1);
    QVERIFY(!p.mux.isRunning());
}

// The accepting side speaks at once: what arrives before the connecting side
// has taken the connection is handed over, in order, when it listens.
void TestUtp::bytesBeforeAnyoneListens()
{
    UtpMultiplexer server;
    QVERIFY(server.start(QHostAddress::LocalHost));
    server.setAccepting(true);
    QObject::connect(&server, &UtpMultiplexer::incoming, [](UtpConnection *c) {
        c->send("first ");
        c->send("second");
    });
    UtpMultiplexer client;
    QVERIFY(client.start(QHostAddress::LocalHost));
    UtpConnection *out = test::runTask(client.connect(QStringLiteral("127.0.0.1"), server.localPort()));
    QVERIFY(out);
    // Both packets are in before anyone listens.
    QTest::qWait(100);
    QByteArray received;
    QObject::connect(out, &UtpConnection::dataReceived, [&](const QByteArray &b) { received += b; });
    QTRY_COMPARE(received, QByteArray("first second"));
}

void TestUtp::acceptsIncoming_data()
{
    QTest::addColumn<bool>("accepting");
    QTest::newRow("accepting") << true;
    QTest::newRow("not accepting: SYN dropped") << false;
}

void TestUtp::acceptsIncoming()
{
    QFETCH(bool, accepting);
    UtpMultiplexer mux;
    QVERIFY(mux.start(QHostAddress::LocalHost));
    mux.setAccepting(accepting);
    QPointer<UtpConnection> in;
    QByteArray received;
    QObject::connect(&mux, &UtpMultiplexer::incoming, [&](UtpConnection *c) {
        in = c;
        QObject::connect(c, &UtpConnection::dataReceived, [&](const QByteArray &b) { received += b; });
    });
    Remote remote;
    remote.peerPort = mux.localPort();
    remote.send(packet(utp::Syn, 100, 500, 0));
    if (!accepting) {
        QVERIFY(remote.quiet(100));
        QCOMPARE(mux.connectionCount(), 0);
        return;
    }
    const auto state = remote.next();
    QVERIFY(state);
    QCOMPARE(state->header.type, uint8_t(utp::State));
    QCOMPARE(state->header.connectionId, uint16_t(100));
    QCOMPARE(state->header.ack, uint16_t(500));
    QVERIFY(in);
    QCOMPARE(in->receiveId(), uint16_t(101));
    // The same SYN again (our STATE was lost) gets the same answer, not a second connection.
    remote.send(packet(utp::Syn, 100, 500, 0));
    const auto again = remote.next();
    QVERIFY(again);
    QCOMPARE(again->header.seq, state->header.seq);
    QCOMPARE(mux.connectionCount(), 1);
    // Data both ways; ours starts at the sequence number our STATE named.
    remote.send(packet(utp::Data, 101, 501, uint16_t(state->header.seq - 1), "hello"));
    const auto ack = remote.next();
    QVERIFY(ack);
    QCOMPARE(ack->header.ack, uint16_t(501));
    QCOMPARE(received, QByteArray("hello"));
    in->send("hi");
    const auto data = remote.next();
    QVERIFY(data);
    QCOMPARE(data->header.type, uint8_t(utp::Data));
    QCOMPARE(data->header.connectionId, uint16_t(100));
    QCOMPARE(data->header.seq, state->header.seq);
    QCOMPARE(data->payload, QByteArray("hi"));
    QCOMPARE(in->unackedCount(), 1);
}

void TestUtp::lostPacketResentEarly_data()
{
    QTest::addColumn<int>("duplicates"); // STATEs again with the same ack
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<bool>("resent");
    QTest::addColumn<int>("unacked");
    QTest::newRow("two duplicate acks: not yet") << 2 << QByteArray() << false << 4;
    QTest::newRow("three duplicate acks") << 3 << QByteArray() << true << 4;
    QTest::newRow("three packets held beyond the gap") << 1 << QByteArray::fromHex("07000000") << true << 1;
}

void TestUtp::lostPacketResentEarly()
{
    QFETCH(int, duplicates);
    QFETCH(QByteArray, mask);
    QFETCH(bool, resent);
    QFETCH(int, unacked);
    Pair p(UtpTimings{50, 5000, 8000, 6}); // the resend check would wait 5 s
    p.open(9);
    for (int i = 0; i < 5; ++i)
        p.conn->send(QByteArray(10, char('a' + i)));
    std::optional<Sent> first = p.remote.next();
    QVERIFY(first);
    while (p.remote.next(50)) {
    }
    const uint16_t f = first->header.seq;
    p.remote.send(packet(utp::State, p.synId, 9, f));
    for (int i = 0; i < duplicates; ++i) {
        QByteArray state = packet(utp::State, p.synId, 9, f);
        if (!mask.isEmpty()) {
            state[1] = 1;
            state += QByteArray::fromHex("0004") + mask;
        }
        p.remote.send(state);
    }
    const std::optional<Sent> again = p.remote.next(300);
    QCOMPARE(again.has_value(), resent);
    if (resent) {
        QCOMPARE(again->header.seq, uint16_t(f + 1));
        QCOMPARE(again->payload, QByteArray(10, 'b'));
    }
    QCOMPARE(p.conn->unackedCount(), unacked);
}

// What we send waits for room: four packets at first, growing while acks
// show no queue, shrinking when the delay rises past the target or a packet
// is lost, and never beyond what the peer advertises.
void TestUtp::sendWindow_data()
{
    QTest::addColumn<uint32_t>("peerWindow");
    QTest::addColumn<QList<uint32_t>>("delays"); // of the acks, one per packet acked in turn
    QTest::addColumn<bool>("duplicateAcks");     // then three acks stuck before one packet
    QTest::addColumn<int>("firstBurst");         // packets sent before any ack
    QTest::addColumn<int>("minWindow");          // congestion window afterwards, in packets
    QTest::addColumn<int>("maxWindow");
    // clang-format off
    QTest::newRow("flat delay: grows") << utp::kWindowSize << QList<uint32_t>{2000, 2000, 2000, 2000} << false << 4 << 8 << 8;
    QTest::newRow("queue past the target: shrinks") << utp::kWindowSize << QList<uint32_t>{2000, 400000, 400000, 400000, 400000, 400000, 400000} << false << 4 << 3 << 4;
    QTest::newRow("loss halves it") << utp::kWindowSize << QList<uint32_t>{2000, 2000, 2000} << true << 4 << 3 << 4;
    QTest::newRow("peer's window caps the burst") << uint32_t(2 * utp::kMaxPayload) << QList<uint32_t>{} << false << 2 << 4 << 4;
    // clang-format on
}

void TestUtp::sendWindow()
{
    QFETCH(uint32_t, peerWindow);
    QFETCH(QList<uint32_t>, delays);
    QFETCH(bool, duplicateAcks);
    QFETCH(int, firstBurst);
    QFETCH(int, minWindow);
    QFETCH(int, maxWindow);
    Pair p(UtpTimings{50, 5000, 8000, 6}); // no resend by time during the test
    p.startConnect();
    auto syn = p.remote.next();
    QVERIFY(syn);
    p.synId = syn->header.connectionId;
    p.remote.send(packet(utp::State, p.synId, 9, 1, {}, false, peerWindow));
    QTRY_VERIFY(p.conn);
    p.conn->send(QByteArray(40 * utp::kMaxPayload, 'd'));
    QList<uint16_t> sent;
    while (auto d = p.remote.next(100))
        sent << d->header.seq;
    QCOMPARE(int(sent.size()), firstBurst);
    QCOMPARE(p.conn->bytesInFlight(), qint64(firstBurst) * utp::kMaxPayload);
    uint16_t acked = 1;
    for (uint32_t delay : delays) {
        acked = uint16_t(acked + 1);
        p.remote.send(packet(utp::State, p.synId, 9, acked, {}, false, peerWindow, delay));
        QTest::qWait(5);
    }
    QTest::qWait(20);
    const qint64 inFlight = p.conn->bytesInFlight();
    if (duplicateAcks)
        for (int i = 0; i < 4; ++i)
            p.remote.send(packet(utp::State, p.synId, 9, acked, {}, false, peerWindow, 2000));
    QTest::qWait(50);
    const qint64 window = p.conn->congestionWindow();
    QVERIFY2(window >= qint64(minWindow) * utp::kMaxPayload && window <= qint64(maxWindow) * utp::kMaxPayload,
             QByteArray::number(window));
    // Nothing new goes while what is in flight fills the window.
    QVERIFY(p.conn->bytesInFlight() <= std::max(inFlight, std::min<qint64>(window, peerWindow)));
    QVERIFY(p.conn->queuedBytes() > 0);
}

QTEST_GUILESS_MAIN(TestUtp)
#include "tst_Utp.moc"
