// The HTTP transfer end to end against the fixture server on 127.0.0.1.
#include "core/base/AsyncDisk.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/TransferRouter.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "tests/core/engine/TransferOutcome.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LoopDiskCalls.h"
#include "tests/support/TestFiles.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/resource.h>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

std::shared_ptr<Outcome> start(TransferHandle transfer)
{
    auto out = std::make_shared<Outcome>();
    out->controls = transfer.controls();
    collect(std::move(transfer), out);
    return out;
}

// Requests for whole ranges (not the probe's single byte).
QList<FixtureRequest> rangedRequests(const FixtureServer &server, const QString &path)
{
    QList<FixtureRequest> out;
    for (const FixtureRequest &r : server.requestsFor(path)) {
        if (r.method == "GET" && r.rangeEnd && !(r.rangeStart == 0 && r.rangeEnd == 0))
            out.append(r);
    }
    return out;
}

// The bytes a saved plan counts as written: 0 while there is none (or a torn one).
qint64 savedWritten(const QString &metaPath)
{
    const auto plan = nlohmann::json::parse(readFile(metaPath).toStdString(), nullptr, false);
    qint64 written = 0;
    if (plan.is_object() && plan.contains("chunks"))
        for (const auto &c : plan["chunks"])
            written += c.value("written", qint64(0));
    return written;
}

// Serves a generated body with ranges; the range starting at failStart first
// answers `failStatus` failures times.
std::function<FixtureResponse(const FixtureRequest &)> rangeServer(qint64 size, qint64 failStart, int failures,
                                                                   int failStatus = 503)
{
    auto left = std::make_shared<int>(failures);
    return [=](const FixtureRequest &req) {
        FixtureResponse r;
        const qint64 from = req.rangeStart.value_or(0);
        const qint64 to = std::min(req.rangeEnd.value_or(size - 1), size - 1);
        if (from == failStart && *left > 0) {
            --*left;
            r.status = failStatus;
            return r;
        }
        r.status = req.rangeStart ? 206 : 200;
        if (req.rangeStart)
            r.headers.append(
                {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(size).toLatin1()});
        r.generatedSize = to - from + 1;
        r.generator = [from](qint64 off, qint64 len) { return FixtureServer::patternBytes(from + off, len); };
        return r;
    };
}

// Stands in for the HLS downloader: records what reaches it.
class FakeHls : public HlsHandler {
public:
    QStringList calls;
    TransferHandle download(DownloadRequest request) override
    {
        calls << QStringList{"download", request.taskId, request.url, request.path, request.cookie, request.referer}
                     .join('|');
        return TransferHandle(finished(request.path), std::make_shared<Controls>(calls, request.taskId));
    }

private:
    class Controls : public TransferControls {
    public:
        Controls(QStringList &calls, QString taskId) : m_calls(calls), m_taskId(std::move(taskId)) { }
        void pause() override { m_calls << "pause|" + m_taskId; }
        void resume() override { m_calls << "resume|" + m_taskId; }
        void cancel() override { m_calls << "cancel|" + m_taskId; }

    private:
        QStringList &m_calls;
        QString m_taskId;
    };
    static QCoro::AsyncGenerator<DownloadProgress> finished(QString path) { co_yield finalProgress(10, path); }
};

} // namespace

class TestHttpEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roadBySize_data();
    void roadBySize();
    void bothProbesFail();
    void rangeAnsweredWhole();
    void rangeStatusRetries_data();
    void rangeStatusRetries();
    void cutShortRangeResumesFromByteReached_data();
    void cutShortRangeResumesFromByteReached();
    void misplacedContentRangeIsRetried();
    void pauseHoldsWithoutTimingOut();
    void cancelDuringPause();
    void cancelBeforeStart();
    void spentHandleLeavesTheNextStartAlone();
    void connectionsClamped_data();
    void connectionsClamped();
    void maxChunkSize_data();
    void maxChunkSize();
    void maxChunkWithoutSizeFails();
    void knownSizeSmallerThanFile();
    void resumesFromSavedPlan();
    void finalNameNeverReplaces_data();
    void finalNameNeverReplaces();
    void serverNamesTheFile();
    void singleStreamAnswers_data();
    void singleStreamAnswers();
    void refusedAddresses_data();
    void refusedAddresses();
    void redirects_data();
    void redirects();
    void hlsAddressesGoToTheHandler();
    void laggingRangeIsSplit_data();
    void laggingRangeIsSplit();
    void idleConnectionsShareTheLastRange();
    void tailRangesAreNotSplitForNothing();
    void connectionsCarryTheNextRanges();
    void requestsPerRange_data();
    void requestsPerRange();
    void splitPlanResumes();
    void slowConnectionHandsBack();
    void fileChanged_data();
    void fileChanged();
    void wrongTotalFails();
    void cappedAnswersOnOneStream_data();
    void cappedAnswersOnOneStream();
    void controlCharactersInServerName();
    void retryAfter_data();
    void retryAfter();
    void serverLimits_data();
    void serverLimits();
    void sizeOnlyFromSuccess_data();
    void sizeOnlyFromSuccess();
    void fullDisk();

private:
    // `request` brings what else is asked (cookie, referer, chunk size).
    std::shared_ptr<Outcome> download(const QString &path, const QString &name, int connections,
                                      std::optional<qint64> knownSize = {}, DownloadRequest request = {});
    bool finish(const std::shared_ptr<Outcome> &out, int timeoutMs = 15000);
    void expectWellFormed(const Outcome &out);
    // Rates measured over 400 ms every 50 ms, a stall time-out of 10 s: the
    // lagging-range cases take a second or two.
    void useQuickRates();

    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<HttpDownloadEngine> m_engine;
    std::unique_ptr<TransferRouter> m_router;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_taskNumber = 0;
    QHash<QString, QString> m_taskOfFile;
};

void TestHttpEngine::initTestCase()
{
    setCurrentLang(AppLang::en);
}

