// The peer wire connection against a scripted peer on 127.0.0.1: the test
// plays the remote side over TCP (and over uTP with a plain UDP socket).

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include "torrent/Bencode.h"
#include "torrent/PeerConnection.h"
#include "torrent/UtpMultiplexer.h"

using namespace kestro;

namespace {

const QByteArray HashBytes = QByteArray(20, '\x11');
const InfoHash Hash = *InfoHash::fromBytes(HashBytes);
const QByteArray OtherHash = QByteArray(20, '\x22');
const QByteArray PeerId = QByteArray("-QX0100-abcdefghijkl");
const QByteArray Interested = QByteArray::fromHex("0000000102");
const QByteArray OurExtendedHandshake = QByteArray::fromHex("0000001a1400") + "d1:md11:ut_metadatai2eee";

QByteArray handshake(const QByteArray &hash, bool extensions)
{
    QByteArray reserved(8, '\0');
    if (extensions)
        reserved[5] = 0x10;
    return char(19) + QByteArray("BitTorrent protocol") + reserved + hash + QByteArray(20, 'p');
}

QByteArray msg(uint8_t id, const QByteArray &payload = {})
{
    QByteArray out(4, '\0');
    qToBigEndian<uint32_t>(uint32_t(payload.size() + 1), out.data());
    return out + char(id) + payload;
}

QByteArray u32(uint32_t v)
{
    QByteArray out(4, '\0');
    qToBigEndian<uint32_t>(v, out.data());
    return out;
}

QByteArray pieceMsg(int piece, int begin, const QByteArray &data)
{
    return msg(7, u32(piece) + u32(begin) + data);
}

// The remote peer: a TCP server that records what it is sent.
struct ScriptedPeer {
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QByteArray got;

    ScriptedPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this] { got += socket->readAll(); });
        });
    }
    quint16 port() const { return server.serverPort(); }
    void send(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
};

// A connection to a scripted peer, its handshake exchanged.
struct Wired {
    ScriptedPeer peer;
    PeerConnection conn;
    bool closed = false;
    int haves = 0, chokes = 0, unchokes = 0, extendedHandshakes = 0;
    QList<QPair<QString, QByteArray>> blocks; // "piece:begin", data
    QList<QPair<int, QByteArray>> metadata;

    explicit Wired(int pieceCount = 10) : conn("127.0.0.1", peer.port(), Hash, PeerId, pieceCount)
    {
        conn.setTransports(true, false);
        conn.onClosed = [this](PeerConnection *) { closed = true; };
        conn.onHave = [this](PeerConnection *) { ++haves; };
        conn.onChoke = [this](PeerConnection *) { ++chokes; };
        conn.onUnchoke = [this](PeerConnection *) { ++unchokes; };
        conn.onExtendedHandshake = [this](PeerConnection *) { ++extendedHandshakes; };
        conn.onBlock = [this](PeerConnection *, int p, qint64 b, QByteArrayView d) {
            blocks.append({QString("%1:%2").arg(p).arg(b), d.toByteArray()});
        };
        conn.onMetadataPiece = [this](PeerConnection *, int p, const QByteArray &d) { metadata.append({p, d}); };
    }

    // Opens the connection; the peer's handshake is not sent yet.
    bool open()
    {
        bool ok = false;
        conn.connect().then([&ok] { ok = true; }, [](const std::exception &) {});
        if (!QTest::qWaitFor([&] { return ok && peer.socket && peer.got.size() >= 68; }, 3000))
            return false;
        if (peer.got.left(68)
            != char(19) + QByteArray("BitTorrent protocol") + QByteArray::fromHex("0000000000100000") + HashBytes
                + PeerId)
            return false;
        peer.got.remove(0, 68);
        return true;
    }
    bool handshaken(bool extensions = true)
    {
        if (!open())
            return false;
        peer.send(handshake(HashBytes, extensions));
        return QTest::qWaitFor([&] { return conn.handshakeReceived() && !peer.got.isEmpty(); }, 3000);
    }
};

} // namespace

