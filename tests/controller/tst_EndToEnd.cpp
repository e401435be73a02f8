// The whole road of a download without a window: the real controller, the
// real HTTP engine and the fixture server, with the controller's waits on a
// manual clock.

#include "ControllerHarness.h"

#include "app/services/AppServices.h"
#include "controller/FileCategory.h"
#include "core/engine/Await.h"
#include "core/engine/RetryPolicy.h"
#include "core/records/Json.h"
#include "tests/support/FixtureServer.h"

#include <QDirIterator>

using namespace kestro;
using namespace std::chrono_literals;
using test::ControllerHarness;
using test::FixtureServer;
using test::Route;

namespace {

// The harness's clock and preferences, with the program's own transfers and torrent service.
DownloadController::Services onTheProgramsEngines(ControllerHarness &h, AppServices &app)
{
    // Only addresses are stored, so both arguments must outlive the controller built from the
    // result. The tests declare `app` before the harness, which owns the controller, so the
    // controller is destroyed first.
    DownloadController::Services services;
    services.clock = &h.clock;
    services.transfers = &app.transfers;
    services.torrentService = &app.torrents;
    services.preferences = &h.preferences;
    return services;
}

// A Drive link whose resolution waits for the test.
class GatedDrive : public DriveLinkResolver {
public:
    std::optional<QString> googleDriveFileId(const QString &url) override
    {
        if (!url.startsWith("https://drive.test/"))
            return std::nullopt;
        return url.section('/', -1);
    }
    QCoro::Task<std::optional<DriveRedirect>> resolveGoogleDrive(const QString &) override
    {
        // Counted before the wait, so a test that sees the number rise knows a run is now held at
        // the gate.
        ++asked;
        auto waiting = gate->wait();
        co_await waiting;
        // A copy: QCoro moves from an lvalue given to co_return, which would empty `answer` for the next ask.
        co_return std::optional<DriveRedirect>(answer);
    }
    std::optional<DriveRedirect> answer;
    int asked = 0;
    // The tests set the gate once and count on it staying set: the ask made by a retry then passes
    // without another set().
    std::shared_ptr<engine::AsyncEvent> gate = std::make_shared<engine::AsyncEvent>();
};

} // namespace