void TestHttpEngine::init()
{
    // Qt's complaint about a reply that failed twice: one of ours aborted after it had failed.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Internal problem")));
    m_taskNumber = 0;
    m_taskOfFile.clear();
    m_server = std::make_unique<FixtureServer>();
    QVERIFY(m_server->listen());
    m_engine = std::make_unique<HttpDownloadEngine>();
    EngineTimings timings;
    timings.retryDelayMs = [](int) { return 5; };
    timings.stallTimeoutMs = 3000;
    m_engine->setTimings(timings);
    m_router = std::make_unique<TransferRouter>(*m_engine);
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestHttpEngine::cleanup()
{
    m_router.reset();
    m_engine.reset();
    m_server.reset();
    m_dir.reset();
}

std::shared_ptr<Outcome> TestHttpEngine::download(const QString &path, const QString &name, int connections,
                                                  std::optional<qint64> knownSize, DownloadRequest request)
{
    // A download to a file this test downloaded to before is that task again,
    // as a resumed task is: its saved plan is its own.
    QString &taskId = m_taskOfFile[name];
    if (taskId.isEmpty())
        taskId = QStringLiteral("task_%1").arg(++m_taskNumber);
    request.url = m_server->url(path).toString();
    request.path = m_dir->filePath(name);
    request.taskId = taskId;
    request.connections = connections;
    request.knownSize = knownSize;
    return start(m_router->download(std::move(request)));
}

bool TestHttpEngine::finish(const std::shared_ptr<Outcome> &out, int timeoutMs)
{
    return waitUntil([&] { return out->done; }, timeoutMs);
}

void TestHttpEngine::useQuickRates()
{
    EngineTimings t = m_engine->timings();
    t.tickMs = 50;
    t.rateWindowMs = 400;
    t.stallTimeoutMs = 10000;
    m_engine->setTimings(t);
}

// Every event but the last stays below 100; only the last has the path.
void TestHttpEngine::expectWellFormed(const Outcome &out)
{
    for (qsizetype i = 0; i < out.events.size(); ++i) {
        const bool last = i == out.events.size() - 1 && !out.failed;
        const DownloadProgress &p = out.events[i];
        // The numbers beside the texts are the ones the texts show.
        QCOMPARE(p.sizeText, formatSize(p.sizeBytes()));
        QCOMPARE(p.speedText, speedText(p.bytesPerSecond));
        QVERIFY(p.bytesTotal <= 0 || p.bytesDone <= p.bytesTotal);
        if (last && p.isLast()) {
            QCOMPARE(p.percent, 100.0);
            QVERIFY(p.speedText.isEmpty() && p.etaText.isEmpty());
            QCOMPARE(p.bytesDone, p.bytesTotal);
            if (QFileInfo::exists(*p.filePath))
                QCOMPARE(p.bytesDone, QFileInfo(*p.filePath).size());
        } else {
            QCOMPARE(p.etaText, p.secondsLeft ? formatEta(*p.secondsLeft) : QStringLiteral("~"));
            QVERIFY2(p.percent <= 99.0, qPrintable(QString::number(p.percent)));
            QVERIFY(!p.isLast());
        }
    }
}

namespace {

// A plan the loop's thread removed since the `from`th removal, or empty: the
// kernel's workers remove plans, as a removal waits for the file system's
// journal (14-64 ms with other downloads writing).
QString planRemovedOnTheLoop(size_t from)
{
    if (!AsyncDisk::shared().usesRing())
        return {}; // plain calls are made here
    for (size_t i = from; i < test::loopRemovals().size(); ++i)
        if (QString::fromStdString(test::loopRemovals()[i]).endsWith(QLatin1String(".meta")))
            return QString::fromStdString(test::loopRemovals()[i]);
    return {};
}

} // namespace

void TestHttpEngine::roadBySize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("ranges"); // 0: one stream
    QTest::newRow("just below 2 MiB: one stream") << 2 * kMiB - 1 << 0;
    QTest::newRow("2 MiB: eight ranges") << 2 * kMiB << 8;
}

void TestHttpEngine::roadBySize()
{
    QFETCH(qint64, size);
    QFETCH(int, ranges);
    Route route;
    route.path = "/f.bin";
    route.generatedSize = size;
    m_server->addRoute(route);

    const size_t removals = test::loopRemovals().size();
    auto out = download("/f.bin", "f.bin", 8);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    expectWellFormed(*out);
    QCOMPARE(*out->events.last().filePath, m_dir->filePath("f.bin"));
    QCOMPARE(readFile(m_dir->filePath("f.bin")), FixtureServer::patternBytes(0, size));
    QVERIFY(!QFile::exists(m_dir->filePath("f.bin.download")));
    QVERIFY(!QFile::exists(m_dir->filePath("f.bin.download.meta")));
    QCOMPARE(planRemovedOnTheLoop(removals), QString());

    const auto requests = rangedRequests(*m_server, "/f.bin");
    QCOMPARE(int(requests.size()), ranges);
    for (const FixtureRequest &r : requests)
        QCOMPARE(*r.rangeEnd - *r.rangeStart + 1, size / ranges);
    if (ranges) {
        QCOMPARE(out->events.last().chunkPercents->size(), ranges);
    } else {
        QVERIFY(!out->events.last().chunkPercents);
    }
}

void TestHttpEngine::bothProbesFail()
{
    Route route;
    route.path = "/nolength";
    route.generatedSize = 3 * kMiB;
    route.sendContentLength = false;
    route.acceptRanges = false;
    route.throttleBytesPerSecond = 8 * kMiB;
    m_server->addRoute(route);

    auto out = download("/nolength", "n.bin", 8);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    expectWellFormed(*out);
    QVERIFY(out->events.size() > 2);
    for (qsizetype i = 0; i + 1 < out->events.size(); ++i) {
        QCOMPARE(out->events[i].percent, 0.0);
        QCOMPARE(out->events[i].etaText, QString("~"));
    }
    QCOMPARE(readFile(m_dir->filePath("n.bin")), FixtureServer::patternBytes(0, 3 * kMiB));
    QVERIFY(rangedRequests(*m_server, "/nolength").isEmpty());
}

void TestHttpEngine::rangeAnsweredWhole()
{
    // Known length, but ranges ignored: every ranged GET gets the whole body with 200.
    const qint64 size = 3 * kMiB;
    Route route;
    route.path = "/whole";
    route.generatedSize = size;
    route.acceptRanges = false;
    route.throttleBytesPerSecond = 4 * kMiB;
    m_server->addRoute(route);

    const size_t removals = test::loopRemovals().size();
    auto out = download("/whole", "w.bin", 4);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("w.bin")), FixtureServer::patternBytes(0, size));
    QVERIFY(!QFile::exists(m_dir->filePath("w.bin.download.meta")));
    QCOMPARE(planRemovedOnTheLoop(removals), QString()); // the plan given up for one stream too

    const auto ranged = rangedRequests(*m_server, "/whole");
    QVERIFY(!ranged.isEmpty());
    for (const FixtureRequest &r : ranged) {
        QCOMPARE(r.status, 200);
        QVERIFY2(r.bodyBytesSent < size / 4, "a whole answer to a range is dropped, not read");
    }
}

