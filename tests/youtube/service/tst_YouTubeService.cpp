/*
 * Runs YouTubeService against a local server that answers for the watch page, the player endpoint
 * and the media streams, and checks how the service picks a client combination and judges the
 * streams it gets. init() lays out the same routes before each test. A test then changes answer,
 * tailStatus or tailStatusOf, which the route handlers read only when a request arrives. The
 * player handler notes the client of each request in clients, so the order of the trials can be
 * compared. A test has to call makeService() before it uses the service.
 */
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "tests/support/RunTask.h"
#include "tests/youtube/YouTubeFixtures.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/service/YouTubeService.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

namespace {

const QString id = QStringLiteral("dQw4w9WgXcQ");
const QString watchLink = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");

// Streams 18 (muxed 360p), 137 and 136 (MP4 1080p, 720p), 271 (WebM 1440p), 140 (audio).
QByteArray playerAnswer(qint64 videoSize)
{
    // Fills the VIDEO_SIZE placeholder of the fixture, so a test knows the stream size and can
    // work out which range a probe should ask for.
    return youTubeFixture("player_service.json").replace("VIDEO_SIZE", QByteArray::number(videoSize));
}

// It carries a status and a reason but no streams, so a combination that receives it fails and the
// next one is tried.
const QByteArray unplayable = "{\"playabilityStatus\":{\"status\":\"ERROR\",\"reason\":\"This video is unavailable\"}}";

} // namespace

class TestYouTubeService : public QObject {
    Q_OBJECT

    FixtureServer server;
    QTemporaryDir dir;
    // Declared after the server and therefore destroyed before it. Between tests the old service
    // stays until makeService() replaces it.
    std::unique_ptr<YouTubeService> service;
    QByteArray answer;
    // 206 means the server honoured the requested range; any other value makes a tail probe fail.
    int tailStatus = 206;
    QHash<QString, int> tailStatusOf; // by path, over tailStatus
    QStringList clients;              // client names of the player requests, in order