class TestPeerWire : public QObject {
    Q_OBJECT
private slots:
    void handshakeChunks_data();
    void handshakeChunks();
    void badHandshake_data();
    void badHandshake();
    void stateMessages();
    void bitfieldLength_data();
    void bitfieldLength();
    void advertisedQueue_data();
    void advertisedQueue();
    void messageLengthBound_data();
    void messageLengthBound();
    void requestedBlocksOnly();
    void unrequestedBetweenAnswers_data();
    void unrequestedBetweenAnswers();
    void chokeReleasesRequests();
    void droppedRequestSentAgain();
    void stalledPeerDropped();
    void extendedMessages();
    void transportRace_data();
    void transportRace();
    void closedWhileOpening();
    void transportPreference_data();
    void transportPreference();
};

// The peer's handshake arrives whole or in small pieces, with a bitfield
// behind it in the same bytes.
void TestPeerWire::handshakeChunks_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("extensions");
    QTest::newRow("whole, extensions") << 1000 << true;
    QTest::newRow("7-byte pieces, extensions") << 7 << true;
    QTest::newRow("1-byte pieces, no extensions") << 1 << false;
}

void TestPeerWire::handshakeChunks()
{
    QFETCH(int, chunk);
    QFETCH(bool, extensions);
    Wired w;
    QVERIFY(w.open());
    // 10 pieces; the bitfield's bits past the count must be ignored.
    const QByteArray bytes = handshake(HashBytes, extensions) + msg(5, QByteArray::fromHex("a0ff"));
    for (int at = 0; at < bytes.size(); at += chunk) {
        w.peer.send(bytes.mid(at, chunk));
        QTest::qWait(1);
    }
    QTRY_COMPARE(w.haves, 1);
    QVERIFY(w.conn.handshakeReceived());
    QCOMPARE(w.conn.peerExtensions(), extensions);
    std::vector<bool> expected{true, false, true, false, false, false, false, false, true, true};
    QCOMPARE(w.conn.peerPieces(), expected);
    const QByteArray after = Interested + (extensions ? OurExtendedHandshake : QByteArray());
    QTRY_COMPARE(w.peer.got, after);
    QVERIFY(!w.closed);
}

void TestPeerWire::badHandshake_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray wrongFirst = handshake(HashBytes, true);
    wrongFirst[0] = 18;
    QTest::newRow("first byte") << wrongFirst;
    QTest::newRow("info-hash") << handshake(OtherHash, true);
}

void TestPeerWire::badHandshake()
{
    QFETCH(QByteArray, bytes);
    Wired w;
    QVERIFY(w.open());
    w.peer.send(bytes);
    QTRY_VERIFY(w.closed);
    QVERIFY(!w.conn.handshakeReceived());
    QVERIFY(w.peer.got.isEmpty()); // no interested to a wrong peer
}

void TestPeerWire::stateMessages()
{
    Wired w;
    QVERIFY(w.handshaken());
    w.peer.send(msg(0) + msg(1) + msg(1) + msg(0) + msg(0) + msg(4, u32(3)) + msg(4, u32(10)) + msg(4, "ab")
                + QByteArray(4, '\0') /* keep-alive */ + msg(2) + msg(9, "xy") + msg(42));
    QTRY_COMPARE(w.haves, 2);
    QCOMPARE(w.chokes, 1);
    QCOMPARE(w.unchokes, 1);
    QVERIFY(w.conn.peerChoking());
    std::vector<bool> expected(10, false);
    expected[3] = true;
    QCOMPARE(w.conn.peerPieces(), expected);
    QVERIFY(!w.closed);
}

// Ten pieces take exactly two bytes; any other length drops the peer.
void TestPeerWire::bitfieldLength_data()
{
    QTest::addColumn<QByteArray>("bits");
    QTest::addColumn<bool>("closes");
    QTest::newRow("two bytes") << QByteArray::fromHex("ffc0") << false;
    QTest::newRow("one byte") << QByteArray::fromHex("ff") << true;
    QTest::newRow("three bytes") << QByteArray::fromHex("ffc000") << true;
    QTest::newRow("empty") << QByteArray() << true;
}

void TestPeerWire::bitfieldLength()
{
    QFETCH(QByteArray, bits);
    QFETCH(bool, closes);
    Wired w;
    QVERIFY(w.handshaken(false));
    w.peer.send(msg(5, bits) + msg(4, u32(0)));
    QTRY_VERIFY(closes ? w.closed : w.haves == 2);
    QCOMPARE(w.conn.peerHasAll(), !closes);
}