void TestHttpEngine::rangeStatusRetries_data()
{
    QTest::addColumn<int>("failures");
    QTest::newRow("six 503s, then 206") << 6;
    QTest::newRow("seven 503s") << 7;
}

void TestHttpEngine::rangeStatusRetries()
{
    QFETCH(int, failures);
    const qint64 size = 4 * kMiB;
    Route route;
    route.path = "/busy";
    route.handler = rangeServer(size, kMiB, failures);
    m_server->addRoute(route);

    auto out = download("/busy", "b.bin", 4, size);
    QVERIFY(finish(out));
    int tries = 0;
    for (const FixtureRequest &r : m_server->requestsFor("/busy"))
        tries += r.rangeStart == kMiB;
    QCOMPARE(tries, std::min(failures + 1, 7));
    if (failures < 7) {
        QVERIFY2(!out->failed, qPrintable(out->error));
        QCOMPARE(readFile(m_dir->filePath("b.bin")), FixtureServer::patternBytes(0, size));
        return;
    }

    QVERIFY(out->failed);
    QCOMPARE(out->error, fillPlaceholder(kestro::uiText("errServerReturnedFmt"), u"{n}", "503"));
    // The other ranges were fetched and are recorded; a new start fetches only the missing one.
    const auto plan = nlohmann::json::parse(readFile(m_dir->filePath("b.bin.download.meta")).toStdString());
    QCOMPARE(plan["chunks"][0]["written"].get<qint64>(), kMiB);
    QCOMPARE(plan["chunks"][1]["written"].get<qint64>(), 0);
    QCOMPARE(plan["chunks"][3]["written"].get<qint64>(), kMiB);

    m_server->clearLog();
    auto again = download("/busy", "b.bin", 4, size);
    QVERIFY(finish(again));
    QVERIFY2(!again->failed, qPrintable(again->error));
    const auto ranged = rangedRequests(*m_server, "/busy");
    QCOMPARE(ranged.size(), 1);
    QCOMPARE(*ranged[0].rangeStart, kMiB);
    QCOMPARE(readFile(m_dir->filePath("b.bin")), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::cutShortRangeResumesFromByteReached_data()
{
    QTest::addColumn<bool>("stall"); // else a reset
    QTest::newRow("connection reset") << false;
    QTest::newRow("server stops sending") << true;
}

void TestHttpEngine::cutShortRangeResumesFromByteReached()
{
    QFETCH(bool, stall);
    const qint64 size = 3 * kMiB;
    const qint64 cut = 700000;
    Route route;
    route.path = "/flaky";
    route.generatedSize = size;
    route.throttleBytesPerSecond = 4 * kMiB; // the client has read what came before the cut
    if (stall) {
        route.stallAfterBytes = cut;
        route.stallTimes = 1;
        EngineTimings t = m_engine->timings();
        t.stallTimeoutMs = 300;
        m_engine->setTimings(t);
    } else {
        route.resetAfterBytes = cut;
        route.resetTimes = 1;
    }
    m_server->addRoute(route);

    auto out = download("/flaky", "c.bin", 1, size);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("c.bin")), FixtureServer::patternBytes(0, size));
    const auto ranged = rangedRequests(*m_server, "/flaky");
    QCOMPARE(ranged.size(), 2);
    QCOMPARE(*ranged[0].rangeStart, 0);
    QVERIFY2(*ranged[1].rangeStart > 0 && *ranged[1].rangeStart <= cut,
             qPrintable(QString::number(*ranged[1].rangeStart)));
}

