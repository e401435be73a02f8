#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "tests/torrent/LocalPeers.h"
#include "torrent/TrackerClient.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

using namespace kestro;
using kestro::test::FixtureRequest;
using kestro::test::FixtureResponse;
using kestro::test::FixtureServer;
using kestro::test::freeLocalPort;
using kestro::test::runTask;

// The fault columns below travel from the data tables to QFETCH as a meta type.
Q_DECLARE_METATYPE(kestro::TrackerFault)

namespace {

const QByteArray kHash = QByteArray::fromHex("12aa41420000000000000000000000000000ff7a");
// Must stay below kHash: globals of one source file are initialised in the order they are written,
// and the optional is dereferenced unchecked, so the hash has to be a full 20 bytes.
const InfoHash kInfoHash = *InfoHash::fromBytes(kHash);
// Exactly 20 bytes, 8 for the prefix and 12 letters; the UDP announce has a fixed field of that
// size, and a shorter id would shift the comparison there.
const QByteArray kPeerId = QByteArray("-KD0001-abcdefghijkl");

// Four bytes in network order, as the UDP tracker protocol wants them: 1800 becomes 00 00 07 08.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The reverse of be32, at a byte offset. There is no length check, so the caller must know that
// off + 4 bytes are there.
quint32 read32(const QByteArray &b, int off)
{
    return qFromBigEndian<quint32>(b.constData() + off);
}

// peer 10.0.0.1:6881 etc. in compact form
QByteArray compact(const QList<QPair<QByteArray, quint16>> &peers)
{
    QByteArray out;
    for (const auto &[ip, port] : peers) {
        // Each peer takes 6 bytes, the address and then the port in network order: "0a000001" with
        // 6881 gives 0a 00 00 01 1a e1.
        out += QByteArray::fromHex(ip);
        char p[2];
        qToBigEndian(port, p);
        out.append(p, 2);
    }
    return out;
}

// Short limits keep the cases that get no usable answer from holding up the run. Cases about time
// itself set their own limit on the returned client.
TrackerClient quickClient()
{
    TrackerClient c;
    c.timeouts.http = std::chrono::milliseconds(2000);
    c.timeouts.lookup = std::chrono::milliseconds(2000);
    c.timeouts.udp = std::chrono::milliseconds(300);
    return c;
}

// A UDP tracker on 127.0.0.1 whose answers a test can bend.
class FakeUdpTracker : public QObject {
public:
    // 0 is the action of a good connect reply; any other value makes the first step of the
    // exchange fail. Announce replies keep action 1 whatever this says.
    quint32 connectAction = 0;
    quint32 interval = 1800;
    qint64 tidDelta = 0;             // added to the transaction id of every reply
    QByteArray announceTail;         // bytes after the 20-byte announce header
    // Only the address is taken here, so it does not matter that the socket is declared, and so
    // constructed, further down.
    QUdpSocket *replyFrom = &socket; // another socket answers for a spoofed reply
    QList<QByteArray> requests;
    QUdpSocket socket;

    explicit FakeUdpTracker(quint16 port = 0)
    {
        // Port 0 lets the system choose a free one, which port() then reports. Cases check bound
        // before they announce, since a failed bind would otherwise look like a silent tracker.
        bound = socket.bind(QHostAddress::LocalHost, port);
        connect(&socket, &QUdpSocket::readyRead, this, [this] { serve(); });
    }
    bool bound = false;
    quint16 port() const { return socket.localPort(); }

private:
    void serve()
    {
        // Emptied in a loop because readyRead may stand for several datagrams and is not raised
        // again for those left unread.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            const QByteArray req = d.data();
            requests << req;
            // Connect and announce requests both carry the transaction id at offset 12, so one
            // read serves the two. With a delta of 1 even the connect reply no longer matches.
            const quint32 tid = read32(req, 12) + quint32(tidDelta);
            QByteArray reply;
            // A connect request is 16 bytes, and anything else is answered as an announce. The
            // connect reply hands out the connection id 01..08, which the announce must repeat;
            // the announce reply is action, transaction id, interval, 0 leechers and 1 seeder, 20
            // bytes before the tail.
            if (req.size() == 16)
                reply = be32(connectAction) + be32(tid) + QByteArray::fromHex("0102030405060708");
            else
                reply = be32(1) + be32(tid) + be32(interval) + be32(0) + be32(1) + announceTail;
            // The source port of the reply is that of replyFrom, so pointing it at another socket
            // changes who seems to answer but not a byte of the answer.
            replyFrom->writeDatagram(reply, d.senderAddress(), d.senderPort());
        }
    }
};

} // namespace