// Each test builds its own services, server and harness, so no queue or route carries over from
// one to the next.
class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Four tasks share two slots. Three files must arrive whole while the fourth, answered with
    // 404 each time, uses up its three retries. Transfers run in real time and the controller's
    // retry waits on the manual clock, so the test waits for the first and advances the second.
    void threeFilesAndOneFailure()
    {
        EngineTimings timings;
        // The engine is not given the harness's clock, so advancing that clock does not shorten
        // these waits; 20 ms keeps them short in real time.
        timings.retryDelayMs = [](int) { return 20; };
        timings.probeGetDelayMs = 20;
        AppServices app({.pageFetcher = false});
        app.engine.setTimings(timings);

        FixtureServer server;
        QVERIFY(server.listen());
        struct File {
            QString name;
            qint64 size;
            QString category;
        };
        // The 17 extra bytes make the clip 3145745 bytes long, no whole number of mebibytes, so a
        // short last piece that is lost or misplaced shows in the byte comparison below.
        const QList<File> files{{"clip.mp4", 3 * 1024 * 1024 + 17, "Videos"},
                                {"paper.pdf", 40 * 1024, "Documents"},
                                {"data.zip", 5 * 1024 * 1024, "Other"}};
        for (int i = 0; i < files.size(); ++i) {
            Route r;
            r.path = "/" + files[i].name;
            r.generatedSize = files[i].size;
            // At 4 MiB/s one connection needs about 1.25 s for the 5 MiB file. Without the
            // throttle a transfer could end before the next one overlaps it, and the count of two
            // running tasks might not be seen.
            r.throttleBytesPerSecond = 4 * 1024 * 1024;
            server.addRoute(r);
        }
        Route broken;
        broken.path = "/gone.bin";
        broken.handler = [](const test::FixtureRequest &) {
            test::FixtureResponse resp;
            resp.status = 404;
            return resp;
        };
        server.addRoute(broken);

        ControllerHarness h;
        DownloadController::Services services = onTheProgramsEngines(h, app);
        services.keepAwake = &h.keepAwake;
        services.notifications = &h.notifications;
        h.remake(services);
        auto &c = h.c();
        c.history().setSaveDelay(20ms);
        QCoro::waitFor(c.startUp());
        c.setSetting(&AppSettings::maxConcurrent, 2);

        int mostRunning = 0;
        // Counts the running tasks at each change and keeps the highest number. The exact
        // comparison with 2 further down then proves both that the limit was kept and that it was
        // used.
        connect(&c, &DownloadController::tasksChanged, this, [&] {
            int running = 0;
            for (const auto &t : c.queue().tasks())
                running += t->isRunning();
            mostRunning = std::max(mostRunning, running);
        });

        // The failing file is added first and data.zip last, which makes data.zip task_4. Each
        // name is split at its first dot: "gone.bin" gives the title "gone" and the extension
        // "bin".
        for (const QString &name : {QString("gone.bin"), files[0].name, files[1].name, files[2].name}) {
            MediaInfo info = ControllerHarness::fileInfo(name.section('.', 0, 0), name.section('.', 1));
            // The media is put on show by hand, so addWithPreset() has something to add without an
            // analysis of the link.
            h.flow().showOutcome({.info = info}, {});
            QCoro::waitFor(h.flow().addWithPreset(server.url("/" + name).toString()));
        }
        QCOMPARE(c.queue().tasks().size(), 4);
        // The queue lists the newest task first, so the one added first is at the end.
        auto gone = c.queue().tasks().last();

        // The failing task waits 4, 8 and 16 s on the controller's clock.
        for (int retry = 1; retry <= 3; ++retry) {
            QTRY_COMPARE_WITH_TIMEOUT(gone->retryCount, retry, 10000);
            // The clock moves only once the task is back in the queue, with its wait already
            // begun. Time advanced earlier would not count towards that wait, and the next attempt
            // would not come.
            QTRY_COMPARE(gone->status, DownloadStatus::queued);
            h.clock.advance(RetryPolicy::taskDelay(retry));
        }
        // The third advance lets the fourth attempt run, and its failure finds no retry left.
        QTRY_COMPARE_WITH_TIMEOUT(gone->status, DownloadStatus::error, 10000);
        QVERIFY(gone->errorMessage->contains("404"));

        for (const auto &t : c.queue().tasks()) {
            if (t == gone)
                continue;
            QTRY_COMPARE_WITH_TIMEOUT(t->status, DownloadStatus::completed, 15000);
        }
        QCOMPARE(mostRunning, 2);
        // A finished file moves into its category once the list says completed;
        // the task names its category when the move is done.
        for (const auto &t : c.queue().tasks()) {
            if (t != gone)
                QTRY_VERIFY_WITH_TIMEOUT(t->category.has_value(), 5000);
        }

        // Compares what is on disk, not just the status: the whole pattern from offset 0 at the
        // size the route was told to generate. No .download file or its .meta may remain beside
        // the result.
        for (const File &f : files) {
            const QString path = c.settings().downloadDir + "/" + f.category + "/" + f.name;
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(file.readAll(), FixtureServer::patternBytes(0, f.size));
            QVERIFY(!QFile::exists(path + ".download"));
            QVERIFY(!QFile::exists(path + ".download.meta"));
        }
        // One notification for each completed file; the failed task adds none.
        QCOMPARE(h.notifications.shown.size(), 3);
        // The hold may end a little after the last status change, hence the wait. Equal counts
        // then show that no hold taken along the way, retries included, was left without its
        // release.
        QTRY_VERIFY(!h.keepAwake.held);
        QCOMPARE(h.keepAwake.holds, h.keepAwake.releases);

        // The list is saved with a delay, so reading the file while a save is pending could show
        // an older state.
        QTRY_VERIFY(!c.history().savePending());
        const Json history = Json::parse(h.historyFile().toStdString());
        QVERIFY(history.is_array());
        QCOMPARE(int(history.size()), 4);
        for (const Json &entry : history) {
            const QString url = QString::fromStdString(entry["url"].get<std::string>());
            const QString status = QString::fromStdString(entry["status"].get<std::string>());
            if (url.endsWith("gone.bin")) {
                QCOMPARE(status, QString("error"));
                // A failed task has no file to move, so its entry must carry no category at all,
                // not an empty one.
                QVERIFY(!entry.contains("category"));
            } else {
                QCOMPARE(status, QString("completed"));
                const QString category = QString::fromStdString(entry["category"].get<std::string>());
                const QString path = QString::fromStdString(entry["filePath"].get<std::string>());
                // The saved path must be the one after the move, such as ".../Videos/clip.mp4", or
                // the entry would point to a place the file has left.
                QVERIFY(path.endsWith("/" + category + "/" + url.section('/', -1)));
            }
        }
        // Ids newest first, as added.
        QCOMPARE(QString::fromStdString(history[0]["id"].get<std::string>()), QString("task_4"));
    }

    // Cancelled before its transfer began: none begins, and a retry fetches the file.
    void cancelWhileTheLinkIsResolved()
    {
        AppServices app({.pageFetcher = false});
        FixtureServer server;
        QVERIFY(server.listen());
        server.get("/doc.pdf", FixtureServer::patternBytes(0, 5000));
        GatedDrive drive;
        // The resolved link leads to the fixture server, so a request seen there means that a
        // transfer began.
        drive.answer = DriveRedirect{server.url("/doc.pdf").toString(), std::nullopt};

        ControllerHarness h;
        h.remake(onTheProgramsEngines(h, app));
        auto &c = h.c();
        c.history().setSaveDelay(20ms);
        QCoro::waitFor(c.startUp());
        c.setDriveResolver(&drive);
        DownloadQueue::NewTask v;
        v.url = "https://drive.test/file123";
        v.info = ControllerHarness::fileInfo("doc", "pdf");
        v.outputDir = h.dir();
        auto t = c.queue().add(v);
        c.schedule();
        // From here the run is held at the gate. A cancel made before this point would only test a
        // queued task.
        QTRY_COMPARE(drive.asked, 1);
        c.cancel(t->id);
        // The gate opens after the cancel, so the run wakes up with its link resolved but its task
        // already cancelled, and has to stop there.
        drive.gate->set();
        // Nothing is expected to happen, so there is no state to poll for; a transfer begun by
        // mistake gets 300 ms to show itself in the checks that follow.
        QTest::qWait(300);
        QCOMPARE(t->status, DownloadStatus::cancelled);
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!app.engine.isActive(t->id));
        QCOMPARE(QDir(h.dir()).entryList(QDir::Files), QStringList());

        // The gate is still set, so this second resolution goes straight through to the transfer.
        c.retry(t->id);
        QTRY_VERIFY2_WITH_TIMEOUT(t->status == DownloadStatus::completed,
                                  qPrintable(t->errorMessage.value_or(QString())), 10000);
        QVERIFY(t->filePath);
        QFile file(*t->filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), FixtureServer::patternBytes(0, 5000));
    }

    // Cancel and Retry while the first run still waits (for its link, or
    // in its transfer): the first run ends without touching the task, the
    // second starts after it, and only the second fetches the file.
    void retryWhileTheRunWaitsRunsOnce_data()
    {
        QTest::addColumn<bool>("resolving");
        // The rows are the two places where a run can be suspended when Cancel arrives: at the
        // gate, before any request, or inside the transfer with bytes already written.
        QTest::newRow("link being resolved") << true;
        QTest::newRow("transfer under way") << false;
    }

    void retryWhileTheRunWaitsRunsOnce()
    {
        QFETCH(bool, resolving);
        AppServices app({.pageFetcher = false});
        FixtureServer server;
        QVERIFY(server.listen());
        // At 400000 bytes a second the 300000 bytes take about 0.75 s, which leaves time to cancel
        // after the first progress is seen. The resolving row is held by the gate instead, so a
        // small body is enough.
        const QByteArray body = FixtureServer::patternBytes(0, resolving ? 5000 : 300'000);
        Route &route = server.get("/doc.pdf", body);
        if (!resolving)
            route.throttleBytesPerSecond = 400'000;
        GatedDrive drive;
        drive.answer = DriveRedirect{server.url("/doc.pdf").toString(), std::nullopt};

        ControllerHarness h;
        // The assignment destroys the controller the harness had, so h.c() is read only
        // afterwards; a reference taken before would dangle.
        h.controller = std::make_unique<DownloadController>(onTheProgramsEngines(h, app));
        auto &c = h.c();
        c.history().setSaveDelay(20ms);
        QCoro::waitFor(c.startUp());
        if (resolving)
            c.setDriveResolver(&drive);
        DownloadQueue::NewTask v;
        v.url = resolving ? QStringLiteral("https://drive.test/file123") : server.url("/doc.pdf").toString();
        v.info = ControllerHarness::fileInfo("doc", "pdf");
        v.outputDir = h.dir();
        auto t = c.queue().add(v);
        c.schedule();
        // Makes sure the first run is really suspended at the intended place before it is
        // cancelled.
        if (resolving)
            QTRY_COMPARE(drive.asked, 1);
        else
            QTRY_VERIFY(t->progress > 0);
        // The test does not return to the event loop between the two calls, so the first run has
        // no chance to end before the retry is asked for. That overlap is the case under test.
        c.cancel(t->id);
        c.retry(t->id);
        if (resolving) {
            QTest::qWait(50);
            QCOMPARE(drive.asked, 1); // the retry waits for the first run's end
            drive.gate->set();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(t->status == DownloadStatus::completed,
                                  qPrintable(t->errorMessage.value_or(QString())), 10000);
        QTest::qWait(300); // a second run would end (and fail the task) by now
        QCOMPARE(t->status, DownloadStatus::completed);
        QVERIFY(!t->errorMessage || t->errorMessage->isEmpty());
        if (resolving) {
            // One ask belongs to the cancelled run and one to the retry, yet only the retry may
            // fetch. Just GETs are counted, so a request by another method does not matter. The
            // other row is left out because its first run had already sent a request.
            QCOMPARE(drive.asked, 2);
            const auto requests = server.requests();
            QCOMPARE(std::count_if(requests.begin(), requests.end(), [](const auto &r) { return r.method == "GET"; }),
                     1);
        }
        QVERIFY(t->filePath);
        // Looks into subfolders too, because the finished file moves into a category folder.
        // QTRY_COMPARE evaluates both sides again at each try, so it follows the file and the
        // task's path through that move.
        const auto filesThere = [&] {
            QStringList files;
            for (QDirIterator it(h.dir(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                files << it.next();
            return files;
        };
        QTRY_COMPARE(filesThere(), QStringList{*t->filePath}); // no second copy, nothing left half-written
        QFile file(*t->filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
    }

    // An HLS playlist takes the same road, through the engine's front.

    void hlsTaskRunsEndToEnd()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        // Whole MPEG-TS packets of 188 bytes: 9400 bytes here and 13160 in the next segment. The
        // comparison with seg0 + seg1 at the end checks their order as well as their content.
        const QByteArray seg0 = FixtureServer::patternBytes(0, 188 * 50, 1);
        const QByteArray seg1 = FixtureServer::patternBytes(0, 188 * 70, 2);
        server.get("/live/index.m3u8",
                   "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n"
                   "#EXTINF:2.0,\nseg1.ts\n#EXT-X-ENDLIST\n");
        // The playlist names its segments by relative address, so "seg0.ts" has to be resolved
        // against /live/ to reach this route.
        server.get("/live/seg0.ts", seg0);
        server.get("/live/seg1.ts", seg1);

        AppServices app({.pageFetcher = false});
        ControllerHarness h;
        h.remake(onTheProgramsEngines(h, app));
        auto &c = h.c();
        QCoro::waitFor(c.startUp());
        MediaInfo info = ControllerHarness::fileInfo("stream", "ts");
        info.isDirect = false;
        h.flow().showOutcome({.info = info}, {});
        QCoro::waitFor(h.flow().addWithPreset(server.url("/live/index.m3u8").toString()));
        auto t = c.queue().tasks().first();
        QTRY_COMPARE_WITH_TIMEOUT(t->status, DownloadStatus::completed, 10000);
        // Into its category once the list says completed.
        QTRY_COMPARE(*t->filePath, c.settings().downloadDir + "/Videos/stream.ts");
        // The name comes from the media's title and extension, "stream" and "ts", not from the
        // address, which ends in index.m3u8.
        QFile file(*t->filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), seg0 + seg1);
    }

    // A playlist link is saved as the video it holds, from the link bar and
    // from the in-app browser's hand-off alike.
    void hlsLinkIsNamedAfterWhatItHolds_data()
    {
        QTest::addColumn<bool>("fragmentedMp4");
        QTest::addColumn<QString>("suggestedName"); // the in-app browser's; empty: the link bar
        QTest::addColumn<QString>("file");
        // The stem comes from the address (stream.m3u8) or from the suggested name (clip.m3u8).
        // The ending depends on the content: ts for plain segments, mp4 when the playlist has a
        // map line.
        QTest::newRow("MPEG-TS from the link bar") << false << QString() << "Videos/stream.ts";
        QTest::newRow("fragmented MP4 from the link bar") << true << QString() << "Videos/stream.mp4";
        QTest::newRow("MPEG-TS from the in-app browser") << false << "clip.m3u8"
                                                         << "Videos/clip.ts";
    }

    void hlsLinkIsNamedAfterWhatItHolds()
    {
        QFETCH(bool, fragmentedMp4);
        QFETCH(QString, suggestedName);
        QFETCH(QString, file);

        FixtureServer server;
        QVERIFY(server.listen());
        const QByteArray seg0 = FixtureServer::patternBytes(0, 188 * 20, 1);
        const QByteArray seg1 = FixtureServer::patternBytes(0, 188 * 30, 2);
        // The map line is the one difference between the playlists of the rows. The segments are
        // named without an extension, so their names cannot tell which kind of video they hold.
        const QByteArray map = fragmentedMp4 ? "#EXT-X-MAP:URI=\"init.mp4\"\n" : "";
        Route &playlist = server.get("/hls/stream.m3u8",
                                     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + map
                                         + "#EXTINF:2.0,\nseg0\n#EXTINF:2.0,\nseg1\n#EXT-X-ENDLIST\n");
        playlist.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
        server.get("/hls/init.mp4", "init");
        server.get("/hls/seg0", seg0);
        server.get("/hls/seg1", seg1);

        AppServices app({.pageFetcher = false});
        ControllerHarness h;
        h.remake(onTheProgramsEngines(h, app));
        auto &c = h.c();
        QCoro::waitFor(c.startUp());
        const QString url = server.url("/hls/stream.m3u8").toString();
        if (suggestedName.isEmpty()) {
            QCoro::waitFor(h.flow().analyzeLink(url));
            // These checks hold for the fragmented MP4 row as well: the card says "ts" there too,
            // although the file is saved as .mp4 in the end.
            const auto info = h.flow().analyzedInfo();
            QVERIFY(info && !info->formats.isEmpty());
            // The card shows a video without the playlist's own size.
            QCOMPARE(info->formats.first().ext, QString("ts"));
            QCOMPARE(info->formats.first().filesize, std::optional<qint64>());
            QCOMPARE(info->viewCount, std::optional<QString>());
            QCoro::waitFor(h.flow().addWithPreset(url));
        } else {
            // The in-app browser's way passes the address and name directly, with no call to
            // analyzeLink() first.
            QVERIFY(QCoro::waitFor(h.flow().quickAdd(url, suggestedName)).isAdded());
        }
        QCOMPARE(c.queue().tasks().size(), 1);
        auto t = c.queue().tasks().first();
        QTRY_COMPARE_WITH_TIMEOUT(t->status, DownloadStatus::completed, 10000);
        // value_or() keeps the polling from reading an empty optional if the path is not set yet.
        QTRY_COMPARE(t->filePath.value_or(QString()), c.settings().downloadDir + "/" + file);
        QCOMPARE(t->category, std::optional<QString>("Videos"));
        QFile saved(*t->filePath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The initialization segment has to come before the media segments, and only once; for
        // MPEG-TS nothing is put in front.
        QCOMPARE(saved.readAll(), (fragmentedMp4 ? QByteArray("init") : QByteArray()) + seg0 + seg1);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_EndToEnd.moc"