// What a peer advertises as its queue is believed within bounds (each
// request we keep in flight is memory on its way).
void TestPeerWire::advertisedQueue_data()
{
    QTest::addColumn<qint64>("reqq");
    QTest::addColumn<int>("believed");
    QTest::newRow("small") << qint64(10) << 10;
    QTest::newRow("zero") << qint64(0) << PeerConnection::kDefaultPeerQueue;
    QTest::newRow("2^40") << (qint64(1) << 40) << PeerConnection::kMaxPeerQueue;
}

void TestPeerWire::advertisedQueue()
{
    QFETCH(qint64, reqq);
    QFETCH(int, believed);
    Wired w;
    QVERIFY(w.handshaken(true));
    w.peer.send(msg(20, QByteArray(1, '\0') + bencodeEncode(BValue(BDict{{"reqq", BValue(reqq)}}))));
    QTRY_COMPARE(w.extendedHandshakes, 1);
    QCOMPARE(w.conn.peerRequestQueue(), believed);
}

// Lengths are bounded before the bytes are awaited: max(16 KiB + 13,
// bitfield + 1, 1 MiB).
void TestPeerWire::messageLengthBound_data()
{
    QTest::addColumn<int>("pieceCount");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("closes");
    QTest::newRow("1 MiB waits") << 10 << qint64(1 << 20) << false;
    QTest::newRow("1 MiB + 1 closes") << 10 << qint64((1 << 20) + 1) << true;
    QTest::newRow("4 GiB closes") << 10 << qint64(0xffffffffu) << true;
    QTest::newRow("big bitfield waits") << 9000000 << qint64(9000000 / 8 + 1) << false;
    QTest::newRow("past big bitfield closes") << 9000000 << qint64(9000000 / 8 + 2) << true;
}

void TestPeerWire::messageLengthBound()
{
    QFETCH(int, pieceCount);
    QFETCH(qint64, length);
    QFETCH(bool, closes);
    Wired w(pieceCount);
    QVERIFY(w.handshaken(false));
    w.peer.send(u32(uint32_t(length)) + QByteArray(1, '\x05'));
    QTest::qWait(50);
    QCOMPARE(w.closed, closes);
}

void TestPeerWire::requestedBlocksOnly()
{
    Wired w;
    QVERIFY(w.handshaken(false));
    w.peer.got.clear();
    w.peer.send(msg(1));
    QTRY_COMPARE(w.unchokes, 1);
    w.conn.sendRequest(3, 16384, 16384);
    QTRY_COMPARE(w.peer.got.toHex(), QByteArray("0000000d06000000030000400000004000"));
    QCOMPARE(w.conn.outstanding(), 1);

    const QByteArray block(16384, 'b');
    // Not asked for: another offset, another length, too short to parse.
    w.peer.send(pieceMsg(3, 0, block) + pieceMsg(3, 16384, block.left(100)) + msg(7, "short"));
    w.peer.send(pieceMsg(3, 16384, block));
    QTRY_COMPARE(w.blocks.size(), 1);
    QCOMPARE(w.blocks[0].first, QString("3:16384"));
    QCOMPARE(w.blocks[0].second, block);
    QCOMPARE(w.conn.outstanding(), 0);
    // The same block again is no longer ours; a peer that keeps pushing
    // them with no answer between is dropped.
    for (int i = 0; i < PeerConnection::kMaxUnrequestedBlocks; ++i)
        w.peer.send(pieceMsg(3, 16384, block));
    QTest::qWait(50);
    QVERIFY(!w.closed);
    w.peer.send(pieceMsg(3, 16384, block));
    QTRY_VERIFY(w.closed);
    QCOMPARE(w.blocks.size(), 1);
}

// Blocks nobody asked for between answers: a few per answer cost the peer
// nothing, more than twice its answers over the connection drop it.
void TestPeerWire::unrequestedBetweenAnswers_data()
{
    QTest::addColumn<int>("perAnswer");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("one per answer") << 1 << false;
    QTest::newRow("two per answer") << 2 << false;
    QTest::newRow("three per answer") << 3 << true;
}