// Cases that announce make their own tracker and client, so their order does not matter. The one
// thing shared is the generator behind TrackerClient::random(), which udpRequestLayoutAndDraws
// seeds for itself.
class TestTrackers : public QObject {
    Q_OBJECT
private slots:
    void percentEncodesEveryByte();
    void parsePeers_data();
    void parsePeers();
    void httpAnswers_data();
    void httpAnswers();
    void httpQuery_data();
    void httpQuery();
    void httpRedirects();
    void httpTimeLimit_data();
    void httpTimeLimit();
    void unsupportedAddresses_data();
    void unsupportedAddresses();
    void udpAnswers_data();
    void udpAnswers();
    void udpRequestLayoutAndDraws();
    void udpDefaultPort();
    void httpEventsAndIntervals_data();
    void httpEventsAndIntervals();
    void udpEventsAndInterval_data();
    void udpEventsAndInterval();
    void udpAnswerReadOnArrival();
};

void TestTrackers::percentEncodesEveryByte()
{
    QCOMPARE(TrackerClient::percentEncode(QByteArray::fromHex("12ff00")), QStringLiteral("%12%ff%00"));
    // Letters and digits are escaped too, and the hex digits are lower case; z is 7a.
    QCOMPARE(TrackerClient::percentEncode("Az9"), QStringLiteral("%41%7a%39"));
}

void TestTrackers::parsePeers_data()
{
    QTest::addColumn<QByteArray>("peers"); // bencoded `peers` value
    QTest::addColumn<QStringList>("expected");
    // Two entries of 6 bytes and one stray byte make 13; the incomplete third entry must be
    // dropped without costing the first two.
    const QByteArray two = compact({{"0a000001", 6881}, {"c0a80102", 51413}}) + "\x01";
    QTest::newRow("compact, 13 bytes") << bencodeEncode(BValue(two))
                                       << QStringList{"10.0.0.1:6881", "192.168.1.2:51413"};
    QTest::newRow("compact, port 0 skipped")
        << bencodeEncode(BValue(compact({{"0a000001", 0}, {"0a000002", 1}}))) << QStringList{"10.0.0.2:1"};
    // The ip is taken as text, so a scoped IPv6 address passes through unchanged and gets its port
    // appended without brackets. The integer in the list is no dictionary and is passed over.
    QTest::newRow("dictionaries") << QByteArray("l"
                                                "d2:ip9:127.0.0.14:porti7ee"
                                                "d2:ip8:::1%eth04:porti8ee"
                                                "i5e"
                                                "e")
                                  << QStringList{"127.0.0.1:7", "::1%eth0:8"};
    // Three entries, each unusable in its own way: no ip, port 0, and no port at all.
    QTest::newRow("dictionary without ip or with port 0")
        << QByteArray("ld4:porti7eed2:ip1:a4:porti0eed2:ip1:bee") << QStringList{};
    // One broken entry costs only itself.
    QTest::newRow("port as bytes or ip as integer, beside a good one")
        << QByteArray("ld2:ip1:a4:port2:80ed2:ipi5e4:porti6eed2:ip1:c4:porti9ee") << QStringList{"c:9"};
    // A value that is neither a byte string nor a list gives no peers rather than an error.
    QTest::newRow("integer") << QByteArray("i5e") << QStringList{};
}

void TestTrackers::parsePeers()
{
    QFETCH(QByteArray, peers);
    QFETCH(QStringList, expected);
    QCOMPARE(TrackerClient::parsePeers(bencodeDecode(peers)), expected);
}