void TestHttpEngine::misplacedContentRangeIsRetried()
{
    // The first answer for the second range claims (and sends) bytes from 0.
    const qint64 size = 4 * kMiB;
    auto served = rangeServer(size, -1, 0);
    auto fooled = std::make_shared<bool>(false);
    Route route;
    route.path = "/shifted";
    route.handler = [=](const FixtureRequest &req) {
        if (req.rangeStart == 2 * kMiB && !*fooled) {
            *fooled = true;
            FixtureRequest from0 = req;
            from0.rangeStart = 0;
            return served(from0);
        }
        return served(req);
    };
    m_server->addRoute(route);

    auto out = download("/shifted", "s.bin", 2, size);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QVERIFY(*fooled);
    QCOMPARE(readFile(m_dir->filePath("s.bin")), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::pauseHoldsWithoutTimingOut()
{
    const qint64 size = 3 * kMiB;
    Route route;
    route.path = "/slow";
    route.generatedSize = size;
    route.throttleBytesPerSecond = 2 * kMiB;
    m_server->addRoute(route);
    EngineTimings t = m_engine->timings();
    t.stallTimeoutMs = 300;
    m_engine->setTimings(t);

    auto out = download("/slow", "p.bin", 1, size);
    QVERIFY(waitUntil([&] { return !out->events.isEmpty() && out->events.last().percent > 5; }));
    out->controls->pause();
    QTest::qWait(300); // the writer stops at its next block
    const double held = out->events.last().percent;
    QTest::qWait(2000); // well past the stall limit, and over six ticks without a byte
    QCOMPARE(out->events.last().percent, held);
    QVERIFY(out->events.last().speedText.isEmpty());
    QCOMPARE(out->events.last().etaText, QString("~"));
    out->controls->resume();
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(rangedRequests(*m_server, "/slow").size(), 1); // the held connection was never dropped
    QCOMPARE(readFile(m_dir->filePath("p.bin")), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::cancelDuringPause()
{
    Route route;
    route.path = "/slow";
    route.generatedSize = 4 * kMiB;
    route.throttleBytesPerSecond = kMiB;
    m_server->addRoute(route);

    auto out = download("/slow", "x.bin", 2, 4 * kMiB);
    QVERIFY(waitUntil([&] { return !out->events.isEmpty() && out->events.last().percent > 0; }));
    out->controls->pause();
    QTest::qWait(1200); // the plan is still saved while paused
    QElapsedTimer clock;
    clock.start();
    out->controls->cancel();
    QVERIFY(finish(out, 5000));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!out->failed);
    QVERIFY(out->events.isEmpty() || !out->events.last().isLast());
    // Kept for a later start to resume from.
    QVERIFY(QFile::exists(m_dir->filePath("x.bin.download")));
    QVERIFY(QFile::exists(m_dir->filePath("x.bin.download.meta")));
    QVERIFY(!m_engine->isActive("task_1"));
}

void TestHttpEngine::cancelBeforeStart()
{
    m_server->get("/f", FixtureServer::patternBytes(0, 1000));
    // Cancelled as soon as it is started, before its first wait is over.
    auto out = download("/f", "f.bin", 4);
    out->controls->cancel();
    QVERIFY(finish(out, 2000));
    QVERIFY(!out->failed);
    QVERIFY(out->events.isEmpty());
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(!QFile::exists(m_dir->filePath("f.bin")));
    QVERIFY(!m_engine->isActive("task_1"));

    // The cancel was that transfer's alone: the next start of the task runs.
    auto again = download("/f", "f.bin", 4);
    QVERIFY(finish(again));
    QVERIFY2(!again->failed, qPrintable(again->error));
    QVERIFY(again->events.last().isLast());
}

void TestHttpEngine::spentHandleLeavesTheNextStartAlone()
{
    m_server->get("/f", FixtureServer::patternBytes(0, 1000));
    auto first = download("/f", "f.bin", 4);
    QVERIFY(finish(first));
    QVERIFY(first->events.last().isLast());
    QFile::remove(m_dir->filePath("f.bin"));
    auto out = download("/f", "f.bin", 4);
    // The first transfer's handle, used late, holds or ends nothing of the second.
    first->controls->pause();
    first->controls->cancel();
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QVERIFY(!out->events.isEmpty() && out->events.last().isLast());
}

void TestHttpEngine::connectionsClamped_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("ranges");
    QTest::newRow("0 works as 1") << 0 << 1;
    QTest::newRow("40 works as 32") << 40 << 32;
}

void TestHttpEngine::connectionsClamped()
{
    QFETCH(int, connections);
    QFETCH(int, ranges);
    const qint64 size = 4 * kMiB;
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    m_server->addRoute(route);

    auto out = download("/f", "f.bin", connections, size);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(rangedRequests(*m_server, "/f").size(), ranges);
    QCOMPARE(readFile(m_dir->filePath("f.bin")), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::maxChunkSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("maxChunk");
    QTest::addColumn<int>("ranges");
    QTest::newRow("8 MiB cap, 5 MiB file") << 5 * kMiB << 8 * kMiB << 4;
    QTest::newRow("small file still in ranges") << kMiB << 256 * 1024ll << 4;
    QTest::newRow("cap below the share") << 4 * kMiB << 512 * 1024ll << 8;
}

void TestHttpEngine::maxChunkSize()
{
    QFETCH(qint64, size);
    QFETCH(qint64, maxChunk);
    QFETCH(int, ranges);
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    m_server->addRoute(route);

    auto out = download("/f", "f.bin", 4, {}, {.maxChunkSize = maxChunk});
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    const auto ranged = rangedRequests(*m_server, "/f");
    QCOMPARE(ranged.size(), ranges);
    for (const FixtureRequest &r : ranged)
        QVERIFY(*r.rangeEnd - *r.rangeStart + 1 <= maxChunk);
    QCOMPARE(readFile(m_dir->filePath("f.bin")), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::maxChunkWithoutSizeFails()
{
    Route route;
    route.path = "/nolength";
    route.generatedSize = 100000;
    route.sendContentLength = false;
    route.acceptRanges = false;
    m_server->addRoute(route);

    auto out = download("/nolength", "n.bin", 4, {}, {.maxChunkSize = kMiB});
    QVERIFY(finish(out));
    QVERIFY(out->failed);
    QCOMPARE(out->error, kestro::uiText("errFileCorrupted"));
    QVERIFY(!QFile::exists(m_dir->filePath("n.bin")));
}

void TestHttpEngine::knownSizeSmallerThanFile()
{
    Route route;
    route.path = "/big";
    route.generatedSize = 4 * kMiB;
    m_server->addRoute(route);

    auto out = download("/big", "k.bin", 4, 3 * kMiB);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("k.bin")), FixtureServer::patternBytes(0, 3 * kMiB));
}

void TestHttpEngine::resumesFromSavedPlan()
{
    // Half the file is on disk from an earlier run (of another address: it
    // does not matter), the other half missing.
    const qint64 size = 4 * kMiB, half = 2 * kMiB;
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    route.delayMs = 600; // the first ticks come before any new byte
    m_server->addRoute(route);

    const QString path = m_dir->filePath("r.bin");
    {
        QFile data(path + ".download");
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(FixtureServer::patternBytes(0, half));
        data.write(QByteArray(size, 'z')); // longer than the file: cut on resume
    }
    HttpDownloadEngine::writeMeta(path + ".download.meta", "http://old.example/r.bin", size,
                                  {{0, half - 1, half}, {half, size - 1, 0}}, {}, "task_1");

    auto out = download("/f", "r.bin", 2, size);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QVERIFY(out->events.size() >= 2);
    QCOMPARE(out->events.first().percent, 50.0);
    QVERIFY(out->events.first().speedText.isEmpty());
    QCOMPARE(out->events.first().etaText, QString("~"));
    const QList<double> firstChunks{100.0, 0.0};
    QCOMPARE(*out->events.first().chunkPercents, firstChunks);

    const auto ranged = rangedRequests(*m_server, "/f");
    QCOMPARE(ranged.size(), 1);
    QCOMPARE(*ranged[0].rangeStart, half);
    QCOMPARE(readFile(path), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::finalNameNeverReplaces_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("ranges") << 3 * kMiB;
    QTest::newRow("one stream") << 1000ll;
}

void TestHttpEngine::finalNameNeverReplaces()
{
    QFETCH(qint64, size);
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    m_server->addRoute(route);
    const QString mine = m_dir->filePath("f.bin");
    {
        QFile f(mine);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("someone else's");
    }

    auto out = download("/f", "f.bin", 4);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(*out->events.last().filePath, m_dir->filePath("f (1).bin"));
    QCOMPARE(readFile(mine), QByteArray("someone else's"));
    QCOMPARE(readFile(m_dir->filePath("f (1).bin")), FixtureServer::patternBytes(0, size));
}

void TestHttpEngine::serverNamesTheFile()
{
    Route route;
    route.path = "/dl";
    route.generatedSize = 3 * kMiB;
    route.headers = {{"Content-Disposition", "attachment; filename=\"Annual Report\""},
                     {"Content-Type", "application/pdf"}};
    m_server->addRoute(route);

    auto out = download("/dl", "dl", 4);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(*out->events.last().filePath, m_dir->filePath("Annual Report.pdf"));
    QVERIFY(QFile::exists(m_dir->filePath("Annual Report.pdf")));
}

void TestHttpEngine::singleStreamAnswers_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("error"); // empty: completes

    QTest::newRow("first answer refused, second served") << QList<int>{503} << QByteArray("video/mp4") << QString();
    QTest::newRow("refused twice") << QList<int>{403, 404} << QByteArray("video/mp4")
                                   << fillPlaceholder(kestro::uiText("errServerReturnedFmt"), u"{n}", "404");
    QTest::newRow("a web page") << QList<int>{} << QByteArray("text/html; charset=utf-8")
                                << kestro::uiText("errWebpageResponse");
}

void TestHttpEngine::singleStreamAnswers()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, error);
    Route route;
    route.path = "/small";
    route.generatedSize = 5000;
    route.statusSequence = statuses;
    route.headers = {{"Content-Type", contentType}};
    m_server->addRoute(route);

    auto out = download("/small", "small", 4, 5000);
    QVERIFY(finish(out));
    QCOMPARE(out->error, error);
    QCOMPARE(out->failed, !error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(*out->events.last().filePath, m_dir->filePath("small.mp4"));
        QCOMPARE(readFile(m_dir->filePath("small.mp4")), FixtureServer::patternBytes(0, 5000));
    } else {
        QVERIFY(!QFile::exists(m_dir->filePath("small.mp4")));
    }
}

void TestHttpEngine::refusedAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("local file") << "file:///etc/hostname";
    QTest::newRow("data address") << "data:text/plain,hello";
    QTest::newRow("ftp") << "ftp://127.0.0.1/x";
    QTest::newRow("no host") << "http:///x";
    QTest::newRow("not an address") << "::::";
}

