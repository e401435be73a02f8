/*
 * Runs DhtLookup against small UDP nodes on the loopback address. A FakeNode stores each query it
 * gets and answers with what the test prepared, while Harness sets the bootstrap routers, creates
 * the lookup and collects the peers it reports. A test prepares the answers first, then calls
 * start(), and mostly drives later rounds by calling round() itself. Because answers arrive
 * through the event loop, it waits with waitUntil() for a visible effect before it checks
 * anything. The router list is static, so cleanup() puts the default one back after each test.
 */
#include "tests/support/FixtureServer.h"
#include "torrent/Bencode.h"
#include "torrent/DhtLookup.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>
#include <memory>

#include <qcoro/qcorotimer.h>

using namespace kestro;
using kestro::test::waitUntil;

Q_DECLARE_METATYPE(kestro::BValue)

namespace {

// The 20-byte hash being looked up. Node ids in the tests are derived from it, so that their
// distance is known in advance.
const QByteArray kTarget = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");

QByteArray port16(quint16 port)
{
    // Ports travel with the high byte first: 6881 is 0x1ae1 and gives the bytes 1a e1.
    QByteArray b(2, '\0');
    qToBigEndian(port, b.data());
    return b;
}

QByteArray peerEntry(const QByteArray &ipHex, quint16 port)
{
    // Four address bytes and two port bytes make 6 in all: "0a000001" stands for 10.0.0.1.
    return QByteArray::fromHex(ipHex) + port16(port);
}

// A node id at the given distance from the target (distance in the last 4 bytes).
QByteArray idAtDistance(quint32 distance)
{
    QByteArray id = kTarget;
    // Distance is the XOR of two ids, so applying it to the target gives an id that far away. The
    // top byte of the distance goes to byte 16 and the lowest to byte 19: distance 1 turns the
    // last byte 33 into 32.
    for (int i = 0; i < 4; ++i)
        id[16 + i] = char(uchar(id[16 + i]) ^ uchar(distance >> (24 - 8 * i)));
    return id;
}

QByteArray compactNode(const QByteArray &id, quint16 port)
{
    return id + QByteArray::fromHex("7f000001") + port16(port);
}

// A DHT node on 127.0.0.1 that answers each get_peers with what the test
// sets; the transaction id of the query is copied unless told otherwise.
class FakeNode : public QObject {
public:
    QUdpSocket socket;
    // The datagrams as received, in the same order as the decoded queries. This list also shares
    // the buffers that strings in those queries point into, so the two belong together.
    QList<QByteArray> raw;
    QList<BValue> queries;
    // A valid answer without a transaction id, which is added for each query as it comes in.
    BDict answer{{"y", "r"}, {"r", BDict{{"id", QByteArray(20, 'n')}}}};
    QByteArray rawAnswer; // sent as it is instead, when set
    bool copyTransaction = true;
    // A test may point this at another socket, so that the answer comes from a port that was not
    // asked. That socket has to live as long as the node answers.
    QUdpSocket *replyFrom = &socket;

    FakeNode()
    {
        // Port 0 lets the system pick a free one, so nodes do not clash; port() gives the number
        // chosen.
        socket.bind(QHostAddress::LocalHost, 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            // One readyRead may stand for several datagrams, so the socket is emptied each time.
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                raw << d.data();
                const BValue q = bencodeDecode(d.data());
                queries << q;
                // The transaction id goes into a copy, and the prepared answer stays free of it
                // for the next query.
                BDict reply = answer;
                reply.insert("t", copyTransaction ? q["t"].toByteArray() : QByteArray("zz"));
                // The reply is encoded only when there is no raw answer. Rows with a raw answer
                // leave r null, and encoding a null would throw.
                replyFrom->writeDatagram(rawAnswer.isEmpty() ? bencodeEncode(reply) : rawAnswer, d.senderAddress(),
                                         d.senderPort());
            }
        });
    }
    quint16 port() const { return socket.localPort(); }
    QString key() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    void setValues(const BList &values) { setR("values", values); }
    void setNodes(const QByteArray &nodes) { setR("nodes", nodes); }

private:
    void setR(const QString &k, BValue v)
    {
        // The inner dictionary is copied, changed and put back, so values and nodes can be set one
        // after the other. The answer must still have a dictionary under r when this is called.
        BDict r = answer.find(u"r")->dict();
        r.insert(k, std::move(v));
        answer.insert("r", r);
    }
};

struct Harness {
    QList<QStringList> reports;
    // Declared after the reports so that it is destroyed first: its callback writes into them.
    std::unique_ptr<DhtLookup> lookup;