void TestTrackers::httpAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<TrackerFault>("fault");
    // The middle peer has port 0, so a good answer yields two of the three.
    const QByteArray peers = compact({{"7f000001", 6881}, {"7f000002", 0}, {"7f000003", 9}});
    const QByteArray ok = bencodeEncode(BDict{{"interval", 1800}, {"peers", peers}});
    const auto none = TrackerFault::none;
    QTest::newRow("compact peers") << 200 << ok << QStringList{"127.0.0.1:6881", "127.0.0.3:9"} << none;
    // The fault stays none: the tracker was reached and its answer could be read, it merely
    // refused. The peers beside the reason must not be used.
    QTest::newRow("failure reason wins over peers")
        << 200 << bencodeEncode(BDict{{"failure reason", "no"}, {"peers", peers}}) << QStringList{} << none;
    QTest::newRow("dictionary peer with bytes port skipped")
        << 200 << QByteArray("d5:peersld2:ip1:a4:porti1eed2:ip1:b4:port1:2eee") << QStringList{"a:1"} << none;
    // The body is the good one from above, so it is the status alone that turns the answer down.
    QTest::newRow("not found") << 404 << ok << QStringList{} << TrackerFault::status;
    QTest::newRow("server error") << 500 << ok << QStringList{} << TrackerFault::status;
    QTest::newRow("not a dictionary") << 200 << QByteArray("li1ee") << QStringList{} << TrackerFault::unreadable;
    QTest::newRow("not bencode") << 200 << QByteArray("<html>") << QStringList{} << TrackerFault::unreadable;
    // A dictionary without peers is still a readable answer, unlike the two rows before it.
    QTest::newRow("no peers key") << 200 << QByteArray("d8:intervali5ee") << QStringList{} << none;
    // A tracker must not make us buffer without bound.
    QTest::newRow("answer above 4 MiB") << 200
                                        << bencodeEncode(
                                               BDict{{"peers", peers}, {"x", QByteArray(4 * 1024 * 1024, 'x')}})
                                        << QStringList{} << TrackerFault::unreadable;
}

void TestTrackers::httpAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);
    QFETCH(TrackerFault, fault);
    FixtureServer server;
    QVERIFY(server.listen());
    kestro::test::Route route;
    route.path = "/announce";
    route.handler = [&](const FixtureRequest &) { return FixtureResponse{status, {}, body, -1, {}}; };
    server.addRoute(route);
    // Passing the event and both byte counts gives the full AnnounceResult; the shorter call used
    // in httpQuery and httpRedirects gives just the peer list, which could not tell a fault from
    // an empty answer.
    const AnnounceResult answer = runTask(quickClient().announce(
        kInfoHash, 100, kPeerId, server.url("/announce").toString(), AnnounceEvent::Started, 0, 0));
    QCOMPARE(answer.peers, expected);
    QCOMPARE(answer.fault, fault);
    // The HTTP status is reported only when it is the fault. A good or unreadable answer with
    // status 200 leaves 0 here.
    QCOMPARE(answer.httpStatus, fault == TrackerFault::status ? status : 0);
}

void TestTrackers::httpQuery_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArrayList>("expected"); // query parameters, decoded
    // The order counts, as the lists are compared whole. Only the hash, the peer id and left come
    // from the call; the port, numwant and the started event are what the short call fills in.
    const QByteArrayList announce{"info_hash=" + kHash, "peer_id=" + kPeerId, "port=6881",
                                  "uploaded=0",         "downloaded=0",       "left=12345",
                                  "compact=1",          "numwant=80",         "event=started"};
    QTest::newRow("no query yet") << "/announce" << announce;
    // The passkey must survive and stay in front, with the announce parameters joined on by &
    // instead of a second question mark.
    QTest::newRow("query present") << "/announce?passkey=abc" << QByteArrayList{"passkey=abc"} + announce;
}

void TestTrackers::httpQuery()
{
    QFETCH(QString, path);
    QFETCH(QByteArrayList, expected);
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/announce", "d5:peers0:e");
    runTask(quickClient().announce(kInfoHash, 12345, kPeerId, server.url(path).toString()));
    QCOMPARE(server.requests().size(), 1);
    const QByteArray target = server.requests().first().target;
    QVERIFY(target.startsWith("/announce?"));
    QByteArrayList params;
    // Split first and decode after: an escaped & inside the binary hash or peer id would otherwise
    // be taken for a separator.
    for (const QByteArray &p : target.mid(target.indexOf('?') + 1).split('&'))
        params << QByteArray::fromPercentEncoding(p);
    QCOMPARE(params, expected);
    // Bytes that stand for no safe character stay escaped on the wire.
    QVERIFY(target.contains("info_hash=%12%AA"));
}

