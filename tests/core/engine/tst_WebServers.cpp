// Servers of the real web that curl, wget and aria2c cope with: empty files,
// mirror pools, servers that trickle; and what the probe costs a server.
#include "core/engine/EngineErrors.h"
#include "core/engine/TransferRouter.h"
#include "core/texts/Localisation.h"
#include "tests/core/engine/TransferOutcome.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;

FixtureResponse redirectTo(const QString &path)
{
    FixtureResponse r;
    r.status = 302;
    r.headers = {{"Location", path.toLatin1()}};
    return r;
}

// The file at /f as the server of the named case serves it; returns its size.
qint64 serve(FixtureServer &server, const QString &kind)
{
    Route route;
    route.path = "/f";
    if (kind == "empty file") {
        route.body = QByteArray();
    } else if (kind == "empty answer where 1000 bytes were announced") {
        route.method = "*";
        route.handler = [](const FixtureRequest &req) {
            FixtureResponse r;
            r.raw = req.method == "HEAD" ? "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"
                                         : "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
            return r;
        };
        server.addRoute(route);
        return 1000;
    } else if (kind.startsWith("mirror pool")) {
        // /f sends each request on to the next node in turn; every node has
        // the same bytes under an ETag of its own. A node that goes away
        // answers no more, and the pool stops sending to it.
        const qint64 size = 3 * kMiB;
        const bool nodeDies = kind.endsWith("node goes away");
        auto turn = std::make_shared<int>(0);
        auto dead = std::make_shared<QSet<int>>();
        route.method = "*";
        route.handler = [turn, dead](const FixtureRequest &) {
            int node = 0;
            do
                node = (*turn)++ % 3 + 1;
            while (dead->contains(node));
            return redirectTo(QStringLiteral("/n%1").arg(node));
        };
        server.addRoute(route);
        for (int node = 1; node <= 3; ++node) {
            Route n;
            n.path = QStringLiteral("/n%1").arg(node);
            n.generatedSize = size;
            n.etag = "\"node" + QByteArray::number(node) + '"';
            n.throttleBytesPerSecond = 8 * kMiB;
            if (nodeDies && node == 1) {
                auto served = std::make_shared<int>(0);
                n.method = "*";
                n.handler = [=](const FixtureRequest &req) {
                    FixtureResponse r;
                    if (req.method == "GET" && ++*served > 1) {
                        dead->insert(1);
                        r.raw = "\r\n"; // no answer: the connection closes
                        return r;
                    }
                    r.status = req.rangeStart ? 206 : 200;
                    const qint64 from = req.rangeStart.value_or(0);
                    const qint64 to = req.rangeEnd.value_or(size - 1);
                    r.headers = {{"ETag", n.etag}, {"Accept-Ranges", "bytes"}};
                    if (req.rangeStart)
                        r.headers.append(
                            {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(size).toLatin1()});
                    r.generatedSize = req.method == "HEAD" ? 0 : to - from + 1;
                    if (req.method == "HEAD")
                        r.headers.append({"Content-Length", QByteArray::number(size)});
                    r.generator = [from](qint64 off, qint64 len) {
                        return FixtureServer::patternBytes(from + off, len);
                    };
                    return r;
                };
            }
            server.addRoute(n);
        }
        return size;
    } else if (kind == "a byte, then silence") {
        route.generatedSize = 3 * kMiB;
        route.stallAfterBytes = 1;
    } else if (kind.startsWith("a trickle")) {
        route.generatedSize = kind.endsWith("one stream") ? 100 * kKiB : 3 * kMiB;
        route.throttleBytesPerSecond = 40;
    }
    server.addRoute(route);
    return std::max<qint64>(route.generatedSize, route.body.size());
}

} // namespace

class TestWebServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }
    void webServer_data();
    void webServer();
    void probeCost_data();
    void probeCost();
};

void TestWebServers::webServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("connections");
    // "file", "fails", or the text key of the failure
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty file") << "empty file" << 4 << "file";
    QTest::newRow("empty answer where 1000 bytes were announced")
        << "empty answer where 1000 bytes were announced" << 4 << "fails";
    QTest::newRow("mirror pool") << "mirror pool" << 4 << "file";
    QTest::newRow("mirror pool, a node goes away") << "mirror pool, a node goes away" << 4 << "file";
    // Each try brings a little, never enough: the download ends, and says why.
    QTest::newRow("a byte, then silence") << "a byte, then silence" << 4 << "errServerTooSlow";
    QTest::newRow("a trickle") << "a trickle" << 4 << "errServerTooSlow";
    QTest::newRow("a trickle, one stream") << "a trickle, one stream" << 4 << "errServerTooSlow";
}