void TestPeerWire::unrequestedBetweenAnswers()
{
    QFETCH(int, perAnswer);
    QFETCH(bool, dropped);
    Wired w(1000);
    QVERIFY(w.handshaken(false));
    w.peer.send(msg(1));
    QTRY_COMPARE(w.unchokes, 1);
    const QByteArray block(16384, 'j');
    const int answers = 2 * PeerConnection::kMaxUnrequestedBlocks;
    for (int i = 0; i < answers && !w.closed; ++i) {
        w.conn.sendRequest(i, 0, 16384);
        QByteArray burst = pieceMsg(i, 0, block);
        for (int j = 0; j < perAnswer; ++j)
            burst += pieceMsg(999, 16384 * j, block);
        w.peer.send(burst);
        QTRY_VERIFY(w.blocks.size() == i + 1 || w.closed);
    }
    QTest::qWait(50);
    QCOMPARE(w.closed, dropped);
}

void TestPeerWire::chokeReleasesRequests()
{
    Wired w;
    QVERIFY(w.handshaken(false));
    w.peer.send(msg(1));
    QTRY_COMPARE(w.unchokes, 1);
    w.conn.sendRequest(0, 0, 16384);
    w.conn.sendRequest(0, 16384, 16384);
    QCOMPARE(w.conn.outstanding(), 2);
    w.peer.send(msg(0));
    QTRY_COMPARE(w.chokes, 1);
    QCOMPARE(w.conn.outstanding(), 0);
    // A block that was on its way when the peer choked is still taken.
    w.peer.send(pieceMsg(0, 16384, QByteArray(16384, 'c')));
    QTRY_COMPARE(w.blocks.size(), 1);
    QVERIFY(!w.closed);
}

// Peers may answer a burst of requests in any order; a request sent well
// before one that was answered was dropped: it is sent once more, a late
// double answer costs nothing, and passed over again it goes back to the owner.
void TestPeerWire::droppedRequestSentAgain()
{
    Wired w;
    w.conn.setTimings({1000, 60000, 100});
    QList<QString> lost;
    w.conn.onRequestLost = [&](PeerConnection *, int p, qint64 b) { lost << QString("%1:%2").arg(p).arg(b); };
    QVERIFY(w.handshaken(false));
    w.peer.send(msg(1));
    QTRY_COMPARE(w.unchokes, 1);
    const auto request = [](int piece) { return msg(6, u32(piece) + u32(0) + u32(16384)); };
    const QByteArray block(16384, 'r');
    w.peer.got.clear();

    // A burst answered backwards: nothing is sent again.
    const int burst = 100;
    for (int b = 0; b < burst; ++b)
        w.conn.sendRequest(b, 0, 16384);
    QTRY_COMPARE(w.peer.got.size(), burst * 17);
    w.peer.got.clear();
    for (int b = burst - 1; b >= 0; --b)
        w.peer.send(pieceMsg(b, 0, block));
    QTRY_COMPARE(w.blocks.size(), burst);
    QTest::qWait(20);
    QVERIFY(w.peer.got.isEmpty());

    // One request, and well after it another: answering the later one alone
    // sends the first again.
    const int first = burst, second = burst + 1, third = burst + 2;
    w.conn.sendRequest(first, 0, 16384);
    QTest::qWait(150);
    w.conn.sendRequest(second, 0, 16384);
    QTRY_COMPARE(w.peer.got.size(), 2 * 17);
    w.peer.got.clear();
    w.peer.send(pieceMsg(second, 0, block));
    QTRY_COMPARE(w.peer.got, request(first));
    QCOMPARE(w.conn.outstanding(), 1);
    // Passed over once more, it is no longer this connection's.
    w.peer.got.clear();
    QTest::qWait(150);
    w.conn.sendRequest(third, 0, 16384);
    w.peer.send(pieceMsg(third, 0, block));
    QTRY_COMPARE(lost, QList<QString>{QString("%1:0").arg(first)});
    QCOMPARE(w.conn.outstanding(), 0);
    QCOMPARE(w.peer.got, request(third));

    // Both copies answered late: one block taken, the other dropped without a strike.
    w.peer.send(pieceMsg(first, 0, block) + pieceMsg(first, 0, block));
    QTRY_COMPARE(w.blocks.size(), burst + 3);
    for (int i = 0; i < PeerConnection::kMaxUnrequestedBlocks; ++i)
        w.peer.send(pieceMsg(first, 0, block));
    QTest::qWait(50);
    QVERIFY(!w.closed);
    w.peer.send(pieceMsg(first, 0, block));
    QTRY_VERIFY(w.closed);
    QCOMPARE(w.blocks.size(), burst + 3);
}