void TestHttpEngine::refusedAddresses()
{
    QFETCH(QString, url);
    auto out =
        start(m_router->download({.url = url, .path = m_dir->filePath("a"), .taskId = "task_1", .connections = 4}));
    QVERIFY(finish(out, 2000));
    QVERIFY(out->failed);
    QCOMPARE(out->error, kestro::uiText("errBadUrl"));
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestHttpEngine::redirects_data()
{
    QTest::addColumn<QString>("targetHost"); // empty: a file: address
    QTest::addColumn<bool>("secretsSent");
    QTest::newRow("same host keeps cookie and referer") << "127.0.0.1" << true;
    QTest::newRow("other site gets neither") << "localhost" << false;
    QTest::newRow("file address is not followed") << "" << false;
}

void TestHttpEngine::redirects()
{
    QFETCH(QString, targetHost);
    QFETCH(bool, secretsSent);
    const QByteArray target = targetHost.isEmpty()
        ? QByteArray("file:///etc/hostname")
        : QStringLiteral("http://%1:%2/file").arg(targetHost).arg(m_server->port()).toLatin1();
    Route hop;
    hop.method = "*";
    hop.path = "/start";
    hop.handler = [target](const FixtureRequest &) {
        FixtureResponse r;
        r.status = 302;
        r.headers = {{"Location", target}};
        return r;
    };
    m_server->addRoute(hop);
    Route file;
    file.path = "/file";
    file.generatedSize = 3000;
    m_server->addRoute(file);

    auto out = download("/start", "r.bin", 4, {}, {.cookie = "sid=secret", .referer = "http://127.0.0.1/page"});
    QVERIFY(finish(out));
    const auto reached = m_server->requestsFor("/file");
    if (targetHost.isEmpty()) {
        QVERIFY(out->failed);
        QVERIFY(reached.isEmpty());
        QVERIFY(!QFile::exists(m_dir->filePath("r.bin")));
        return;
    }
    QVERIFY2(!out->failed, qPrintable(out->error));
    QVERIFY(!reached.isEmpty());
    for (const FixtureRequest &r : reached) {
        QCOMPARE(r.hasHeader("Cookie"), secretsSent);
        QCOMPARE(r.hasHeader("Referer"), secretsSent);
        QCOMPARE(r.hasHeader("Origin"), secretsSent);
        QCOMPARE(r.header("Accept-Encoding"), QByteArray("identity"));
    }
    QCOMPARE(readFile(m_dir->filePath("r.bin")), FixtureServer::patternBytes(0, 3000));
}

void TestHttpEngine::hlsAddressesGoToTheHandler()
{
    const QString playlist = m_server->url("/live/index.m3u8").toString();
    auto refused = start(
        m_router->download({.url = playlist, .path = m_dir->filePath("v.mp4"), .taskId = "task_1", .connections = 4}));
    QVERIFY(finish(refused, 2000));
    QCOMPARE(refused->error, kestro::uiText("errUnsupportedUrl")); // no HLS side registered

    FakeHls hls;
    m_router->setHlsHandler(&hls);
    auto out = start(m_router->download({.url = playlist,
                                         .path = m_dir->filePath("v.mp4"),
                                         .taskId = "task_2",
                                         .connections = 4,
                                         .cookie = "c=1",
                                         .referer = "https://site.test/watch"}));
    QVERIFY(finish(out, 2000));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(*out->events.last().filePath, m_dir->filePath("v.mp4"));
    out->controls->pause();
    out->controls->resume();
    out->controls->cancel();
    const QStringList expected{"download|task_2|" + playlist + "|" + m_dir->filePath("v.mp4")
                                   + "|c=1|https://site.test/watch",
                               "pause|task_2", "resume|task_2", "cancel|task_2"};
    QCOMPARE(hls.calls, expected);
    QVERIFY(m_server->requests().isEmpty()); // the HTTP engine never saw the playlist
    m_router->setHlsHandler(nullptr);
}

void TestHttpEngine::laggingRangeIsSplit_data()
{
    QTest::addColumn<qint64>("slowRate");
    QTest::addColumn<qint64>("silentAfter"); // bytes, then it sends nothing more; -1: never
    QTest::addColumn<int>("limitMs");
    QTest::newRow("a quarter of the others' rate") << kMiB << qint64(-1) << 2500;
    // Halves would leave it 1.5 MiB, six seconds alone: it keeps what it can do meanwhile.
    QTest::newRow("far slower: most of the range moves") << kMiB / 4 << qint64(-1) << 1500;
    // Long before the stall time-out would end it, its rest goes elsewhere.
    QTest::newRow("silent after 1 MiB: all the rest moves") << 16 * kMiB << kMiB << 3000;
}

// One connection far slower than the others: the range expected to finish
// last is split, so the file is not left to that connection alone at the end.
void TestHttpEngine::laggingRangeIsSplit()
{
    QFETCH(qint64, slowRate);
    QFETCH(qint64, silentAfter);
    QFETCH(int, limitMs);
    const qint64 size = 12 * kMiB, rangeSize = 3 * kMiB;
    Route route;
    route.path = "/lag";
    route.generatedSize = size;
    route.throttleFor = [slowRate](const FixtureRequest &r) {
        return r.rangeStart == 0 && r.rangeEnd > 0 ? slowRate : 16 * kMiB;
    };
    route.stallAfterBytes = silentAfter;
    route.stallTimes = 1; // the first answer, the first range's
    m_server->addRoute(route);
    useQuickRates();

    QElapsedTimer clock;
    clock.start();
    auto out = download("/lag", "lag.bin", 4, size);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("lag.bin")), FixtureServer::patternBytes(0, size));
    // Another connection took over bytes inside the slow first range.
    bool taken = false;
    for (const FixtureRequest &r : rangedRequests(*m_server, "/lag"))
        taken |= *r.rangeStart > 0 && *r.rangeStart < rangeSize;
    QVERIFY(taken);
    QVERIFY2(clock.elapsed() < limitMs, qPrintable(QString::number(clock.elapsed())));
    // No range is fetched twice beyond what was in flight when it was split.
    QVERIFY2(m_server->bodyBytesSent("/lag") < size + 256 * 1024,
             qPrintable(QString::number(m_server->bodyBytesSent("/lag"))));
}

