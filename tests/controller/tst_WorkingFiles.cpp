// Whose working files are whose, on the real controller and engine over the
// fixture server: two downloads whose files get the same name each keep their
// own and end with their own bytes, with or without a restart in the middle;
// files of other programs beside a target are never deleted or written over.

#include "ControllerHarness.h"

#include "app/services/AppServices.h"
#include "core/engine/SidecarSweep.h"
#include "core/records/FileName.h"
#include "core/texts/Localisation.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

using namespace kestro;
using namespace std::chrono_literals;
using test::ControllerHarness;
using test::FixtureServer;

namespace {

constexpr qint64 kSize = 4 * 1024 * 1024;

// The program's transfers, each started one's controls kept so a run can end them all.
class KeptTransfers : public TransferBackend {
public:
    explicit KeptTransfers(TransferBackend &inner) : m_inner(inner) { }
    TransferHandle download(DownloadRequest request) override
    {
        TransferHandle handle = m_inner.download(std::move(request));
        if (handle.controls())
            m_started.push_back(handle.controls());
        return handle;
    }
    void deleteSidecars(const QString &path) override { m_inner.deleteSidecars(path); }
    void cancelAll()
    {
        for (const auto &started : std::as_const(m_started))
            if (auto controls = started.lock())
                controls->cancel();
    }

private:
    TransferBackend &m_inner;
    QList<std::weak_ptr<TransferControls>> m_started;
};

// One program run: its engines and its controller over the harness's home.
struct Run {
    std::unique_ptr<AppServices> app;
    std::unique_ptr<KeptTransfers> transfers;
    ControllerHarness &h;

    explicit Run(ControllerHarness &harness)
        : app(std::make_unique<AppServices>(AppServices::Options{.pageFetcher = false})),
          transfers(std::make_unique<KeptTransfers>(app->transfers)), h(harness)
    {
        EngineTimings timings;
        timings.retryDelayMs = [](int) { return 20; };
        timings.probeGetDelayMs = 20;
        timings.planSaveIntervalMs = 50;
        app->engine.setTimings(timings);
        DownloadController::Services services;
        services.clock = &h.clock;
        services.transfers = transfers.get();
        services.torrentService = &app->torrents;
        services.preferences = &h.preferences;
        h.remake(services);
        h.c().history().setSaveDelay(20ms);
        QCoro::waitFor(h.c().startUp());
        h.c().setSetting(&AppSettings::autoCategorize, false);
        h.c().setSetting(&AppSettings::connectionsPerDownload, 4);
    }
    // As the process ending would: the list is saved as it stands, and no
    // transfer of this run goes on.
    ~Run()
    {
        QStringList ids;
        for (const auto &t : h.c().queue().tasks())
            ids << t->id;
        h.controller->dispose();
        transfers->cancelAll();
        test::waitUntil([&] {
            return std::none_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return app->engine.isActive(id); });
        });
        h.addFlow.reset();
        h.controller.reset();
        transfers.reset();
        app.reset();
    }

    DownloadTaskPtr add(const QUrl &url, const QString &ext = QStringLiteral("bin"))
    {
        auto &flow = h.flow();
        flow.showOutcome({.info = ControllerHarness::fileInfo(QStringLiteral("movie"), ext)}, {});
        QCoro::waitFor(flow.addWithPreset(url.toString()));
        return h.c().queue().tasks().first();
    }
    DownloadTaskPtr byUrl(const QUrl &url) const
    {
        for (const auto &t : h.c().queue().tasks())
            if (t->url == url.toString())
                return t;
        return nullptr;
    }
};

QByteArray contentOf(const DownloadTaskPtr &task)
{
    return task && task->filePath ? test::readFile(*task->filePath) : QByteArray();
}

// The error of a transfer run to its end, empty when it completed.
QCoro::Task<QString> transferError(QCoro::AsyncGenerator<DownloadProgress> stream)
{
    try {
        QCORO_FOREACH (const DownloadProgress &p, stream)
            Q_UNUSED(p);
    } catch (const std::exception &e) {
        co_return errorText(e);
    }
    co_return QString();
}