void TestWebServers::webServer()
{
    QFETCH(QString, kind);
    QFETCH(int, connections);
    QFETCH(QString, expected);

    FixtureServer server;
    QVERIFY(server.listen());
    const qint64 size = serve(server, kind);
    HttpDownloadEngine engine;
    EngineTimings timings;
    timings.retryDelayMs = [](int) { return 5; };
    timings.stallTimeoutMs = 300; // the stall window, and the floor's
    timings.workerStaggerMs = 30;
    engine.setTimings(timings);
    TransferRouter router(engine);

    QTemporaryDir root;
    const QString path = root.filePath("f.bin");
    QElapsedTimer clock;
    clock.start();
    // 7 tries of 300 ms each at most, where a try fails.
    const auto out = runToEnd(
        router.download(
            {.url = server.url("/f").toString(), .path = path, .taskId = "task_1", .connections = connections}),
        15000);
    QVERIFY2(out->done, "the download runs on");

    const QStringList left = QDir(root.path()).entryList(QDir::Files | QDir::Hidden);
    if (expected == "file") {
        QVERIFY2(!out->failed, qPrintable(out->error));
        QCOMPARE(left, QStringList{"f.bin"});
        const QByteArray got = readFile(path);
        QCOMPARE(got.size(), size);
        QVERIFY(got == FixtureServer::patternBytes(0, size));
        return;
    }
    QVERIFY(out->failed);
    if (expected != "fails")
        QCOMPARE(out->error, kestro::uiText(expected.toLatin1().constData()));
    QVERIFY(!QFile::exists(path));
    QVERIFY(clock.elapsed() < 10000);
}

void TestWebServers::probeCost_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("headSize"); // the HEAD tells the size
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("opened"); // at most so many connections opened to the server

    // HEAD, then the GET on the HEAD's connection.
    QTest::newRow("small file") << 100 * kKiB << true << 4 << 2 << 1;
    // HEAD, the range probe, the GET, all on one connection.
    QTest::newRow("small file, HEAD without size") << 100 * kKiB << false << 4 << 3 << 1;
    // HEAD, then four ranges (on at most four connections), the first on the HEAD's.
    QTest::newRow("ranged file") << 3 * kMiB << true << 4 << 5 << 4;
}

void TestWebServers::probeCost()
{
    QFETCH(qint64, size);
    QFETCH(bool, headSize);
    QFETCH(int, connections);
    QFETCH(int, requests);
    QFETCH(int, opened);

    FixtureServer server;
    QVERIFY(server.listen());
    if (!headSize) {
        Route head;
        head.method = "HEAD";
        head.path = "/f";
        head.handler = [](const FixtureRequest &) { return FixtureResponse{}; }; // "Content-Length: 0"
        server.addRoute(head);
    }
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    server.addRoute(route);
    HttpDownloadEngine engine;
    EngineTimings timings;
    timings.probeGetDelayMs = 100;
    engine.setTimings(timings);
    TransferRouter router(engine);

    QTemporaryDir root;
    const QString path = root.filePath("f.bin");
    const auto out = runToEnd(
        router.download(
            {.url = server.url("/f").toString(), .path = path, .taskId = "task_1", .connections = connections}),
        15000);
    QVERIFY(out->done);
    QVERIFY2(!out->failed, qPrintable(out->error));
    QVERIFY(readFile(path) == FixtureServer::patternBytes(0, size));

    QSet<int> ids;
    QStringList asked;
    for (const FixtureRequest &r : server.requests()) {
        ids.insert(r.connectionId);
        asked << QString::fromLatin1(r.method + ' ' + r.header("Range"));
    }
    const QList<FixtureRequest> log = server.requests();
    QVERIFY2(log.size() == requests, qPrintable(asked.join(", ")));
    QVERIFY2(int(ids.size()) <= opened, qPrintable(QString::number(ids.size())));
    QCOMPARE(log.first().method, QByteArray("HEAD"));
    const auto transfer = std::find_if(log.cbegin(), log.cend(), [](const FixtureRequest &r) {
        return r.method == "GET" && r.header("Range") != "bytes=0-0";
    });
    QVERIFY(transfer != log.cend());
    QCOMPARE(transfer->connectionId, log.first().connectionId);
}

QTEST_GUILESS_MAIN(TestWebServers)
#include "tst_WebServers.moc"