// Evenly throttled connections, one range more than connections: the idle
// ones share the last range at once instead of leaving it to one of them.
void TestHttpEngine::idleConnectionsShareTheLastRange()
{
    const qint64 size = 5 * kMiB, rangeSize = kMiB;
    Route route;
    route.path = "/even";
    route.generatedSize = size;
    route.throttleBytesPerSecond = kMiB;
    m_server->addRoute(route);
    useQuickRates();

    auto out = download("/even", "even.bin", 4, size, {.maxChunkSize = rangeSize});
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("even.bin")), FixtureServer::patternBytes(0, size));
    int inLast = 0;
    for (const FixtureRequest &r : rangedRequests(*m_server, "/even"))
        inLast += *r.rangeStart >= size - rangeSize;
    QVERIFY2(inLast >= 3, qPrintable(QString::number(inLast)));
    QVERIFY2(m_server->bodyBytesSent("/even") < size + 256 * 1024,
             qPrintable(QString::number(m_server->bodyBytesSent("/even"))));
}

// Evenly throttled connections near the end, each range's rest just too small
// to halve: moving all of it to another connection, which is no faster, gains
// nothing, and each such move would leave a one-byte range and a fresh rest
// that the next free connection moves again, a byte at a time.
void TestHttpEngine::tailRangesAreNotSplitForNothing()
{
    const qint64 rangeSize = 160 * 1024, size = 5 * rangeSize;
    Route route;
    route.path = "/tail";
    route.generatedSize = size;
    route.throttleBytesPerSecond = 128 * 1024;
    m_server->addRoute(route);
    useQuickRates();

    QElapsedTimer clock;
    clock.start();
    auto out = download("/tail", "tail.bin", 4, size, {.maxChunkSize = rangeSize});
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("tail.bin")), FixtureServer::patternBytes(0, size));
    const auto ranged = rangedRequests(*m_server, "/tail");
    QVERIFY2(ranged.size() <= 12, qPrintable(QString::number(ranged.size())));
    for (const FixtureRequest &r : ranged) {
        const qint64 end = r.rangeEnd.value_or(size - 1);
        QVERIFY2(end - *r.rangeStart + 1 >= 64 * 1024 || end == size - 1,
                 qPrintable(QStringLiteral("%1-%2").arg(*r.rangeStart).arg(end)));
    }
    // Four connections at 128 KiB/s each: about 1.6 s, a little more for the tail.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
}

// Each worker asks for its next range on the connection that brought the
// last one: here every connection opened after the first four is slow.
void TestHttpEngine::connectionsCarryTheNextRanges()
{
    const qint64 size = 8 * kMiB;
    Route route;
    route.path = "/kept";
    route.generatedSize = size;
    route.throttleFor = [](const FixtureRequest &r) { return r.connectionId <= 4 ? 8 * kMiB : 128 * 1024; };
    m_server->addRoute(route);

    QElapsedTimer clock;
    clock.start();
    auto out = download("/kept", "kept.bin", 4, size, {.maxChunkSize = kMiB});
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("kept.bin")), FixtureServer::patternBytes(0, size));
    const auto ranged = rangedRequests(*m_server, "/kept");
    QCOMPARE(ranged.size(), 8);
    QSet<int> connections;
    for (const FixtureRequest &r : ranged)
        connections.insert(r.connectionId);
    QCOMPARE(connections, (QSet<int>{1, 2, 3, 4}));
    // On fresh connections, each of the last four ranges would take eight seconds.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpEngine::requestsPerRange_data()
{
    QTest::addColumn<qint64>("throttle");
    QTest::newRow("server far ahead") << qint64(0);
    QTest::newRow("throttled") << 2 * kMiB;
}

// A connection asks for each range it takes in one request, however far
// ahead of us the server is: the reader leaves what it has not taken yet in
// the kernel, so nothing piles up in memory that smaller requests would spare.
// (One connection: no other is idle to take over part of a range.)
void TestHttpEngine::requestsPerRange()
{
    QFETCH(qint64, throttle);
    const qint64 size = 3 * kMiB;
    Route route;
    route.path = "/whole";
    route.generatedSize = size;
    route.throttleBytesPerSecond = throttle;
    m_server->addRoute(route);
    useQuickRates();

    auto out = download("/whole", "whole.bin", 1, size, {.maxChunkSize = kMiB});
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("whole.bin")), FixtureServer::patternBytes(0, size));
    const auto ranged = rangedRequests(*m_server, "/whole");
    QCOMPARE(ranged.size(), 3);
    for (qsizetype i = 0; i < ranged.size(); ++i) {
        QCOMPARE(ranged[i].connectionId, ranged.first().connectionId);
        QCOMPARE(*ranged[i].rangeStart, i * kMiB);
        QCOMPARE(*ranged[i].rangeEnd, (i + 1) * kMiB - 1);
    }
}