void TestTrackers::httpRedirects()
{
    FixtureServer server;
    QVERIFY(server.listen());
    const QByteArray answer = bencodeEncode(BDict{{"peers", compact({{"7f000001", 5}})}});
    server.get("/real", answer);
    kestro::test::Route hop;
    hop.path = "/old";
    // Hands the announce query on in a relative Location, so the client has to resolve it against
    // the address it asked.
    hop.handler = [](const FixtureRequest &r) {
        return FixtureResponse{302, {{"Location", "/real?" + r.target.mid(r.target.indexOf('?') + 1)}}, {}, -1, {}};
    };
    server.addRoute(hop);
    kestro::test::Route loop;
    loop.path = "/loop";
    // Redirects to itself for ever, so only the client's own limit ends the announce.
    loop.handler = [](const FixtureRequest &) { return FixtureResponse{307, {{"Location", "/loop"}}, {}, -1, {}}; };
    server.addRoute(loop);
    kestro::test::Route ftp;
    ftp.path = "/ftp";
    // Leads from HTTP to a scheme the client must not follow; the announce ends with no peers.
    ftp.handler = [](const FixtureRequest &) {
        return FixtureResponse{301, {{"Location", "ftp://127.0.0.1/x"}}, {}, -1, {}};
    };
    server.addRoute(ftp);

    const TrackerClient client = quickClient();
    QCOMPARE(runTask(client.announce(kInfoHash, 0, kPeerId, server.url("/old").toString())),
             QStringList{"127.0.0.1:5"});
    QCOMPARE(runTask(client.announce(kInfoHash, 0, kPeerId, server.url("/loop").toString())), QStringList{});
    // The first request plus one for each redirect followed; the answer to the last one is a
    // redirect too and is not followed.
    QCOMPARE(server.requestsFor("/loop").size(), TrackerClient::maxRedirects + 1);
    QCOMPARE(runTask(client.announce(kInfoHash, 0, kPeerId, server.url("/ftp").toString())), QStringList{});
}

void TestTrackers::httpTimeLimit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<TrackerFault>("fault");
    QTest::newRow("answer too late") << "slow" << TrackerFault::timedOut;
    QTest::newRow("accepts and never answers") << "mute" << TrackerFault::timedOut;
    QTest::newRow("nobody listens") << "closed" << TrackerFault::unreachable;
}

void TestTrackers::httpTimeLimit()
{
    QFETCH(QString, kind);
    QFETCH(TrackerFault, fault);
    FixtureServer server;
    QVERIFY(server.listen());
    // The answer itself is good but comes after 5000 ms, far beyond the 300 ms limit set below, so
    // any peers would mean that the limit did not hold.
    server.get("/slow", bencodeEncode(BDict{{"peers", compact({{"7f000001", 5}})}})).delayMs = 5000;
    // Takes the connection, reads nothing and never answers.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    // The closed case uses a port with no listener, so the connection is refused at once and the
    // fault is unreachable, not timedOut.
    const QString address = kind == "slow"
        ? server.url("/slow").toString()
        : QStringLiteral("http://127.0.0.1:%1/announce").arg(kind == "mute" ? mute.serverPort() : freeLocalPort());
    TrackerClient client = quickClient();
    client.timeouts.http = std::chrono::milliseconds(300);
    QElapsedTimer clock;
    clock.start();
    const AnnounceResult answer =
        runTask(client.announce(kInfoHash, 0, kPeerId, address, AnnounceEvent::Started, 0, 0));
    QVERIFY(answer.peers.isEmpty());
    QCOMPARE(answer.fault, fault);
    // Well above the 300 ms limit to allow for a busy machine, yet below the 5000 ms of the slow
    // route: passing means the client gave up and did not wait for the answer.
    QVERIFY(clock.elapsed() < 2000);
    // Whatever the request left behind is deleted by the event loop, not under its feet.
    QTest::qWait(50);
}

// %1 takes the port of a running server that has peers to give, so an empty result comes from the
// address or hash and not from a dead tracker.
void TestTrackers::unsupportedAddresses_data()
{
    QTest::addColumn<QString>("tracker");
    QTest::addColumn<QByteArray>("hash");
    // The scheme is matched as written, so capitals are turned down although the host and path are
    // good.
    QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:%1/announce" << kHash;
    QTest::newRow("websocket") << "wss://127.0.0.1:%1/announce" << kHash;
    QTest::newRow("short info-hash") << "http://127.0.0.1:%1/announce" << kHash.left(19);
}