// The engine alone, over four connections, run to its end into `target`:
// its error, empty when it completed.
QString engineRun(const QUrl &url, const QString &target)
{
    HttpDownloadEngine engine;
    EngineTimings timings;
    timings.probeGetDelayMs = 20;
    engine.setTimings(timings);
    return test::runTask(transferError(
        engine.downloadChunked({.url = url.toString(), .path = target, .taskId = "task_1", .connections = 4})));
}

// A plan on disk that counts at least `bytes` written, in any of the folder's plans.
bool someHeldOnDisk(const QString &dir, qint64 bytes)
{
    for (const QFileInfo &plan : QDir(dir).entryInfoList({QStringLiteral("*.download.meta")}, QDir::Files)) {
        QFile f(plan.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        try {
            const auto json = nlohmann::json::parse(f.readAll().toStdString());
            qint64 written = 0;
            for (const auto &c : json.at("chunks"))
                written += c.value("written", qint64(0));
            if (written >= bytes)
                return true;
        } catch (const std::exception &) {
        }
    }
    return false;
}

} // namespace

class TestWorkingFiles : public QObject {
    Q_OBJECT

private slots:
    void secondTaskOfTheSameName_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("one run") << false;
        QTest::newRow("restart while the second runs") << true;
    }

    void secondTaskOfTheSameName()
    {
        QFETCH(bool, restart);
        FixtureServer server;
        QVERIFY(server.listen());
        for (const auto &[path, seed] :
             {std::pair{QStringLiteral("/a/movie.bin"), 1u}, std::pair{QStringLiteral("/b/movie.bin"), 2u}})
            server.addRoute({.path = path, .generatedSize = kSize, .seed = seed, .throttleBytesPerSecond = 256 * 1024});
        const QUrl urlA = server.url("/a/movie.bin"), urlB = server.url("/b/movie.bin");

        ControllerHarness h(false);
        auto run = std::make_unique<Run>(h);
        auto a = run->add(urlA);
        QTRY_VERIFY_WITH_TIMEOUT(a->progress >= 25, 20000);
        h.c().pause(a->id);
        QTRY_VERIFY_WITH_TIMEOUT(someHeldOnDisk(h.dir(), kSize / 5), 10000);

        auto b = run->add(urlB);
        QVERIFY(b != a);
        if (restart) {
            QTRY_VERIFY_WITH_TIMEOUT(b->progress >= 10, 20000);
            run.reset();
            run = std::make_unique<Run>(h);
            a = run->byUrl(urlA);
            b = run->byUrl(urlB);
            QVERIFY(a && b);
        }
        const auto state = [](const DownloadTaskPtr &t) {
            return QStringLiteral("%1 %2: %3").arg(t->id, taskFilePath(*t), t->errorMessage.value_or(QString()));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(b->status == DownloadStatus::completed, qPrintable(state(b)), 30000);
        h.c().resume(a->id);
        QTRY_VERIFY2_WITH_TIMEOUT(a->status == DownloadStatus::completed, qPrintable(state(a)), 30000);

        QVERIFY2(a->filePath && b->filePath,
                 qPrintable(state(a) + " | " + state(b) + " | " + QDir(h.dir()).entryList(QDir::Files).join(',')));
        QVERIFY(*a->filePath != *b->filePath);
        QVERIFY(contentOf(a) == FixtureServer::patternBytes(0, kSize, 1));
        QVERIFY(contentOf(b) == FixtureServer::patternBytes(0, kSize, 2));
        QCOMPARE(QDir(h.dir()).entryList({QStringLiteral("*.download*")}, QDir::Files), QStringList());
    }

    // A file of another program beside the target ("movie.mp4.part" of a
    // browser) is left as it is, whichever way the download to it starts.
    void filesOfOthersStay_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("way");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("completes");
        const qint64 chunked = 3 * 1024 * 1024, single = 100 * 1024;
        for (const char *suffix : {".part", ".part.2", ".meta.json", ".assembling"}) {
            QTest::addRow("%s, engine", suffix) << suffix << "engine" << chunked << true;
            QTest::addRow("%s, queue", suffix) << suffix << "queue" << chunked << true;
            QTest::addRow("%s, sweep", suffix) << suffix << "sweep" << chunked << true;
        }
        // Data of another program under our engine's own names: not ours without our plan.
        for (const char *suffix : {".download", ".download.meta"}) {
            QTest::addRow("%s, engine", suffix) << suffix << "engine" << chunked << false;
            QTest::addRow("%s, engine, one stream", suffix) << suffix << "engine" << single << false;
            QTest::addRow("%s, queue", suffix) << suffix << "queue" << chunked << true;
            QTest::addRow("%s, queue, one stream", suffix) << suffix << "queue" << single << true;
            QTest::addRow("%s, sweep", suffix) << suffix << "sweep" << chunked << true;
        }
    }

    void filesOfOthersStay()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, way);
        QFETCH(qint64, size);
        QFETCH(bool, completes);
        FixtureServer server;
        QVERIFY(server.listen());
        server.addRoute({.path = "/movie.mp4", .generatedSize = size});

        ControllerHarness h(false);
        const QString target = h.dir() + QStringLiteral("/movie.mp4");
        const QString theirs = target + suffix;
        const QByteArray theirBytes = "another program's bytes";
        test::writeFile(theirs, theirBytes);

        if (way == "engine") {
            const QString error = engineRun(server.url("/movie.mp4"), target);
            QCOMPARE(error.isEmpty(), completes);
            if (completes)
                QCOMPARE(test::readFile(target), FixtureServer::patternBytes(0, size));
            else
                QCOMPARE(error, kestro::uiText("errWorkingFileTaken"));
        } else if (way == "queue") {
            Run run(h);
            auto task = run.add(server.url("/movie.mp4"), QStringLiteral("mp4"));
            QTRY_COMPARE_WITH_TIMEOUT(task->status, DownloadStatus::completed, 20000);
            QCOMPARE(contentOf(task), FixtureServer::patternBytes(0, size));
            QVERIFY(*task->filePath != theirs);
            h.c().remove(task->id); // deletes its own working files only
        } else {
            sweepOrphanSidecars(h.dir(), {});
        }
        QCOMPARE(test::readFile(theirs), theirBytes);
    }

    // A paused download's plan as earlier builds wrote it names no task: the
    // task whose address it was saved for takes it over and resumes; any other
    // plan stays as it is.
    void planWithoutTaskId_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("planPath");
        QTest::addColumn<bool>("resumes");
        // clang-format off
        QTest::newRow("no id, the task's address") << QString() << "/movie.mp4" << true;
        QTest::newRow("no id, another address") << QString() << "/other/movie.mp4" << false;
        QTest::newRow("another task's id") << "task_2" << "/movie.mp4" << false;
        // clang-format on
    }

    void planWithoutTaskId()
    {
        QFETCH(QString, writer);
        QFETCH(QString, planPath);
        QFETCH(bool, resumes);
        constexpr qint64 size = 3 * 1024 * 1024;
        FixtureServer server;
        QVERIFY(server.listen());
        server.addRoute({.path = "/movie.mp4", .generatedSize = size});

        ControllerHarness h(false);
        const QString target = h.dir() + QStringLiteral("/movie.mp4");
        // The first range whole on disk, the others not begun.
        std::vector<ChunkRange> ranges = HttpDownloadEngine::planChunks(size, 4, std::nullopt);
        QVERIFY(ranges.size() > 1);
        ranges.front().written = ranges.front().length();
        QByteArray data = FixtureServer::patternBytes(0, ranges.front().length());
        data.resize(size, '\0');
        test::writeFile(target + QStringLiteral(".download"), data);
        HttpDownloadEngine::writeMeta(target + QStringLiteral(".download.meta"), server.url(planPath).toString(), size,
                                      ranges, {}, writer);
        const QByteArray plan = test::readFile(target + QStringLiteral(".download.meta"));

        const QString error = engineRun(server.url("/movie.mp4"), target);
        if (resumes) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(test::readFile(target) == FixtureServer::patternBytes(0, size));
            // Resumed: the range on disk was not fetched again (the probe's byte aside).
            QVERIFY2(server.bodyBytesSent("/movie.mp4") < size - ranges.front().length() / 2,
                     qPrintable(QString::number(server.bodyBytesSent("/movie.mp4"))));
            QVERIFY(!QFile::exists(target + QStringLiteral(".download.meta")));
        } else {
            QCOMPARE(error, kestro::uiText("errWorkingFileTaken"));
            QVERIFY(!QFile::exists(target));
            QVERIFY(test::readFile(target + QStringLiteral(".download")) == data);
            QCOMPARE(test::readFile(target + QStringLiteral(".download.meta")), plan);
        }
    }

    // The process ended after the file was whole but before the list said so:
    // the next run finds the finished file where the task keeps it, and
    // completes the task without fetching it again or taking another name.
    void finishedBeforeTheListSaidSo()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        server.addRoute({.path = "/movie.bin", .generatedSize = kSize, .throttleBytesPerSecond = 2 * 1024 * 1024});
        const QUrl url = server.url("/movie.bin");

        ControllerHarness h(false);
        auto run = std::make_unique<Run>(h);
        auto task = run->add(url);
        const QString target = taskFilePath(*task);
        QTRY_VERIFY_WITH_TIMEOUT(task->progress >= 10, 20000);
        const QByteArray unfinishedList = h.historyFile();
        QVERIFY(unfinishedList.contains(task->id.toUtf8()) && !unfinishedList.contains("\"completed\""));
        QTRY_VERIFY_WITH_TIMEOUT(task->status == DownloadStatus::completed, 30000);
        // Written as soon as it completed, not a save delay later.
        QVERIFY(h.historyFile().contains("\"completed\""));
        run.reset();
        test::writeFile(h.home.documents() + QStringLiteral("/download_history.json"), unfinishedList);
        server.clearLog();

        run = std::make_unique<Run>(h);
        task = run->byUrl(url);
        QVERIFY(task);
        QTRY_VERIFY2_WITH_TIMEOUT(task->status == DownloadStatus::completed,
                                  qPrintable(task->errorMessage.value_or(QString())), 20000);
        QCOMPARE(task->filePath.value_or(QString()), target);
        QVERIFY(contentOf(task) == FixtureServer::patternBytes(0, kSize));
        QVERIFY2(server.bodyBytesSent("/movie.bin") <= 1,
                 qPrintable(QString::number(server.bodyBytesSent("/movie.bin"))));
        QCOMPARE(QDir(h.dir()).entryList(QDir::Files), QStringList{QFileInfo(target).fileName()});
    }

    // A finished file leaves the place where the next run would find it (for
    // a category folder) only once the list on disk says it is completed: a
    // process ended in between would fetch it again under another name.
    void categoryMoveWaitsForTheList()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        server.addRoute({.path = "/movie.bin", .generatedSize = kSize, .throttleBytesPerSecond = 8 * 1024 * 1024});

        ControllerHarness h(false);
        auto run = std::make_unique<Run>(h);
        h.c().setSetting(&AppSettings::autoCategorize, true);
        // A write just came (the add's), so the completed list waits for the next one.
        h.c().history().setSaveDelay(3s);
        h.c().history().setSaveBound(3s);
        auto task = run->add(server.url("/movie.bin"));
        const QString target = taskFilePath(*task);
        bool movedFirst = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const bool moved = task->status == DownloadStatus::completed && !QFile::exists(target);
                movedFirst |= moved && !h.historyFile().contains("\"completed\"");
                return moved && h.historyFile().contains("\"completed\"");
            }(),
            20000);
        QVERIFY2(!movedFirst, "the file was moved while the list on disk still said downloading");
        QVERIFY(task->filePath && *task->filePath != target);
        // And the list names where it went at once, not a save delay later.
        QTRY_VERIFY_WITH_TIMEOUT(
            h.historyFile().contains(QFileInfo(*task->filePath).dir().dirName().toUtf8() + "/movie.bin"), 500);
        QVERIFY(contentOf(task) == FixtureServer::patternBytes(0, kSize));
    }

    // The download folder filled mid-way and was freed: the retry goes on
    // from the bytes already on disk.
    void retryAfterAFullDiskContinues()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        server.addRoute({.path = "/movie.bin", .generatedSize = kSize, .throttleBytesPerSecond = 1024 * 1024});
        const QUrl url = server.url("/movie.bin");

        ControllerHarness h(false);
        const QString folder = h.home.root() + QStringLiteral("/small");
        test::SmallDisk disk(folder, 16 * 1024 * 1024);
        if (!disk.mounted())
            QSKIP("needs a small disk of its own (root)");
        auto run = std::make_unique<Run>(h); // gone before the disk
        h.c().setSetting(&AppSettings::autoRetry, false);
        h.c().setSetting(&AppSettings::downloadDir, folder);
        auto task = run->add(url);
        // Half kept: a retry that continues asks for about half, one that
        // starts over for all (a quarter was too near the bound).
        QTRY_VERIFY_WITH_TIMEOUT(task->progress >= 50, 20000);
        disk.fill(); // another program takes the rest
        QTRY_VERIFY_WITH_TIMEOUT(task->status == DownloadStatus::error, 30000);
        const qint64 firstRun = server.bodyBytesSent("/movie.bin");

        QVERIFY(QFile::remove(folder + QStringLiteral("/.filler")));
        server.clearLog();
        h.c().retry(task->id);
        QTRY_VERIFY2_WITH_TIMEOUT(task->status == DownloadStatus::completed,
                                  qPrintable(task->errorMessage.value_or(QString())), 30000);
        QVERIFY(contentOf(task) == FixtureServer::patternBytes(0, kSize));
        const qint64 secondRun = server.bodyBytesSent("/movie.bin");
        QVERIFY2(secondRun < kSize * 3 / 4,
                 qPrintable(QStringLiteral("first run %1, retry %2 of %3").arg(firstRun).arg(secondRun).arg(kSize)));
    }

    // The task's own plan went unreadable between two runs. Beside the
    // target kept for the task it is the task's own: it goes with its data,
    // and the task starts afresh under its name, leaving nothing beside the
    // finished file. A folder that cannot go is left be, under another name.
    void damagedPlanOfItsOwn_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("sameName");
        QTest::newRow("torn") << "torn" << true;
        QTest::newRow("an empty folder in its place") << "folder" << true;
        QTest::newRow("a folder with a file in it") << "full folder" << false;
    }

    void damagedPlanOfItsOwn()
    {
        QFETCH(QString, damage);
        QFETCH(bool, sameName);
        FixtureServer server;
        QVERIFY(server.listen());
        server.addRoute({.path = "/movie.bin", .generatedSize = kSize, .throttleBytesPerSecond = 512 * 1024});
        const QUrl url = server.url("/movie.bin");

        ControllerHarness h(false);
        auto run = std::make_unique<Run>(h);
        auto task = run->add(url);
        const QString target = taskFilePath(*task);
        QTRY_VERIFY_WITH_TIMEOUT(someHeldOnDisk(h.dir(), kSize / 8), 20000);
        run.reset();
        const QString plan = target + QStringLiteral(".download.meta");
        QVERIFY(QFile::remove(plan));
        if (damage == "torn") {
            test::writeFile(plan, "{\"url\": \"torn");
        } else {
            QVERIFY(QDir().mkpath(plan));
            if (damage == "full folder")
                test::writeFile(plan + QStringLiteral("/inside"), "kept");
        }

        run = std::make_unique<Run>(h);
        task = run->byUrl(url);
        QVERIFY(task);
        QTRY_VERIFY2_WITH_TIMEOUT(task->status == DownloadStatus::completed,
                                  qPrintable(task->errorMessage.value_or(QString())), 30000);
        QVERIFY(contentOf(task) == FixtureServer::patternBytes(0, kSize));
        QCOMPARE(task->filePath.value_or(QString()) == target, sameName);
        if (sameName) {
            QCOMPARE(QDir(h.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{QFileInfo(target).fileName()});
        } else {
            QCOMPARE(test::readFile(plan + QStringLiteral("/inside")), QByteArray("kept"));
        }
    }
};

QTEST_GUILESS_MAIN(TestWorkingFiles)
#include "tst_WorkingFiles.moc"