    std::shared_ptr<Preferences> prefs(std::optional<qint64> stored)
    {
        // Row tag and test function both go into the name, and the file is removed first, so no
        // stored combination leaks from one row or test into another.
        const QString path =
            dir.filePath(QStringLiteral("prefs-%1.ini").arg(QTest::currentDataTag()) + QTest::currentTestFunction());
        QFile::remove(path);
        auto p = std::make_shared<Preferences>(path);
        if (stored)
            p->setInteger(QLatin1String(YouTubeService::kLastGoodComboKey), *stored);
        // Puts the value on disk now, so a test can compare the file before and after its run.
        p->flush();
        return p;
    }
    void makeService(std::shared_ptr<Preferences> p, std::chrono::milliseconds manifestLimit = std::chrono::seconds(20))
    {
        YouTubeService::Services s;
        // The callback holds the shared pointer, which keeps the preferences alive as long as the
        // service can ask for them. A null p leaves the callback unset, and the service works
        // without a stored combination.
        if (p)
            s.prefs = [p] { return p.get(); };
        s.hostMap = youTubeHostMap(server);
        s.limits.http = fastLimits();
        // This limit ends the try of one combination, not the whole search; the slow test lowers
        // it to 300 ms to see the next one take over.
        s.limits.manifest = manifestLimit;
        s.limits.probeHead = std::chrono::seconds(2);
        s.limits.probeBody = std::chrono::seconds(2);
        service = std::make_unique<YouTubeService>(std::move(s));
    }
    StreamManifest manifest()
    {
        auto client = service->getClient();
        // The 30 seconds given to runTask() lie above the default manifest limit of 20 seconds, so
        // the service's own limit can act first.
        return runTask(service->getStreamManifest(client, id), 30000);
    }

private slots:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the test functions, which all rely on the server.
        QVERIFY(server.listen());
        setCurrentLang(AppLang::en);
    }

    void init()
    {
        // The server and the members outlive a test, so everything an earlier one changed is set
        // back here.
        server.clearRoutes();
        server.clearLog();
        clients.clear();
        // With 5000 bytes per video the probed tail is the whole stream, bytes 0 to 4999.
        answer = playerAnswer(5000);
        tailStatus = 206;
        tailStatusOf.clear();
        Route watch;
        watch.host = "www.youtube.com";
        watch.path = "/watch";
        watch.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.body = youTubeFixture("watch.html");
            r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            return r;
        };
        server.addRoute(watch);
        Route api;
        api.method = "POST";
        api.path = "/youtubei/v1/player";
        // Only combination 7 asks the music host; one test makes it slow.
        if (QTest::currentTestFunction() == QLatin1String("slowCombinationGivesWayToTheNext"))
            api.host = "www.youtube.com";
        api.handler = [this](const FixtureRequest &req) {
            const Json body = Json::parse(req.body.toStdString(), nullptr, false);
            const auto &client = body["context"]["client"];
            // A "-" marks a request without androidSdkVersion. It tells apart combinations that
            // use the same client name, such as "ANDROID" and "ANDROID-".
            clients << QString::fromStdString(client.value("clientName", ""))
                    + (client.contains("androidSdkVersion") ? "" : "-");
            FixtureResponse r;
            r.body = answer;
            r.headers = {{"Content-Type", "application/json"}};
            return r;
        };
        server.addRoute(api);
        visitorDataRoute(server);
        Route media;
        media.method = "*";
        media.path = "/videoplayback/*";
        media.handler = [this](const FixtureRequest &req) {
            FixtureResponse r;
            r.body = QByteArray(100, 'm');
            if (req.rangeStart) {
                // A status set for this path wins over the general one, so a test can refuse a
                // single stream and let the others pass.
                r.status = tailStatusOf.value(req.path, tailStatus);
                if (r.status == 206)
                    r.headers = {{"Content-Range",
                                  QByteArray("bytes ") + QByteArray::number(*req.rangeStart) + "-"
                                      + QByteArray::number(req.rangeEnd.value_or(0)) + "/*"}};
                // Both ends of a range are included, hence the 1: from 0 to 4999 makes 5000 bytes.
                // The body has this length whatever the status, so a refusal has to be seen from
                // the status.
                r.body = QByteArray(int(req.rangeEnd.value_or(0) - *req.rangeStart + 1), 't');
            }
            return r;
        };
        server.addRoute(media);
    }

    void trialOrderFromTheRememberedCombination_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<QStringList>("order");
        // The requests of a full round from combination 0. There are ten for eight combinations
        // because one can ask more than once: number 3 asks as IOS- and then as ANDROID_VR.
        const QStringList all{"ANDROID",    "ANDROID", "IOS-",     "ANDROID_VR", "IOS-",
                              "ANDROID_VR", "WEB-",    "TVHTML5-", "ANDROID-",   "ANDROID_MUSIC"};
        // Combinations 6 and 7 make the last two requests of the list. They come first, then the
        // round wraps to 0 through 5, which make the first eight.
        QTest::newRow("6") << qint64(6) << (QStringList{"ANDROID-", "ANDROID_MUSIC"} + all.mid(0, 8));
        // Starting at 7 puts the last request first and the other nine after it.
        QTest::newRow("12 clamped to 7") << qint64(12) << (QStringList{"ANDROID_MUSIC"} + all.mid(0, 9));
        QTest::newRow("-3 clamped to 0") << qint64(-3) << all;
    }
    void trialOrderFromTheRememberedCombination()
    {
        QFETCH(qint64, stored);
        QFETCH(QStringList, order);
        auto p = prefs(stored);
        makeService(p);
        answer = unplayable;
        try {
            // When every combination fails, the caller must see VideoUnplayableException; another
            // type would escape the catch and fail the test.
            manifest();
            QFAIL("no failure");
        } catch (const VideoUnplayableException &) {
        }
        QCOMPARE(clients, order);
        // Nothing succeeded: the raw value stays in memory and in the store.
        QCOMPARE(p->integer(QLatin1String(YouTubeService::kLastGoodComboKey)), stored);
        // The clamp to 0 through 7 is applied on reading, so 12 stays stored while 7 is used.
        QCOMPARE(service->loadLastGoodCombo(), int(std::clamp<qint64>(stored, 0, 7)));
    }

    void successAtTheRememberedIndexWritesNothing()
    {
        auto p = prefs(3);
        const QByteArray before = readFile(p->filePath());
        makeService(p);
        const StreamManifest m = manifest();
        QCOMPARE(m.videoOnly().size(), 3);
        // Combination 3 alone was asked, so the trial stopped at the first success.
        QCOMPARE(clients, (QStringList{"IOS-", "ANDROID_VR"}));
        // Without this flush a needless write could still be waiting in memory and the file would
        // look unchanged.
        p->flush();
        QCOMPARE(readFile(p->filePath()), before);
    }

    void slowCombinationGivesWayToTheNext()
    {
        // Combination 7 alone asks the music host, which answers too late.
        auto p = prefs(7);
        Route slow;
        slow.method = "POST";
        slow.host = "music.youtube.com";
        slow.path = "/youtubei/v1/player";
        // The body is a good answer, so the delay is the one reason for this combination to fail.
        // The route keeps no note in clients.
        slow.body = answer;
        // A hundred times the limit of 300 ms set below.
        slow.delayMs = 30000;
        server.addRoute(slow);
        makeService(p, std::chrono::milliseconds(300));
        QElapsedTimer t;
        t.start();
        manifest();
        // Ten seconds is well under the 30 of the delayed answer, so this holds only if the try
        // was cut short.
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(clients, QStringList{"ANDROID"}); // combination 0, right after
        QCOMPARE(service->loadLastGoodCombo(), 0);
        p->flush();
        // A second Preferences object reads the file anew, which proves that the new index was
        // stored and not just kept in memory.
        QCOMPARE(Preferences(p->filePath()).integer(QLatin1String(YouTubeService::kLastGoodComboKey)), 0);
    }

    void tailProbeDecidesTheHeights_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("heights");
        QTest::addColumn<QStringList>("formats");
        QTest::newRow("206") << 206 << QList<int>{360, 720, 1080, 1440}
                             << QStringList{"18", "271_video", "137_video", "136_video", "140_audio"};
        // 200 means the range was ignored and 403 that it was refused. Either way the separate
        // streams are dropped, and the list shrinks to the muxed format and the audio_only entry.
        QTest::newRow("200") << 200 << QList<int>{360} << QStringList{"18", "audio_only"};
        QTest::newRow("403") << 403 << QList<int>{360} << QStringList{"18", "audio_only"};
    }
    void tailProbeDecidesTheHeights()
    {
        QFETCH(int, status);
        QFETCH(QList<int>, heights);
        QFETCH(QStringList, formats);
        makeService(nullptr);
        tailStatus = status;
        const MediaInfo info = runTask(
            service->analyzeLink(QStringLiteral("https://youtube.com/shorts/dQw4w9WgXcQ?feature=share")), 30000);
        QCOMPARE(info.availableHeights, heights);
        QStringList ids;
        for (const MediaFormat &f : info.formats)
            ids << f.format_id;
        QCOMPARE(ids, formats);
        // The link was a Shorts address with a query, and the plain id has to come out of it.
        QCOMPARE(info.id, id);
        // Braces and a quote inside the title must not cut it short.
        QCOMPARE(info.title, QStringLiteral("A {braced} title \" with quote"));
        QCOMPARE(info.uploader, QStringLiteral("Fixture Author"));
        QCOMPARE(info.duration, 212);
        // 1.5 billion is still written in millions; there is no larger unit.
        QCOMPARE(info.viewCount, QStringLiteral("1500.0M views"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://i.ytimg.com/vi/dQw4w9WgXcQ/maxresdefault.jpg"));
        QVERIFY(info.isYouTube && !info.isDirect);
        // The tallest MP4 video-only stream, its last bytes only.
        const auto probes = server.requestsFor(QStringLiteral("/videoplayback/137"));
        // 271 is taller with 1440 lines, but it is WebM, so the one probe goes to 137.
        QCOMPARE(probes.size(), 1);
        QCOMPARE(probes[0].rangeStart, 0);
        QCOMPARE(probes[0].rangeEnd, 4999);
        // The probe goes to the media host and must not carry the user's cookies there.
        QVERIFY(!probes[0].hasHeader("Cookie"));
    }

    void probeReadsNoBodyOfAServerIgnoringRange()
    {
        makeService(nullptr);
        Route big;
        big.path = "/big";
        big.generatedSize = 256LL * 1024 * 1024;
        // The server will send all 256 MiB from the start, whatever range is asked for.
        big.acceptRanges = false;
        server.addRoute(big);
        QVERIFY(!runTask(service->probeTail(server.url(QStringLiteral("/big")).toString(), big.generatedSize)));
        // The condition is never true, so this just waits 200 ms; a transfer still running would
        // go on adding to the count.
        waitUntil([] { return false; }, 200);
        // The bound is not zero, because a server can hand some data to the socket buffers before
        // it notices the closed connection.
        QVERIFY2(server.bodyBytesSent(QStringLiteral("/big")) < 32 * 1024 * 1024,
                 qPrintable(QString::number(server.bodyBytesSent(QStringLiteral("/big")))));
        // No size: passes without a request; an unreachable server passes too.
        server.clearLog();
        QVERIFY(runTask(service->probeTail(server.url(QStringLiteral("/big")).toString(), 0)));
        QVERIFY(server.requests().isEmpty());
        // A failed connection proves nothing about the stream, so unlike a wrong answer it does
        // not count against it.
        QVERIFY(runTask(service->probeTail(QStringLiteral("http://127.0.0.1:9/x"), 1000)));
    }

    // A stream cut short by its server asks for a lower quality; a manifest
    // with nothing that fits the request must not send the user that way.
    void resolveFailures_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<bool>("audioOnly");
        QTest::addColumn<int>("tail");
        QTest::addColumn<bool>("dropAudio");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("every tail refused") << "best_1080" << false << 403 << false << "errQualityTruncated";
        // The tails pass with 206 here, so the missing audio is the only cause left.
        QTest::newRow("audio asked, manifest without audio") << "audio_only" << true << 206 << true << "errQualityUnavailable";
        // clang-format on
    }
    void resolveFailures()
    {
        QFETCH(QString, selector);
        QFETCH(bool, audioOnly);
        QFETCH(int, tail);
        QFETCH(bool, dropAudio);
        QFETCH(QString, error);
        makeService(nullptr);
        tailStatus = tail;
        if (dropAudio) {
            Json player = Json::parse(answer.toStdString());
            auto &adaptive = player["streamingData"]["adaptiveFormats"];
            // erase() returns the iterator after the removed entry, so the loop steps on by itself
            // only past an entry it keeps. The rfind() from position 0 tests for the prefix
            // "audio/".
            for (auto it = adaptive.begin(); it != adaptive.end();)
                it = (*it)["mimeType"].get<std::string>().rfind("audio/", 0) == 0 ? adaptive.erase(it) : it + 1;
            player["streamingData"]["formats"] = Json::array(); // the muxed stream has audio too
            answer = QByteArray::fromStdString(player.dump());
        }
        try {
            runTask(service->resolveDownload(selector, audioOnly, id), 60000);
            QFAIL("no failure");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), uiText(error.toLatin1().constData()));
        }
        // Ten requests are a full round, as in the trial order test: neither a refused tail nor
        // missing audio ends the search early.
        QCOMPARE(clients.size(), 10); // every combination was tried
    }

    void resolveFallsBackToTheMuxedStream()
    {
        makeService(nullptr);
        // Only 137 is refused, while 136 would pass its probe. The plan still goes to the muxed 18
        // at 360 and not to a pair at 720.
        tailStatusOf.insert(QStringLiteral("/videoplayback/137"), 403);
        const YouTubeDownloadPlan plan =
            runTask(service->resolveDownload(QStringLiteral("best_1080"), false, id), 30000);
        QCOMPARE(plan.url, QStringLiteral("https://rr1.googlevideo.com/videoplayback/18"));
        QCOMPARE(plan.height, 360);
        QVERIFY(!plan.isPair());
    }

    void aNewCookieBuildsANewClient()
    {
        makeService(nullptr);
        // Holding the first client keeps its address in use, so the comparison after dispose()
        // cannot be fooled by a new client placed at the same address.
        auto first = service->getClient();
        QCOMPARE(service->getClient(), first);
        service->dispose();
        QVERIFY(first->http().isClosed());
        QVERIFY(service->getClient() != first);
    }
};

QTEST_GUILESS_MAIN(TestYouTubeService)
#include "tst_YouTubeService.moc"