void TestTrackers::unsupportedAddresses()
{
    QFETCH(QString, tracker);
    QFETCH(QByteArray, hash);
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/announce", bencodeEncode(BDict{{"peers", compact({{"7f000001", 5}})}}));
    // A short hash cannot become one: the client refuses the none it leaves.
    const InfoHash infoHash = InfoHash::fromBytes(hash).value_or(InfoHash());
    QCOMPARE(runTask(quickClient().announce(infoHash, 0, kPeerId, tracker.arg(server.port()))), QStringList{});
    // An empty peer list alone could also follow from a failed request; this shows that nothing
    // was sent at all.
    QCOMPARE(server.requests().size(), 0);
}

void TestTrackers::udpAnswers_data()
{
    QTest::addColumn<quint32>("connectAction");
    QTest::addColumn<qint64>("tidDelta");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("spoofed");
    QTest::addColumn<QStringList>("expected");
    const QByteArray one = compact({{"7f000001", 6881}});
    // 26 bytes are the 20-byte header and one 6-byte peer.
    QTest::newRow("one peer (26 bytes)") << 0u << qint64(0) << one << false << QStringList{"127.0.0.1:6881"};
    QTest::newRow("no peers (20 bytes)") << 0u << qint64(0) << QByteArray() << false << QStringList{};
    // The tail is 6 + 6 + 2 bytes: the first peer falls to its port 0, the last two bytes are no
    // whole entry, and the one between them remains.
    QTest::newRow("port 0 and short tail")
        << 0u << qint64(0) << compact({{"7f000002", 0}}) + one + "\x01\x02" << false << QStringList{"127.0.0.1:6881"};
    // Action 3 is the protocol's error reply. This row and the next two still carry a peer in the
    // tail, which would show up if the reply were accepted.
    QTest::newRow("connect refused (action 3)") << 3u << qint64(0) << one << false << QStringList{};
    QTest::newRow("wrong transaction id") << 0u << qint64(1) << one << false << QStringList{};
    QTest::newRow("reply from another port") << 0u << qint64(0) << one << true << QStringList{};
}

void TestTrackers::udpAnswers()
{
    QFETCH(quint32, connectAction);
    QFETCH(qint64, tidDelta);
    QFETCH(QByteArray, tail);
    QFETCH(bool, spoofed);
    QFETCH(QStringList, expected);
    FakeUdpTracker tracker;
    QVERIFY(tracker.bound);
    QUdpSocket other;
    // Bound to a port of its own in every row, but it answers only in the spoofed one.
    QVERIFY(other.bind(QHostAddress::LocalHost, 0));
    tracker.connectAction = connectAction;
    tracker.tidDelta = tidDelta;
    tracker.announceTail = tail;
    if (spoofed)
        tracker.replyFrom = &other;
    const QString address = QStringLiteral("udp://127.0.0.1:%1/announce").arg(tracker.port());
    QCOMPARE(runTask(quickClient().announce(kInfoHash, 7, kPeerId, address)), expected);
}