    explicit Harness(const QList<DhtRouter> &routers)
    {
        // The routers are static state, set before the lookup exists. The callback below keeps a
        // pointer to this Harness, which must therefore not be moved or copied.
        DhtLookup::setBootstrapRouters(routers);
        lookup = std::make_unique<DhtLookup>(*InfoHash::fromBytes(kTarget),
                                             [this](const QStringList &peers) { reports << peers; });
        // Tests count queries between their own calls of round(), so rounds must not start by
        // themselves; closeWhileLookingUpRouters() sets a real interval instead.
        lookup->setRoundInterval(std::chrono::milliseconds(0));
    }
    void start() { lookup->start(); }
};

DhtRouter routerAt(const FakeNode &node)
{
    return {QStringLiteral("127.0.0.1"), node.port()};
}

} // namespace

class TestDht : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { DhtLookup::setBootstrapRouters(DhtLookup::defaultBootstrapRouters()); }
    void queryLayout();
    void defaultRouters();
    void closestNodesFirst();
    void roundSchedule();
    void nodeCap();
    void compareDistance_data();
    void compareDistance();
    void answers_data();
    void answers();
    void peerReportedOnce();
    void closeWhileLookingUpRouters();
};

void TestDht::queryLayout()
{
    const QByteArray id(20, 'i');
    // Keys are in sorted order at both levels. The literal breaks after the ff byte because the 1
    // that follows would otherwise be read as part of the hex escape.
    const QByteArray expected = "d1:ad2:id20:" + id + "9:info_hash20:" + kTarget
        + "e1:q9:get_peers1:t2:\x01\xff"
          "1:y1:qe";
    const QByteArray query = DhtLookup::getPeersQuery("\x01\xff", id, kTarget);
    // 53 bytes of fixed text, two ids of 20 and a transaction of 2 make 95.
    QCOMPARE(query.size(), 95);
    QCOMPARE(query, expected);

    // What a live lookup sends is exactly that, with its own id and a fresh transaction.
    FakeNode router;
    Harness h({routerAt(router)});
    h.start();
    QVERIFY(waitUntil([&] { return !router.raw.isEmpty(); }, 10000));
    // The transaction id cannot be known beforehand, so it is taken from the query received and
    // used to build the bytes that the whole datagram must equal.
    const QByteArray tid = router.queries.first()["t"].toByteArray();
    QCOMPARE(tid.size(), 2);
    QCOMPARE(router.raw.first(), DhtLookup::getPeersQuery(tid, h.lookup->nodeId(), kTarget));
}

void TestDht::defaultRouters()
{
    const QList<DhtRouter> routers = DhtLookup::defaultBootstrapRouters();
    QCOMPARE(routers.size(), 4);
    QList<quint16> ports;
    for (const DhtRouter &r : routers)
        ports << r.port;
    QCOMPARE(ports, (QList<quint16>{6881, 6881, 6881, 25401}));
}

void TestDht::closestNodesFirst()
{
    FakeNode router;
    std::vector<std::unique_ptr<FakeNode>> nodes;
    QByteArray compact;
    // Learned out of order: node i is at distance 10 - i.
    for (int i = 0; i < 10; ++i) {
        // Node 0 ends up farthest, at distance 10, and node 9 closest, at distance 1.
        nodes.push_back(std::make_unique<FakeNode>());
        compact += compactNode(idAtDistance(quint32(10 - i)), nodes.back()->port());
    }
    router.setNodes(compact);
    auto extra = std::make_unique<FakeNode>();
    nodes[9]->setNodes(compactNode(idAtDistance(100), extra->port())); // the closest one knows one more

    Harness h({routerAt(router)});
    h.start();
    // The router and the ten nodes it told of. Waiting for them makes sure that the next round has
    // all ten to choose from.
    QVERIFY(waitUntil([&] { return h.lookup->nodeKeys().size() == 11; }, 10000));
    h.lookup->round();
    QVERIFY(waitUntil([&] { return h.lookup->nodeKeys().size() == 12; }, 10000));
    // One round asks the 8 closest, at distances 1 to 8, which are nodes 2 to 9. Nodes 0 and 1 are
    // left for the next round.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(nodes[size_t(i)]->queries.size(), i >= 2 ? 1 : 0);
    h.lookup->round();
    QVERIFY(waitUntil(
        [&] { return !extra->queries.isEmpty() && !nodes[0]->queries.isEmpty() && !nodes[1]->queries.isEmpty(); },
        10000));
    // The second round takes what is left, at distances 9, 10 and 100. The router was asked once
    // at the start and is not asked again.
    QCOMPARE(h.lookup->queriedCount(), 1 + 10 + 1);
    QCOMPARE(router.queries.size(), 1);
}

