// Link analysis as the controller runs it: the add-flow fields, overlapping
// analyses, quick add through the real engine and Drive tasks resolved again.

#include "app/services/AppServices.h"
#include "core/stores/CookieStore.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeYouTube.h"

using namespace kestro;
using namespace kestro::test;
using namespace std::chrono_literals;

namespace {

// The busy flags at each notification.
struct FlagLog {
    // Each pair holds isAnalyzing and isProbing in that order, so {true, true} means the probe
    // runs inside an analysis.
    QList<QPair<bool, bool>> states;
    void attach(AddFlow &flow, QObject *context)
    {
        QObject::connect(&flow, &AddFlow::changed, context, [this, &flow] {
            states.append({flow.isAnalyzing(), flow.isProbing()});
        });
    }
};

// The same id goes into the shared link and into the expected download address, so the Drive test
// shows that it is carried from one to the other.
const QString kDriveId = QStringLiteral("1AbCdEfGhIjKlMnOp");

} // namespace

// Qt Test calls init and cleanup around each test function, so a test that needs more than
// /setup.exe adds its own routes at its start.
class ControllerAnalysisTest : public QObject, MappedServer {
    Q_OBJECT
private:
private slots:
    // A failure here makes Qt Test skip the test functions, which could not run without the
    // server.
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        // These are the host names the tests address. youtube.example is not among them, because
        // FakeYouTube stands in for that service.
        resetServer({QStringLiteral("files.example.com"), QStringLiteral("slow.example.com"),
                     QStringLiteral("drive.google.com"), QStringLiteral("drive.usercontent.google.com"),
                     QStringLiteral("www.ted.com")});
        server.get(QStringLiteral("/setup.exe"), QByteArray(5000, 'x'));
    }
    void cleanup() { releaseHosts(); }

    void directLinkFillsTheFields()
    {
        ControllerHarness h(true, &scope->sites());
        // The cookie is stored for example.com but expected for files.example.com, so the lookup
        // has to cover subdomains.
        h.cookies.setForSite(QStringLiteral("https://example.com/"), QStringLiteral("sid=7"));
        FlagLog log;
        log.attach(h.flow(), this);
        await(h.flow().analyzeLink(QStringLiteral("  files.example.com/setup.exe ")));
        // Three notifications are expected: analysis begins, the probe joins it, and both flags
        // fall together. Clearing them one after the other would add a fourth entry and fail here.
        QCOMPARE(log.states, (QList<QPair<bool, bool>>{{true, false}, {true, true}, {false, false}}));
        QVERIFY(h.flow().analyzedInfo() && h.flow().analyzedInfo()->isDirect);
        QCOMPARE(h.flow().analyzedInfo()->title, QStringLiteral("setup.exe"));
        QCOMPARE(h.flow().analyzedUrl().value_or(QString()), QStringLiteral("https://files.example.com/setup.exe"));
        QVERIFY(!h.flow().analyzeError());
        QCOMPARE(h.flow().pendingDirectUrl().value_or(QString()),
                 QStringLiteral("https://files.example.com/setup.exe"));
        QCOMPARE(h.flow().pendingDirectCookie().value_or(QString()), QStringLiteral("sid=7"));

        // Refusals leave the earlier result in place and show no busy flag.
        log.states.clear();
        // This link has a scheme but no host, so it is refused as invalid; the ftp link below is
        // well formed and is refused for its scheme.
        await(h.flow().analyzeLink(QStringLiteral("https://")));
        QCOMPARE(h.flow().analyzeError().value_or(QString()), QStringLiteral("Invalid URL"));
        await(h.flow().analyzeLink(QStringLiteral("ftp://files.example.com/setup.exe")));
        QCOMPARE(h.flow().analyzeError().value_or(QString()), QStringLiteral("Must start with http:// or https://"));
        QVERIFY(h.flow().analyzedInfo());
        // One notification per refusal, which announces the new error text while both flags stay
        // false.
        QCOMPARE(log.states, (QList<QPair<bool, bool>>{{false, false}, {false, false}}));

        // Blank and magnet links change nothing and do not notify.
        RecordingMagnets magnets;
        h.flow().setMagnetSink(&magnets);
        log.states.clear();
        await(h.flow().analyzeLink(QStringLiteral("   ")));
        await(h.flow().analyzeLink(QStringLiteral(" magnet:?xt=urn:btih:0123 ")));
        // The link reaches the sink without the spaces around it.
        QCOMPARE(magnets.links, QStringList{QStringLiteral("magnet:?xt=urn:btih:0123")});
        QVERIFY(log.states.isEmpty());
        // Still the text from the ftp link, which shows that neither the blank nor the magnet link
        // touched the error.
        QCOMPARE(h.flow().analyzeError().value_or(QString()), QStringLiteral("Must start with http:// or https://"));

        // The next analysis clears what the last one left, pending address included.
        await(h.flow().analyzeLink(refusedUrl(QStringLiteral("/x.zip"))));
        // This link passes the address checks and fails only at the connection, so unlike a
        // refusal it has already cleared the earlier result.
        QCOMPARE(h.flow().analyzeError().value_or(QString()), QStringLiteral("Connection failed"));
        QVERIFY(!h.flow().analyzedInfo() && !h.flow().analyzedUrl() && !h.flow().pendingDirectUrl()
                && !h.flow().pendingDirectCookie());
    }

    void signInErrorSetsLoginUrl()
    {
        ControllerHarness h(true, &scope->sites());
        FakeYouTube youTube;
        // The fake answers both links below: the one ending in login with an error and a sign-in
        // address, the one ending in ok with a result.
        h.c().adding().setYouTubeService(&youTube);
        await(h.flow().analyzeLink(QStringLiteral("https://youtube.example/watch/login")));
        QCOMPARE(h.flow().analyzeError().value_or(QString()), QStringLiteral("Sign in first"));
        QCOMPARE(h.flow().loginUrl().value_or(QString()), QStringLiteral("https://youtube.example/signin"));
        await(h.flow().analyzeLink(QStringLiteral("https://youtube.example/watch/ok")));
        // The sign-in address belongs to the error, so a later success must remove both.
        QVERIFY(!h.flow().loginUrl() && !h.flow().analyzeError());
        QVERIFY(h.flow().analyzedInfo() && h.flow().analyzedInfo()->isYouTube);
    }

    // A slow earlier analysis never overwrites a newer result.
    void overlappingAnalyses()
    {
        Route slow;
        slow.host = "slow.example.com";
        slow.path = QStringLiteral("/old.iso");
        slow.body = "old";
        // The delay keeps the first analysis in flight while the second, whose route has none,
        // runs to its end.
        slow.delayMs = 300;
        server.addRoute(slow);

        ControllerHarness h(true, &scope->sites());
        // Started but not awaited here; the task is kept so that the test can let it finish later.
        auto first = h.flow().analyzeLink(QStringLiteral("https://slow.example.com/old.iso"));
        await(h.flow().analyzeLink(QStringLiteral("https://files.example.com/setup.exe")));
        QCOMPARE(h.flow().analyzedInfo()->title, QStringLiteral("setup.exe"));
        // The first analysis is still waiting for its answer at this point, so the flag follows
        // the newest analysis and not the number still running.
        QVERIFY(!h.flow().isAnalyzing());
        // Now the late answer for old.iso comes in, and the title must remain setup.exe.
        await(std::move(first));
        QCOMPARE(h.flow().analyzedInfo()->title, QStringLiteral("setup.exe"));
        QCOMPARE(h.flow().analyzedUrl().value_or(QString()), QStringLiteral("https://files.example.com/setup.exe"));
        QVERIFY(!h.flow().isAnalyzing() && !h.flow().isProbing());

        // A refusal is newer too: the running analysis stops reporting.
        auto second = h.flow().analyzeLink(QStringLiteral("https://slow.example.com/old.iso"));
        await(h.flow().analyzeLink(QStringLiteral("ftp://x")));
        QVERIFY(!h.flow().isAnalyzing());
        await(std::move(second));
        // The field is empty for two reasons: the second analysis cleared the setup.exe result
        // when it began, and its own result was dropped after the refusal.
        QVERIFY(!h.flow().analyzedInfo());
        QCOMPARE(h.flow().analyzeError().value_or(QString()), QStringLiteral("Must start with http:// or https://"));
    }

    // Runs a download from quick add to the finished file, with the engine's transfers in place of
    // the harness's recorded ones.
    void quickAddDownloadsADirectFile()
    {
        EngineTimings timings;
        timings.probeGetDelayMs = 20;
        // Declared before the harness and therefore destroyed after it, so the services outlive
        // the controller that holds pointers to them.
        AppServices app({.pageFetcher = false});
        app.engine.setTimings(timings);
        Route file;
        file.path = QStringLiteral("/report.pdf");
        // The server generates these 307200 bytes from a pattern, and the same range is asked of
        // patternBytes to check the file.
        file.generatedSize = 300 * 1024;
        server.addRoute(file);

        ControllerHarness h(true, &scope->sites());
        DownloadController::Services services;
        services.clock = &h.clock;
        services.transfers = &app.transfers;
        services.torrentService = &app.torrents;
        services.preferences = &h.preferences;
        services.cookies = &h.cookies;
        services.sites = &scope->sites();
        h.remake(services);
        // Taken after remake, so that it refers to the controller working with the services above.
        auto &c = h.c();
        c.history().setSaveDelay(20ms);
        await(c.startUp());

        const QString url = server.url(QStringLiteral("/report.pdf")).toString();
        QVERIFY(await(h.flow().quickAdd(url, QStringLiteral("Quarterly.pdf"))).isAdded());
        QCOMPARE(c.queue().tasks().size(), 1);
        const auto task = c.queue().tasks().first();
        QCOMPARE(task->url, url);
        QCOMPARE(task->formatSelector, QStringLiteral("direct"));
        // Quick add finds out that the link is direct without filling the fields of the add flow.
        QVERIFY(!h.flow().analyzedInfo());
        QVERIFY(waitUntil([&] { return task->status == DownloadStatus::completed; }, 10000));
        QFile done(task->filePath.value_or(QString()));
        QVERIFY(done.open(QIODevice::ReadOnly));
        QCOMPARE(done.readAll(), FixtureServer::patternBytes(0, 300 * 1024));
        // The given name replaces report.pdf from the address.
        QCOMPARE(QFileInfo(task->filePath.value_or(QString())).fileName(), QStringLiteral("Quarterly.pdf"));

        // A page of a site is not a direct file: quick add adds nothing.
        Route page;
        page.host = "www.ted.com";
        page.path = QStringLiteral("/talks/a");
        // The page names a video file, yet the address asked for is the page itself, and that
        // decides the answer.
        page.body = "<meta property=\"og:video\" content=\"https://files.example.com/t.mp4\">";
        server.addRoute(page);
        QVERIFY(!await(h.flow().quickAdd(QStringLiteral("https://www.ted.com/talks/a"))).isAdded());
        QCOMPARE(c.queue().tasks().size(), 1);
    }

    // A Drive task asks Drive again when it starts, with the stored Drive cookie.
    void driveTaskResolvesAgain()
    {
        Route drive;
        drive.host = "drive.usercontent.google.com";
        drive.path = QStringLiteral("/download");
        drive.body = "PK-file";
        // The expected request cookie joins the stored SID=g with NID=fresh from this answer; the
        // Secure attribute is not part of it.
        drive.headers = {{"Content-Type", "application/zip"}, {"Set-Cookie", "NID=fresh; Secure"}};
        server.addRoute(drive);
        ControllerHarness h(true, &scope->sites());
        h.cookies.setForSite(QStringLiteral("https://drive.google.com/"), QStringLiteral("SID=g"));
        // Puts a result into the add flow by hand, so that the task can be added without an
        // analysis having contacted the server.
        h.flow().showOutcome({.info = ControllerHarness::fileInfo(QStringLiteral("a"), QStringLiteral("zip"))}, {});
        await(h.flow().addWithPreset(QStringLiteral("https://drive.google.com/file/d/") + kDriveId
                                     + QStringLiteral("/view")));
        // The transfer starts only after Drive has answered, so the start has to be waited for.
        QVERIFY(waitUntil([&] { return !h.transfers.started.isEmpty(); }, 5000));
        const DownloadRequest &request = h.transfers.started.first().request;
        QCOMPARE(request.url,
                 QStringLiteral("https://drive.usercontent.google.com/download?id=") + kDriveId
                     + QStringLiteral("&export=download&authuser=0"));
        QCOMPARE(request.cookie, QStringLiteral("SID=g; NID=fresh"));
        // The first request can carry only the stored cookie, as NID arrives with its answer.
        QCOMPARE(server.requests().first().header("cookie"), QByteArray("SID=g"));
    }
};

// Supplies a main with a QCoreApplication, so the test needs no display. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(ControllerAnalysisTest)
#include "tst_ControllerAnalysis.moc"