void TestPeerWire::stalledPeerDropped()
{
    Wired w;
    w.conn.setTimings({1000, 150});
    QVERIFY(w.handshaken(false));
    w.peer.send(msg(1));
    QTRY_COMPARE(w.unchokes, 1);
    // Blocks keep the connection alive; then silence drops it.
    w.conn.sendRequest(0, 0, 16384);
    w.conn.sendRequest(0, 16384, 16384);
    QTest::qWait(100);
    w.peer.send(pieceMsg(0, 0, QByteArray(16384, 'd')));
    QTest::qWait(100);
    QVERIFY(!w.closed);
    QTRY_VERIFY_WITH_TIMEOUT(w.closed, 1000);
    QCOMPARE(w.blocks.size(), 1);
}

void TestPeerWire::extendedMessages()
{
    Wired w;
    QVERIFY(w.handshaken(true));
    // Bad bencode is ignored but still counts as the handshake.
    w.peer.send(msg(20, QByteArray(1, '\0') + "d1:m"));
    QTRY_COMPARE(w.extendedHandshakes, 1);
    const QByteArray good = bencodeEncode(BValue(BDict{
        {"m", BValue(BDict{{"ut_metadata", BValue(3)}})}, {"metadata_size", BValue(31337)}, {"reqq", BValue(500)}}));
    w.peer.send(msg(20, QByteArray(1, '\0') + good));
    QTRY_COMPARE(w.extendedHandshakes, 2);
    QCOMPARE(w.conn.peerUtMetadataId(), 3);
    QCOMPARE(w.conn.metadataSize(), 31337);
    QCOMPARE(w.conn.peerRequestQueue(), 500);
    QCOMPARE(w.conn.requestDepth(), PeerConnection::kMinRequestDepth);

    // ut_metadata to our id 2: data is passed on; requests and rejections are not.
    const QByteArray data = bencodeEncode(BValue(BDict{{"msg_type", BValue(1)}, {"piece", BValue(4)}}));
    const QByteArray reject = bencodeEncode(BValue(BDict{{"msg_type", BValue(2)}, {"piece", BValue(5)}}));
    w.peer.send(msg(20, QByteArray(1, '\x02') + reject) + msg(20, QByteArray(1, '\x07') + data + "zz")
                + msg(20, QByteArray(1, '\x02') + data + "payload"));
    QTRY_COMPARE(w.metadata.size(), 1);
    QCOMPARE(w.metadata[0].first, 4);
    QCOMPARE(w.metadata[0].second, QByteArray("payload"));
    QVERIFY(!w.closed);
}

// TCP raced with uTP. The uTP side is a UDP socket on the same port that
// answers a SYN with a STATE (and records what it gets).
void TestPeerWire::transportRace_data()
{
    QTest::addColumn<QString>("tcp"); // "refused", "hangs up", "accepts"
    QTest::addColumn<bool>("overUtp");
    QTest::newRow("tcp refused, utp used") << "refused" << true;
    QTest::newRow("tcp closes before handshake, utp tried") << "hangs up" << true;
    QTest::newRow("tcp first, utp closed") << "accepts" << false;
}