void TestDht::roundSchedule()
{
    Harness h({});
    for (int i = 0; i < 200; ++i)
        h.lookup->addNode(QHostAddress::LocalHost, quint16(30000 + i), idAtDistance(quint32(i + 1)));
    // The count depends on queries sent, not on answers, so the 200 ports need nobody listening.
    h.start(); // round 1
    QList<qsizetype> counts{h.lookup->queriedCount()};
    for (int round = 2; round <= 12; ++round) {
        h.lookup->round();
        counts << h.lookup->queriedCount();
    }
    // Rounds 1 to 9 ask 8 nodes each, which makes 72. Rounds 10 and 11 ask nobody, and round 12
    // asks 8 more.
    QCOMPARE(counts, (QList<qsizetype>{8, 16, 24, 32, 40, 48, 56, 64, 72, 72, 72, 80}));
}

void TestDht::nodeCap()
{
    Harness h({});
    h.lookup->addNode(QHostAddress::LocalHost, 1, {}); // routers: no id
    h.lookup->addNode(QHostAddress::LocalHost, 2, {});
    // Farthest first, so that insertion order is not distance order.
    for (int i = 449; i >= 0; --i)
        h.lookup->addNode(QHostAddress::LocalHost, quint16(10000 + i), idAtDistance(quint32(i + 1)));
    h.start();
    const QStringList kept = h.lookup->nodeKeys();
    // 452 nodes were added and 400 stay: the two without an id and the 50 farthest are dropped.
    // What is left is sorted by distance, from port 10000 at distance 1 to port 10399 at distance
    // 400.
    QCOMPARE(kept.size(), DhtLookup::maxNodes);
    QVERIFY(!kept.contains("127.0.0.1:1") && !kept.contains("127.0.0.1:2"));
    QCOMPARE(kept.first(), QStringLiteral("127.0.0.1:10000"));
    QCOMPARE(kept.last(), QStringLiteral("127.0.0.1:10399"));
}

void TestDht::compareDistance_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("closer first") << idAtDistance(1) << idAtDistance(2) << -1;
    // The two ids differ from the target in different bytes, and the earlier byte decides: 01 in
    // byte 16 outweighs ff in byte 19.
    QTest::newRow("farther after") << idAtDistance(0x01000000) << idAtDistance(0xff) << 1;
    QTest::newRow("equal") << idAtDistance(5) << idAtDistance(5) << 0;
    // An empty id marks a router and sorts after a node that has one, even where all four of the
    // last bytes differ.
    QTest::newRow("router after node") << QByteArray() << idAtDistance(0xffffffff) << 1;
    QTest::newRow("node before router") << idAtDistance(0xffffffff) << QByteArray() << -1;
    QTest::newRow("two routers") << QByteArray() << QByteArray() << 0;
    // The first byte weighs most: XOR, not numeric closeness.
    QTest::newRow("first byte decides") << QByteArray::fromHex("80") + kTarget.mid(1)
                                        << QByteArray::fromHex("7f") + kTarget.mid(1) << 1;
}

void TestDht::compareDistance()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, expected);
    DhtLookup lookup(*InfoHash::fromBytes(kTarget), {});
    QCOMPARE(lookup.compareDistance(a, b), expected);
}

void TestDht::answers_data()
{
    QTest::addColumn<QByteArray>("raw"); // sent as it is when set
    QTest::addColumn<BValue>("r");       // else the `r` of the answer
    QTest::addColumn<QString>("y");
    QTest::addColumn<bool>("copyTransaction");
    QTest::addColumn<bool>("spoofed");
    QTest::addColumn<QList<QStringList>>("reports");
    QTest::addColumn<int>("newNodes");
    // In order: a good entry, one of 5 bytes, one with port 0, a repeat of the first, one with a
    // byte too many, and a number. The first and the fifth give a peer, the fifth by its first 6
    // bytes.
    const BList values{peerEntry("0a000001", 6881), peerEntry("0a000002", 5).left(5), peerEntry("0a000003", 0),
                       peerEntry("0a000001", 6881), peerEntry("0a000004", 7) + "x",   12};
    // Two whole nodes of 26 bytes; the 4 bytes after them do not make a third and are passed over.
    const QByteArray twoNodes = compactNode(idAtDistance(1), 40001) + compactNode(idAtDistance(2), 40002) + "tail";
    const QList<QStringList> found{{"10.0.0.1:6881", "10.0.0.4:7"}};
    QTest::newRow("values") << QByteArray() << BValue(BDict{{"values", values}}) << "r" << true << false << found << 0;
    QTest::newRow("52 bytes of nodes") << QByteArray() << BValue(BDict{{"nodes", twoNodes}}) << "r" << true << false
                                       << QList<QStringList>{} << 2;
    QTest::newRow("node with port 0") << QByteArray() << BValue(BDict{{"nodes", compactNode(idAtDistance(3), 0)}})
                                      << "r" << true << false << QList<QStringList>{} << 0;
    QTest::newRow("error message") << QByteArray() << BValue(BDict{{"values", values}}) << "e" << true << false
                                   << QList<QStringList>{} << 0;
    QTest::newRow("r not a dictionary") << QByteArray() << BValue("x") << "r" << true << false << QList<QStringList>{}
                                        << 0;
    QTest::newRow("unknown transaction") << QByteArray() << BValue(BDict{{"values", values}}) << "r" << false << false
                                         << QList<QStringList>{} << 0;
    QTest::newRow("from another port") << QByteArray() << BValue(BDict{{"values", values}}) << "r" << true << true
                                       << QList<QStringList>{} << 0;
    QTest::newRow("not bencode") << QByteArray("garbage") << BValue() << "r" << true << false << QList<QStringList>{}
                                 << 0;
    QTest::newRow("deeply nested") << QByteArray(5000, 'l') << BValue() << "r" << true << false << QList<QStringList>{}
                                   << 0;
}