// A plan saved after a split is resumed with its extra ranges.
void TestHttpEngine::splitPlanResumes()
{
    const qint64 size = 12 * kMiB, rangeSize = 3 * kMiB;
    Route &route = [&]() -> Route & {
        Route r;
        r.path = "/lag";
        r.generatedSize = size;
        // The first range crawls, so it is split; what moves off it comes at 1 MiB/s, so
        // that it is still coming in at the cancel however late the cancel lands.
        r.throttleFor = [=](const FixtureRequest &req) -> qint64 {
            if (req.rangeStart == 0 && req.rangeEnd > 0)
                return kMiB / 32;
            if (req.rangeStart && *req.rangeStart > 0 && *req.rangeStart < rangeSize)
                return kMiB;
            return 16 * kMiB;
        };
        return m_server->addRoute(r);
    }();
    EngineTimings t = m_engine->timings();
    t.planSaveIntervalMs = 20;
    t.tickMs = 50;
    t.rateWindowMs = 400;
    m_engine->setTimings(t);

    auto out = download("/lag", "lag.bin", 4, size);
    const QString meta = m_dir->filePath("lag.bin.download.meta");
    QVERIFY(waitUntil([&] {
        for (const FixtureRequest &r : rangedRequests(*m_server, "/lag"))
            if (*r.rangeStart > 0 && *r.rangeStart < rangeSize)
                return true;
        return false;
    }));
    QTest::qWait(150);
    out->controls->cancel();
    QVERIFY(finish(out));
    QVERIFY2(QFileInfo::exists(meta), "the cancelled download left no plan");
    const auto saved = nlohmann::json::parse(readFile(meta).toStdString(), nullptr, false);
    QVERIFY(!saved.is_discarded());
    QVERIFY(saved["chunks"].size() > 4);
    qint64 next = 0;
    for (const auto &c : saved["chunks"]) {
        QCOMPARE(c["start"].get<qint64>(), next);
        next = c["end"].get<qint64>() + 1;
    }
    QCOMPARE(next, size);
    const qint64 written = savedWritten(meta);

    route.throttleFor = {};
    m_server->clearLog();
    auto again = download("/lag", "lag.bin", 4, size);
    QVERIFY(finish(again));
    QVERIFY2(!again->failed, qPrintable(again->error));
    QCOMPARE(readFile(m_dir->filePath("lag.bin")), FixtureServer::patternBytes(0, size));
    qint64 asked = 0;
    for (const FixtureRequest &r : rangedRequests(*m_server, "/lag"))
        asked += *r.rangeEnd - *r.rangeStart + 1;
    QCOMPARE(asked, size - written); // only what the saved plan misses
}

// A connection far below the others hands its range back while ranges wait.
void TestHttpEngine::slowConnectionHandsBack()
{
    const qint64 size = 12 * kMiB;
    Route route;
    route.path = "/lag";
    route.generatedSize = size;
    route.throttleFor = [](const FixtureRequest &r) {
        return r.rangeStart == 0 && r.rangeEnd > 0 ? kMiB / 2 : 8 * kMiB;
    };
    m_server->addRoute(route);
    EngineTimings t = m_engine->timings();
    t.tickMs = 20;
    t.rateWindowMs = 200;
    t.handBackAfterMs = 200;
    m_engine->setTimings(t);

    QElapsedTimer clock;
    clock.start();
    auto out = download("/lag", "lag.bin", 2, size, {.maxChunkSize = 2 * kMiB});
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("lag.bin")), FixtureServer::patternBytes(0, size));
    // Alone, the slow connection would need four seconds for its 2 MiB.
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(m_server->bodyBytesSent("/lag") < size + 256 * 1024,
             qPrintable(QString::number(m_server->bodyBytesSent("/lag"))));
}

void TestHttpEngine::fileChanged_data()
{
    QTest::addColumn<bool>("duringRun"); // else between two runs
    QTest::addColumn<bool>("etag");      // else Last-Modified only
    QTest::newRow("between runs, ETag") << false << true;
    QTest::newRow("between runs, Last-Modified") << false << false;
    QTest::newRow("during a run, larger") << true << true;
}

// Two versions of a file are never glued together.
void TestHttpEngine::fileChanged()
{
    QFETCH(bool, duringRun);
    QFETCH(bool, etag);
    const qint64 size = 6 * kMiB, newSize = duringRun ? 7 * kMiB : size;
    Route &route = m_server->addRoute([&] {
        Route r;
        r.path = "/v";
        r.generatedSize = size;
        r.throttleBytesPerSecond = 4 * kMiB;
        if (etag)
            r.etag = "\"one\"";
        r.lastModified = "Mon, 14 Dec 2026 10:00:00 GMT";
        return r;
    }());
    auto change = [&] {
        route.seed = 7;
        route.generatedSize = newSize;
        if (etag)
            route.etag = "\"two\"";
        route.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT";
    };

    EngineTimings t = m_engine->timings();
    t.planSaveIntervalMs = 20;
    m_engine->setTimings(t);
    // The second run must resume from saved bytes: one that starts afresh
    // never meets the old version and would pass whatever the engine does.
    const QString meta = m_dir->filePath("v.bin.download.meta");

    // During a run the file changes as the fourth range is asked for: that one
    // still brings the old version, the later ones meet the new one. (Changed at
    // a share of the progress instead, a loaded machine could have asked for
    // every range by then, and the old version would simply complete.)
    bool changed = false;
    if (duringRun) {
        route.throttleFor = [&](const FixtureRequest &req) -> qint64 {
            if (!changed && req.rangeStart >= 3 * kMiB) {
                changed = true;
                change();
            }
            return route.throttleBytesPerSecond;
        };
    }

    DownloadRequest asked;
    asked.maxChunkSize = kMiB; // ranges are still asked for after the change
    auto out = download("/v", "v.bin", 3, {}, asked);
    if (!duringRun) {
        QVERIFY(waitUntil(
            [&] { return !out->events.isEmpty() && out->events.last().percent > 30 && savedWritten(meta) > 0; }));
        out->controls->cancel();
        QVERIFY(finish(out));
        change();
        route.throttleBytesPerSecond = 0;
        out = download("/v", "v.bin", 3, {}, asked);
    }
    QVERIFY(finish(out));
    QCOMPARE(changed, duringRun);
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(*out->events.last().filePath), FixtureServer::patternBytes(0, newSize, 7));
}

// Every 206 says the file is twice the size the probe found.
void TestHttpEngine::wrongTotalFails()
{
    Route route;
    route.path = "/liar";
    route.generatedSize = 4 * kMiB;
    route.announcedTotal = 8 * kMiB;
    m_server->addRoute(route);

    auto out = download("/liar", "l.bin", 4);
    QVERIFY(finish(out));
    QVERIFY(out->failed);
    QCOMPARE(out->error, kestro::uiText("errFileChanged"));
    QVERIFY(!QFile::exists(m_dir->filePath("l.bin")));
}

void TestHttpEngine::cappedAnswersOnOneStream_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::newRow("the rest is asked for") << true;
    QTest::newRow("no ranges: fails") << false;
}