void TestPeerWire::transportRace()
{
    QFETCH(QString, tcp);
    QFETCH(bool, overUtp);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    if (tcp == "refused")
        server.close();
    QList<QTcpSocket *> accepted;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        auto *s = server.nextPendingConnection();
        accepted << s;
        if (tcp == "hangs up")
            s->disconnectFromHost();
    });

    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, port));
    QList<utp::Header> utpGot;
    QByteArray utpPayload;
    bool answerSyn = tcp != "accepts"; // in the TCP-first case answer only after TCP is in
    auto answer = [&](const QNetworkDatagram &d) {
        QByteArray reply(20, '\0');
        auto *p = reinterpret_cast<uchar *>(reply.data());
        const auto h = *utp::readHeader(d.data());
        p[0] = utp::State * 16 + 1;
        qToBigEndian<uint16_t>(h.connectionId, p + 2);
        qToBigEndian<uint16_t>(1000, p + 16);
        qToBigEndian<uint16_t>(h.seq, p + 18);
        udp.writeDatagram(reply, d.senderAddress(), quint16(d.senderPort()));
    };
    QNetworkDatagram pendingSyn;
    QObject::connect(&udp, &QUdpSocket::readyRead, [&] {
        while (udp.hasPendingDatagrams()) {
            const QNetworkDatagram d = udp.receiveDatagram();
            const auto h = utp::readHeader(d.data());
            if (!h)
                continue;
            utpGot << *h;
            if (h->type == utp::Syn) {
                if (answerSyn)
                    answer(d);
                else
                    pendingSyn = d;
            } else if (h->type == utp::Data) {
                utpPayload += d.data().mid(20);
            }
        }
    });

    UtpMultiplexer mux;
    QVERIFY(mux.start(QHostAddress::LocalHost));
    PeerConnection conn("127.0.0.1", port, Hash, PeerId, 4, &mux);
    bool opened = false;
    QString error;
    bool closed = false;
    conn.onClosed = [&](PeerConnection *) { closed = true; };
    conn.connect().then([&] { opened = true; }, [&](const std::exception &e) { error = e.what(); });
    QTRY_VERIFY(opened || !error.isEmpty());
    QCOMPARE(error, QString());

    if (tcp == "accepts") {
        QTRY_COMPARE(accepted.size(), 1);
        answer(pendingSyn); // uTP succeeds late: closed at once with a FIN
        QTRY_VERIFY(std::any_of(utpGot.begin(), utpGot.end(), [](const utp::Header &h) { return h.type == utp::Fin; }));
    }
    // The handshake travels over the transport that won.
    QTRY_VERIFY(conn.isOverUtp() == overUtp && (overUtp ? utpPayload.size() >= 68 : true));
    QCOMPARE(conn.isOverUtp(), overUtp);
    QVERIFY(!closed);
    if (overUtp)
        QCOMPARE(utpPayload.mid(28, 20), HashBytes);
    else
        QTRY_VERIFY(accepted[0]->bytesAvailable() >= 68);
}

void TestPeerWire::closedWhileOpening()
{
    ScriptedPeer peer;
    PeerConnection conn("127.0.0.1", peer.port(), Hash, PeerId, 4);
    QString error;
    conn.connect().then([] {}, [&](const std::exception &e) { error = e.what(); });
    conn.close();
    QTRY_COMPARE(error, QString("peer closed during connect"));
    QTRY_VERIFY(peer.socket);
    QTRY_COMPARE(peer.socket->state(), QAbstractSocket::UnconnectedState);
}

namespace {
class FakeTransport : public PeerTransport {
public:
    explicit FakeTransport(bool utp) : m_utp(utp) { }
    bool add(const QByteArray &) override { return true; }
    void close() override { closed = true; }
    bool isUtp() const override { return m_utp; }
    bool closed = false;

private:
    bool m_utp;
};
} // namespace

void TestPeerWire::transportPreference_data()
{
    // Events in order: "u"/"t" opened, "U"/"T" failed, "." a wait past the grace.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("winner"); // "tcp", "utp" or "" for none
    QTest::newRow("uTP first, TCP soon after: TCP") << "ut"
                                                    << "tcp";
    QTest::newRow("TCP first: TCP") << "tu"
                                    << "tcp";
    QTest::newRow("uTP first, TCP fails: uTP") << "uT"
                                               << "utp";
    QTest::newRow("uTP first, TCP silent: uTP after the grace") << "u."
                                                                << "utp";
    QTest::newRow("both fail") << "UT"
                               << "";
}

void TestPeerWire::transportPreference()
{
    QFETCH(QString, events);
    QFETCH(QString, winner);
    TransportRace race;
    race.pending = 2;
    race.utpGraceMs = 100;
    QList<FakeTransport *> opened;
    for (const QChar e : events) {
        if (e == '.') {
            QTRY_VERIFY(race.done);
            continue;
        }
        if (e == 'u' || e == 't') {
            opened << new FakeTransport(e == 'u');
            race.succeeded(opened.last());
        } else {
            race.failed("no", e == 'U');
        }
    }
    QVERIFY(race.done);
    QCOMPARE(race.winner ? (race.winner->isUtp() ? QString("utp") : QString("tcp")) : QString(), winner);
    for (FakeTransport *t : opened)
        QCOMPARE(t->closed, t != race.winner); // the loser is closed
    qDeleteAll(opened);
}

QTEST_GUILESS_MAIN(TestPeerWire)
#include "tst_PeerWire.moc"