void TestDht::answers()
{
    QFETCH(QByteArray, raw);
    QFETCH(BValue, r);
    QFETCH(QString, y);
    QFETCH(bool, copyTransaction);
    QFETCH(bool, spoofed);
    QFETCH(QList<QStringList>, reports);
    QFETCH(int, newNodes);
    FakeNode router;
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::LocalHost, 0));
    // This replaces the default answer completely, id included, so the rows also show that an
    // answer without an id is used.
    router.answer = BDict{{"y", y}, {"r", r}};
    router.rawAnswer = raw;
    router.copyTransaction = copyTransaction;
    if (spoofed)
        router.replyFrom = &other;
    Harness h({routerAt(router)});
    h.start();
    QVERIFY(waitUntil([&] { return !router.queries.isEmpty(); }, 10000));
    // Many rows expect that nothing happens, which leaves no condition to wait for, so a short
    // fixed time is given instead.
    QTest::qWait(50); // the answer travels back
    QCOMPARE(h.reports, reports);
    // The router is itself a known node, hence the 1.
    QCOMPARE(h.lookup->nodeKeys().size(), 1 + newNodes);
}

void TestDht::peerReportedOnce()
{
    FakeNode router, node;
    router.setValues({peerEntry("0a000001", 1)});
    // The router also lists its own address, under an id at distance 2, to see whether it would be
    // taken for a new node.
    router.setNodes(compactNode(idAtDistance(1), node.port()) + compactNode(idAtDistance(2), router.port()));
    node.setValues({peerEntry("0a000001", 1), peerEntry("0a000002", 2)});
    Harness h({routerAt(router)});
    h.start();
    QVERIFY(waitUntil([&] { return h.reports.size() == 1; }, 10000));
    h.lookup->round();
    QVERIFY(waitUntil([&] { return h.reports.size() == 2; }, 10000));
    // The node repeated the first peer, but the second report holds just the new one.
    QCOMPARE(h.reports, (QList<QStringList>{{"10.0.0.1:1"}, {"10.0.0.2:2"}}));
    // A known node (the router itself) is not learned again, so not asked twice.
    QCOMPARE(router.queries.size(), 1);

    // Answers that bring only known peers do not call back.
    FakeNode again;
    again.setValues({peerEntry("0a000001", 1)});
    h.lookup->addNode(QHostAddress::LocalHost, again.port(), idAtDistance(3));
    h.lookup->round();
    QVERIFY(waitUntil([&] { return !again.queries.isEmpty(); }, 10000));
    QTest::qWait(50);
    QCOMPARE(h.reports.size(), 2);
}

void TestDht::closeWhileLookingUpRouters()
{
    FakeNode router;
    Harness h({{QStringLiteral("slow.example"), router.port()}});
    bool lookupDone = false;
    // The lambda refers to a local variable and its coroutine is still waiting when close() is
    // called. The test therefore waits for the flag before it returns.
    h.lookup->setHostLookup([&](QString, std::chrono::milliseconds) -> QCoro::Task<QList<QHostAddress>> {
        QTimer timer;
        timer.start(100);
        co_await timer;
        lookupDone = true;
        co_return QList<QHostAddress>{QHostAddress::LocalHost};
    });
    // With a real interval, rounds would start by themselves in the waits below if close() did not
    // stop them.
    h.lookup->setRoundInterval(std::chrono::milliseconds(20));
    h.start();
    // The socket is bound by start() at once, while the router's name is still being looked up.
    QVERIFY(h.lookup->localPort() != 0);
    h.lookup->close();
    QCOMPARE(h.lookup->localPort(), 0);
    QVERIFY(waitUntil([&] { return lookupDone; }, 10000));
    // Five intervals after the name was found, which is time enough for a late query to show up at
    // the router.
    QTest::qWait(100);
    QVERIFY(!h.lookup->isRunning());
    QCOMPARE(router.queries.size(), 0);
    h.lookup->close(); // again: harmless
}

QTEST_GUILESS_MAIN(TestDht)
#include "tst_Dht.moc"
