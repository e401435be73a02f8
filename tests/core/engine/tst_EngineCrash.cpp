// A transfer killed with SIGKILL half-way resumes from its plan: the result is
// byte-identical and the bytes the plan records are not fetched again.
#include "core/engine/ChunkRange.h"
#include "tests/support/FixtureServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace kestro;
using namespace kestro::test;

// Runs a download in a child process, kills it once the server has sent half the body, then starts
// a second child with the same arguments to finish the file. Between the two runs the test reads
// the plan left beside the target and clears the server's log. What the second child asked for can
// then be held against what the first one had recorded.
class TestEngineCrash : public QObject {
    Q_OBJECT
private slots:
    void killedChildResumes();
};

void TestEngineCrash::killedChildResumes()
{
    const qint64 size = 16 * 1024 * 1024;
    FixtureServer server;
    QVERIFY(server.listen());
    Route route;
    route.path = "/big.bin";
    route.generatedSize = size;
    route.throttleBytesPerSecond = 1024 * 1024; // four connections: about 4 s in all
    server.addRoute(route);

    QTemporaryDir dir;
    const QString path = dir.filePath("big.bin");
    const QStringList args{server.url("/big.bin").toString(), path, "4"};

    QProcess first;
    first.start(ENGINE_DOWNLOAD_CHILD, args);
    QVERIFY(first.waitForStarted());
    QVERIFY(waitUntil([&] { return server.bodyBytesSent("/big.bin") >= size / 2; }, 10000));
    first.kill(); // SIGKILL: nothing of the child's runs after this
    QVERIFY(first.waitForFinished(5000));
    // CrashExit shows that the kill caught the child at work; one that had already finished would
    // report NormalExit and leave nothing to resume.
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    QFile planFile(path + ".download.meta");
    QVERIFY(planFile.open(QIODevice::ReadOnly));
    const auto plan = nlohmann::ordered_json::parse(planFile.readAll().toStdString());
    std::vector<ChunkRange> saved;
    qint64 savedBytes = 0;
    for (const auto &c : plan["chunks"]) {
        saved.push_back(ChunkRange::fromJson(c));
        savedBytes += saved.back().written;
    }
    // With nothing recorded, a second child that fetched everything again would still pass the
    // checks below.
    QVERIFY2(savedBytes > 0, "the plan records the bytes written before the kill");

    server.clearLog();
    QProcess second;
    second.start(ENGINE_DOWNLOAD_CHILD, args);
    QVERIFY(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(second.exitCode(), 0);

    QFile result(path);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(QCryptographicHash::hash(result.readAll(), QCryptographicHash::Sha256),
             QCryptographicHash::hash(FixtureServer::patternBytes(0, size), QCryptographicHash::Sha256));

    // Each range was asked for from its recorded byte on, never before it.
    qint64 fetchedAgain = 0;
    for (const FixtureRequest &r : server.requestsFor("/big.bin")) {
        // Leaves out requests without a range and the one-byte probe that ends at byte 0. An
        // open-ended range has no rangeEnd, so it compares unequal to 0 and is counted.
        if (r.method != "GET" || !r.rangeStart || r.rangeEnd == 0)
            continue;
        fetchedAgain += r.bodyBytesSent;
        const auto range = std::find_if(saved.begin(), saved.end(), [&](const ChunkRange &c) {
            return *r.rangeStart >= c.start && *r.rangeStart <= c.end;
        });
        QVERIFY(range != saved.end());
        QVERIFY2(*r.rangeStart >= range->start + range->written, qPrintable(QString::number(*r.rangeStart)));
    }
    // Exact in both directions: with 7 MiB recorded, 9 MiB must be sent. More means bytes fetched
    // twice.
    QCOMPARE(fetchedAgain, size - savedBytes);
}

QTEST_GUILESS_MAIN(TestEngineCrash)
#include "tst_EngineCrash.moc"