// A small file whose server gives at most 1 MiB per answer.
void TestHttpEngine::cappedAnswersOnOneStream()
{
    QFETCH(bool, ranges);
    const qint64 size = 3 * kMiB / 2;
    Route route;
    route.path = "/cap";
    route.generatedSize = size;
    route.acceptRanges = ranges;
    if (ranges) {
        route.maxAnswerBytes = kMiB;
    } else {
        route.resetAfterBytes = kMiB;
        route.throttleBytesPerSecond = 8 * kMiB;
    }
    m_server->addRoute(route);

    auto out = download("/cap", "cap.bin", 4);
    QVERIFY(finish(out));
    if (!ranges) {
        QVERIFY(out->failed);
        QVERIFY(!QFile::exists(m_dir->filePath("cap.bin")));
        return;
    }
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("cap.bin")), FixtureServer::patternBytes(0, size));
}

// A name with a NUL and control characters lands under its cleaned name.
void TestHttpEngine::controlCharactersInServerName()
{
    Route route;
    route.path = "/dl";
    route.generatedSize = 1000;
    route.headers = {{"Content-Disposition", "attachment; filename*=UTF-8''run.sh%00%1B[0m.txt"}};
    m_server->addRoute(route);

    auto out = download("/dl", "dl", 4);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(*out->events.last().filePath, m_dir->filePath("run.sh[0m.txt"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"run.sh[0m.txt"});
}

void TestHttpEngine::retryAfter_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("capMs");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::newRow("429, seconds") << 429 << QByteArray("1") << 300000 << 900 << 3000;
    QTest::newRow("503, HTTP date") << 503 << QByteArray("date in 2 s") << 300000 << 700 << 3500;
    QTest::newRow("capped") << 429 << QByteArray("3600") << 300 << 250 << 2000;
}

void TestHttpEngine::retryAfter()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, capMs);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    const qint64 size = 3 * kMiB;
    if (retryAfter.startsWith("date")) {
        const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(2);
        retryAfter = QLocale::c().toString(soon, u"ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1();
    }
    Route route;
    route.path = "/busy";
    route.generatedSize = size;
    route.statusSequence = {status};
    route.statusHeaders = {{"Retry-After", retryAfter}};
    m_server->addRoute(route);
    EngineTimings t = m_engine->timings();
    t.retryAfterCapMs = capMs;
    m_engine->setTimings(t);

    QElapsedTimer clock;
    clock.start();
    auto out = download("/busy", "b.bin", 1, size);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QVERIFY2(clock.elapsed() >= minMs && clock.elapsed() < maxMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_server->requestsFor("/busy").size(), 2);
}

void TestHttpEngine::serverLimits_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("maxConcurrent");
    QTest::addColumn<qint64>("cutAfter");
    QTest::addColumn<int>("minRequests");
    // Two connections taken, 503 for the others: the transfer goes on with two.
    QTest::newRow("fewer connections than asked") << 8 << 2 << qint64(-1) << 8;
    // Far more cuts than tries, yet each try brings bytes.
    QTest::newRow("every answer cut after 256 KiB") << 1 << 0 << 256 * 1024ll << 24;
}

void TestHttpEngine::serverLimits()
{
    QFETCH(int, connections);
    QFETCH(int, maxConcurrent);
    QFETCH(qint64, cutAfter);
    QFETCH(int, minRequests);
    const qint64 size = 6 * kMiB;
    Route route;
    route.path = "/lim";
    route.generatedSize = size;
    route.maxConcurrent = maxConcurrent;
    route.resetAfterBytes = cutAfter;
    route.throttleBytesPerSecond = 16 * kMiB; // the client reads each part before a cut
    m_server->addRoute(route);

    auto out = download("/lim", "lim.bin", connections, size);
    QVERIFY(finish(out, 30000));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("lim.bin")), FixtureServer::patternBytes(0, size));
    QVERIFY(rangedRequests(*m_server, "/lim").size() >= minRequests);
}

void TestHttpEngine::sizeOnlyFromSuccess_data()
{
    QTest::addColumn<QByteArray>("headLength");
    QTest::addColumn<int>("headStatus");
    QTest::newRow("HEAD 503 with a small body") << QByteArray("5") << 503;
    QTest::newRow("HEAD says 10^15") << QByteArray("1000000000000000") << 200;
}

// The probe's HEAD misleads; the transfer still gets the real file.
void TestHttpEngine::sizeOnlyFromSuccess()
{
    QFETCH(QByteArray, headLength);
    QFETCH(int, headStatus);
    const qint64 size = 3 * kMiB;
    if (headStatus == 200) {
        // Only meaningful where the file system refuses such a size (not tmpfs).
        QFile probe(m_dir->filePath("probe"));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        if (probe.resize(1000000000000000ll))
            QSKIP("this file system holds a file of 10^15 bytes");
        probe.remove();
    }
    Route head;
    head.method = "HEAD";
    head.path = "/f";
    head.handler = [=](const FixtureRequest &) {
        FixtureResponse r;
        r.status = headStatus;
        r.headers = {{"Content-Length", headLength}};
        return r;
    };
    m_server->addRoute(head);
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    m_server->addRoute(route);

    auto out = download("/f", "f.bin", 4);
    QVERIFY(finish(out));
    QVERIFY2(!out->failed, qPrintable(out->error));
    QCOMPARE(readFile(m_dir->filePath("f.bin")), FixtureServer::patternBytes(0, size));
    if (headStatus == 503)
        QVERIFY(!rangedRequests(*m_server, "/f").isEmpty()); // chunked, with a plan
}

// A full disk (a small tmpfs where it can be mounted, else a file size limit) is said so.
void TestHttpEngine::fullDisk()
{
    const qint64 size = 3 * kMiB;
    Route route;
    route.path = "/f";
    route.generatedSize = size;
    m_server->addRoute(route);

    const QString folder = m_dir->filePath("small");
    QDir().mkpath(folder);
    const bool mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder}) == 0;
    rlimit saved{};
    if (!mounted) {
        getrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = kMiB;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    const QString taskId = QStringLiteral("full");
    auto out = start(m_router->download({.url = m_server->url("/f").toString(),
                                         .path = folder + "/f.bin",
                                         .taskId = taskId,
                                         .connections = 4,
                                         .knownSize = size}));
    const bool finished = finish(out);
    if (mounted)
        QProcess::execute("umount", {folder});
    else
        setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(finished);
    QVERIFY(out->failed);
    QCOMPARE(out->error, kestro::uiText("errNotEnoughSpace"));
    QVERIFY(!QFile::exists(folder + "/f.bin"));
}

QTEST_GUILESS_MAIN(TestHttpEngine)
#include "tst_HttpEngine.moc"