void TestTrackers::udpRequestLayoutAndDraws()
{
    FakeUdpTracker tracker;
    QVERIFY(tracker.bound);
    // Seeded before the announce, so that a mirror with the same seed foretells each draw. The
    // order and the bound are part of the check: connect id, announce id, then key, each below
    // 0x7fffffff. One more draw in the client would shift all that follow.
    TrackerClient::random().seed(1234);
    QRandomGenerator mirror(1234);
    const quint32 connectId = mirror.bounded(0x7fffffffU);
    const quint32 announceId = mirror.bounded(0x7fffffffU);
    const quint32 key = mirror.bounded(0x7fffffffU);

    // The number of bytes left needs more than 32 bits, so a field cut to four bytes would show.
    // The address has no path, which UDP trackers do not need.
    runTask(quickClient().announce(kInfoHash, 0x0102030405LL, kPeerId,
                                   QStringLiteral("udp://127.0.0.1:%1").arg(tracker.port())));
    QCOMPARE(tracker.requests.size(), 2);
    const QByteArray c = tracker.requests[0];
    // 16 bytes: the fixed protocol id, action 0 for connect, and the first id drawn.
    QCOMPARE(c.toHex(), (QByteArray::fromHex("0000041727101980") + be32(0) + be32(connectId)).toHex());
    const QByteArray a = tracker.requests[1];
    QCOMPARE(a.size(), 98);
    // The connection id that the fake tracker gave in its connect reply.
    QCOMPARE(a.left(8).toHex(), QByteArray("0102030405060708"));
    QCOMPARE(read32(a, 8), 1u);
    QCOMPARE(read32(a, 12), announceId);
    QCOMPARE(a.mid(16, 20), kHash);
    QCOMPARE(a.mid(36, 20), kPeerId);
    // Downloaded at 56, left at 64 and uploaded at 72, 8 bytes each; the short call reports 0 for
    // the first and last.
    QCOMPARE(a.mid(56, 8), QByteArray(8, '\0'));
    QCOMPARE(a.mid(64, 8).toHex(), QByteArray("0000000102030405"));
    QCOMPARE(a.mid(72, 8), QByteArray(8, '\0'));
    // Event 2 is started, the same default as over HTTP. The zero after it is the IP field, which
    // leaves the tracker to use the sender's address.
    QCOMPARE(read32(a, 80), 2u);
    QCOMPARE(read32(a, 84), 0u);
    QCOMPARE(read32(a, 88), key);
    QCOMPARE(read32(a, 92), 80u);
    // Port 6881 in network order, the last two of the 98 bytes.
    QCOMPARE(a.mid(96, 2).toHex(), QByteArray("1ae1"));
}

void TestTrackers::udpDefaultPort()
{
    // The address announced to names no port, so the tracker must sit on 80 itself. Systems often
    // keep low ports for privileged users, hence the skip.
    FakeUdpTracker tracker(80);
    if (!tracker.bound)
        QSKIP("cannot bind UDP port 80 on 127.0.0.1 here");
    tracker.announceTail = compact({{"7f000001", 1}});
    QCOMPARE(runTask(quickClient().announce(kInfoHash, 0, kPeerId, QStringLiteral("udp://127.0.0.1/announce"))),
             QStringList{"127.0.0.1:1"});
}

void TestTrackers::httpEventsAndIntervals_data()
{
    QTest::addColumn<AnnounceEvent>("event");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArrayList>("expectedParams"); // the event's and the counts' parameters, decoded
    QTest::addColumn<qint64>("interval");               // -1: none read back
    QTest::addColumn<qint64>("minInterval");
    // Key and value together, to be put last in each body: bencoded dictionaries keep their keys
    // sorted, and peers comes after interval and min interval.
    const QByteArray peers = "5:peers0:";
    QTest::newRow("started, both intervals")
        << AnnounceEvent::Started << "d8:intervali1800e12:min intervali900e" + peers + "e"
        << QByteArrayList{"uploaded=3", "downloaded=70000", "event=started"} << qint64(1800) << qint64(900);
    QTest::newRow("completed, interval only")
        << AnnounceEvent::Completed << "d8:intervali60e" + peers + "e"
        << QByteArrayList{"uploaded=3", "downloaded=70000", "event=completed"} << qint64(60) << qint64(-1);
    QTest::newRow("stopped, no interval")
        << AnnounceEvent::Stopped << "d" + peers + "e"
        << QByteArrayList{"uploaded=3", "downloaded=70000", "event=stopped"} << qint64(-1) << qint64(-1);
    // A regular announce names no event at all.
    QTest::newRow("regular announce") << AnnounceEvent::None << "d8:intervali120e" + peers + "e"
                                      << QByteArrayList{"uploaded=3", "downloaded=70000"} << qint64(120) << qint64(-1);
    // The interval is the byte string "1800" and the minimum is the integer 0; neither counts, so
    // both read back as absent.
    QTest::newRow("intervals of the wrong type or zero")
        << AnnounceEvent::None << "d8:interval4:180012:min intervali0e" + peers + "e"
        << QByteArrayList{"uploaded=3", "downloaded=70000"} << qint64(-1) << qint64(-1);
    // An absurd interval must not overflow the caller's timer.
    QTest::newRow("interval capped at a day")
        << AnnounceEvent::None << "d8:intervali99999999999e" + peers + "e"
        << QByteArrayList{"uploaded=3", "downloaded=70000"} << qint64(86400) << qint64(-1);
}

void TestTrackers::httpEventsAndIntervals()
{
    QFETCH(AnnounceEvent, event);
    QFETCH(QByteArray, body);
    QFETCH(QByteArrayList, expectedParams);
    QFETCH(qint64, interval);
    QFETCH(qint64, minInterval);
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/announce", body);
    const AnnounceResult result =
        runTask(quickClient().announce(kInfoHash, 5, kPeerId, server.url("/announce").toString(), event, 3, 70000));
    QVERIFY(result.answered);
    QCOMPARE(result.interval.value_or(-1), interval);
    QCOMPARE(result.minInterval.value_or(-1), minInterval);
    QCOMPARE(server.requests().size(), 1);
    const QByteArray target = server.requests().first().target;
    QByteArrayList params;
    // Only the parameters that vary with the event and the counts are kept; httpQuery checks the
    // full list. A regular announce must leave two here, with no empty event among them.
    for (const QByteArray &p : target.mid(target.indexOf('?') + 1).split('&'))
        if (p.startsWith("uploaded=") || p.startsWith("downloaded=") || p.startsWith("event="))
            params << QByteArray::fromPercentEncoding(p);
    QCOMPARE(params, expectedParams);
}

void TestTrackers::udpEventsAndInterval_data()
{
    QTest::addColumn<AnnounceEvent>("event");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<quint32>("interval");
    QTest::addColumn<qint64>("expectedInterval");
    // The protocol's event codes: 0 none, 1 completed, 2 started, 3 stopped.
    QTest::newRow("none") << AnnounceEvent::None << 0u << 1800u << qint64(1800);
    QTest::newRow("completed") << AnnounceEvent::Completed << 1u << 60u << qint64(60);
    QTest::newRow("started") << AnnounceEvent::Started << 2u << 1800u << qint64(1800);
    // An interval of 0 is treated as none given, as over HTTP.
    QTest::newRow("stopped, interval 0") << AnnounceEvent::Stopped << 3u << 0u << qint64(-1);
}

void TestTrackers::udpEventsAndInterval()
{
    QFETCH(AnnounceEvent, event);
    QFETCH(quint32, code);
    QFETCH(quint32, interval);
    QFETCH(qint64, expectedInterval);
    FakeUdpTracker tracker;
    QVERIFY(tracker.bound);
    tracker.interval = interval;
    tracker.announceTail = compact({{"7f000001", 7}});
    const QString address = QStringLiteral("udp://127.0.0.1:%1").arg(tracker.port());
    // Uploaded is passed before downloaded, while the packet has downloaded first. The two values
    // differ in every used byte, so a swap cannot go unseen.
    const AnnounceResult result =
        runTask(quickClient().announce(kInfoHash, 9, kPeerId, address, event, 0x0a0b, 0x01020304050607LL));
    QVERIFY(result.answered);
    QCOMPARE(result.peers, QStringList{"127.0.0.1:7"});
    QCOMPARE(result.interval.value_or(-1), expectedInterval);
    // The UDP reply has no field for a minimum interval.
    QVERIFY(!result.minInterval);
    QCOMPARE(tracker.requests.size(), 2);
    // Index 0 holds the connect request, so the announce is the second datagram.
    const QByteArray a = tracker.requests[1];
    QCOMPARE(a.mid(56, 8).toHex(), QByteArray("0001020304050607")); // downloaded
    QCOMPARE(a.mid(72, 8).toHex(), QByteArray("0000000000000a0b")); // uploaded
    QCOMPARE(read32(a, 80), code);
}

void TestTrackers::udpAnswerReadOnArrival()
{
    FakeUdpTracker tracker;
    QVERIFY(tracker.bound);
    tracker.announceTail = compact({{"7f000001", 7}});
    TrackerClient client = quickClient();
    // The limit is made so long that a client which read its answer only when the limit ran out
    // would take 30 s. Two round trips on the local host end far below the 5 s allowed.
    client.timeouts.udp = std::chrono::milliseconds(30000);
    QElapsedTimer clock;
    clock.start();
    const QString address = QStringLiteral("udp://127.0.0.1:%1").arg(tracker.port());
    QCOMPARE(runTask(client.announce(kInfoHash, 9, kPeerId, address)), QStringList{"127.0.0.1:7"});
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// Sockets and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestTrackers)
#include "tst_Trackers.moc"
