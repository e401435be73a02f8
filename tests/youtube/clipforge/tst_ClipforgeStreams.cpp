/*
 * Looks up streams against a local FixtureServer and checks both the result and the requests made
 * on the way. init() registers canned routes before each test and then builds the HTTP, player and
 * stream clients. The route handlers read their answers from members when a request arrives, so a
 * test sets playerAnswer, watchPage or streamHeadStatus first and calls manifest() or failure()
 * afterwards. It then compares streams or error text, and count() reads the server's log, which is
 * where retries and reuse become visible.
 */
#include "tests/support/RunTask.h"
#include "tests/youtube/YouTubeFixtures.h"
#include "youtube/clipforge/ClientProfiles.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/PlayerClient.h"
#include "youtube/clipforge/StreamsClient.h"
#include "youtube/clipforge/WatchPage.h"

#include <QTest>
#include <QTimer>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

namespace {

// The expected error texts below spell this id out, so a different id here means changing those
// strings too.
const QString id = QStringLiteral("dQw4w9WgXcQ");

// One short text per stream, in the given order. The track id is added because a tag alone is not
// unique: the player fixture has two streams with tag 140, shown as "140/en.4" and "140/de.3".
QStringList describe(const QList<StreamInfo> &streams)
{
    QStringList out;
    for (const StreamInfo &s : streams)
        out.append(QString::number(s.tag) + (s.audioTrack ? QLatin1Char('/') + s.audioTrack->id : QString()));
    return out;
}

} // namespace

// Lets a QVariant hold a ClientProfile, which the "profile" column of requestOfEveryProfile_data()
// needs. It has to stand at global scope and before the first use of that column.
Q_DECLARE_METATYPE(kestro::clipforge::ClientProfile)

class TestClipforgeStreams : public QObject {
    Q_OBJECT

    FixtureServer server;
    // The order of these three matters: player is built from http, and streams from both. Members
    // are destroyed in reverse, so a client goes before the ones it was given, and the server
    // above goes last.
    std::unique_ptr<ClipforgeHttpClient> http;
    std::unique_ptr<PlayerClient> player;
    std::unique_ptr<StreamsClient> streams;
    // Read by the player route at the time of the request, so a test may replace it any time after
    // init() and before the call.
    QByteArray playerAnswer;
    QByteArray watchPage;
    // Status given to any request for /videoplayback/18, whatever its method; the other media
    // paths stay at 200.
    int streamHeadStatus = 200;

    // Blocks until the lookup is done. An exception from the task passes through to the caller,
    // which is what failure() builds on; a test that calls this directly expects success.
    StreamManifest manifest(const QList<ClientProfile> &profiles)
    {
        return runTask(streams->getManifest(id, profiles), 20000);
    }
    // The failure's kind and message.
    QPair<QString, QString> failure(const QList<ClientProfile> &profiles)
    {
        // The Clipforge type is caught first because it gives kind and text separately. Its what()
        // would return both joined in one string, and the kind could no longer be compared on its
        // own.
        try {
            manifest(profiles);
        } catch (const ClipforgeException &e) {
            return {e.kindName(), e.message()};
        } catch (const std::exception &e) {
            return {QStringLiteral("other"), QString::fromUtf8(e.what())};
        }
        // An empty pair means that nothing was thrown; firstStreamCheck() takes an empty kind as
        // success.
        return {};
    }
    // Requests logged for the path since init() cleared the log. Without a method all of them
    // count; with "HEAD", for example, a GET to the same path adds 0.
    qsizetype count(const QString &path, const QByteArray &method = {}) const
    {
        qsizetype n = 0;
        for (const FixtureRequest &r : server.requestsFor(path))
            n += method.isEmpty() || r.method == method;
        return n;
    }

private slots:
    // The server starts once and keeps listening for the whole class, while init() runs again
    // before each test and each data row.
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        // Routes and log outlive a single test because the server does. Without clearing them, the
        // counts of one row would include the requests of the rows before it.
        server.clearRoutes();
        server.clearLog();
        playerAnswer = youTubeFixture("player_ok.json");
        watchPage = youTubeFixture("watch.html");
        streamHeadStatus = 200;
        Route watch;
        watch.host = "www.youtube.com";
        watch.path = "/watch";
        // Capturing this instead of a copy of the page is what lets a test swap watchPage after
        // init() has run.
        watch.handler = [this](const FixtureRequest &) {
            FixtureResponse r;
            r.body = watchPage;
            // Two separate Set-Cookie headers give the client real cookies to keep, so the later
            // check that none reaches the stream host has something to catch.
            r.headers = {{"Content-Type", "text/html; charset=utf-8"},
                         {"Set-Cookie", "YSC=abc; path=/"},
                         {"Set-Cookie", "PREF=tz=Europe; path=/"}};
            return r;
        };
        server.addRoute(watch);
        Route api;
        api.method = "POST";
        api.path = "/youtubei/v1/player";
        api.handler = [this](const FixtureRequest &) {
            FixtureResponse r;
            r.body = playerAnswer;
            r.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
            return r;
        };
        server.addRoute(api);
        visitorDataRoute(server);
        // Catch-all for the media addresses. Its wildcards also cover the paths of the manifest
        // routes, and it is registered after them.
        Route media;
        media.method = "*";
        media.path = "/*";
        media.handler = [this](const FixtureRequest &req) {
            FixtureResponse r;
            r.status = req.path == QLatin1String("/videoplayback/18") ? streamHeadStatus : 200;
            // The 3000 bytes are the size expected for stream 136, which has to be asked for over
            // HTTP.
            r.body = QByteArray(3000, 'm');
            return r;
        };
        hostRoute(server, "manifest.googlevideo.com", QStringLiteral("/api/manifest/dash/id/1"),
                  youTubeFixture("dash.mpd"));
        hostRoute(server, "manifest.googlevideo.com", QStringLiteral("/api/manifest/hls_variant/id/1"),
                  youTubeFixture("hls.m3u8"));
        server.addRoute(media);

        // New clients for each test, so visitor data kept by one client cannot hide a request that
        // the next test counts.
        http = std::make_unique<ClipforgeHttpClient>(std::nullopt, fastLimits(), youTubeHostMap(server));
        player = std::make_unique<PlayerClient>(*http);
        streams = std::make_unique<StreamsClient>(*http, *player);
    }

    // Pins the order and content of the combinations. A "-" marks a profile whose payload has no
    // androidSdkVersion, which keeps "ANDROID" and "ANDROID-" apart although both report the same
    // client name. "IOS-+ANDROID_VR" is therefore one combination of two profiles.
    void theEightCombinations()
    {
        QStringList names;
        for (const auto &combo : clientCombos()) {
            QStringList inCombo;
            for (const ClientProfile &p : combo)
                inCombo.append(p.clientName()
                               + (p.payload["context"]["client"].contains("androidSdkVersion") ? "" : "-"));
            names.append(inCombo.join(QLatin1Char('+')));
        }
        QCOMPARE(names,
                 (QStringList{"ANDROID", "ANDROID+IOS-", "ANDROID_VR", "IOS-+ANDROID_VR", "WEB-", "TVHTML5-",
                              "ANDROID-", "ANDROID_MUSIC"}));
        QVERIFY(profiles::ios().apiUrl.contains(
            QLatin1String("?key=Rk3mT8vQx1Lw6NbZ2cYp9Hd4Gs7Jf0Ua5Ei_KoM&prettyPrint=false")));
    }

    // Follows one player answer into typed streams. The seven streams split without overlap into
    // one muxed, three video-only and three audio-only, and each group keeps the order of the full
    // list.
    void playerStreamsBecomeTypedStreams()
    {
        const StreamManifest m = manifest({profiles::android()});
        QCOMPARE(describe(m.streams()), (QStringList{"18", "137", "136", "248", "140/en.4", "140/de.3", "251"}));
        QCOMPARE(describe(m.muxed()), QStringList{"18"});
        QCOMPARE(describe(m.videoOnly()), (QStringList{"137", "136", "248"}));
        QCOMPARE(describe(m.audioOnly()), (QStringList{"140/en.4", "140/de.3", "251"}));

        const StreamInfo &muxed = m.muxed()[0];
        QCOMPARE(muxed.videoCodec, QStringLiteral("avc1.42001e"));
        QCOMPARE(muxed.audioCodec, QStringLiteral("mp4a.40.2"));
        QCOMPARE(muxed.size.totalBytes, 1000); // from clen, no HEAD
        QCOMPARE(muxed.videoResolution, (VideoResolution{640, 360}));
        const StreamInfo &full = m.videoOnly()[0];
        QCOMPARE(full.qualityLabel, QStringLiteral("1080p"));
        QCOMPARE(full.framerate.framesPerSecond, 60);
        // Index 1 of the video-only list is 136, the entry that exercises the fallbacks for
        // missing values.
        const StreamInfo &probed = m.videoOnly()[1];
        QCOMPARE(probed.size.totalBytes, 3000);                         // from the HEAD answer
        QCOMPARE(probed.videoResolution, (VideoResolution{1280, 720})); // the quality's default
        QCOMPARE(probed.framerate.framesPerSecond, 24);
        const StreamInfo &opus = m.audioOnly()[2];
        QCOMPARE(opus.url, QUrl(QStringLiteral("https://rr1.googlevideo.com/videoplayback/251?clen=700")));
        QCOMPARE(opus.audioCodec, QStringLiteral("opus"));
        QCOMPARE(opus.container.name, QStringLiteral("webm"));
        QCOMPARE(opus.qualityLabel, QString());

        // Only the entry without a size was probed, plus the check of the first stream.
        QCOMPARE(count(QStringLiteral("/videoplayback/136"), "HEAD"), 1);
        QCOMPARE(count(QStringLiteral("/videoplayback/18"), "HEAD"), 1);
        // No method is given, so this rules out a GET as well as a HEAD: a stream that is neither
        // first nor lacking a size causes no traffic.
        QCOMPARE(count(QStringLiteral("/videoplayback/137")), 0);
        // The ftp entry and the unparsable one were never fetched.
        QCOMPARE(count(QStringLiteral("/videoplayback/22")), 0);
        QCOMPARE(count(QStringLiteral("/x")), 0);
        // No cookie went to the stream host.
        for (const FixtureRequest &r : server.requests()) {
            if (r.host == "rr1.googlevideo.com")
                QVERIFY(!r.hasHeader("Cookie"));
        }
    }

    void dashAndHlsStreamsJoinTheManifest()
    {
        // Must be set before manifest() is called, since the route sends whatever the member holds
        // at that moment.
        playerAnswer = youTubeFixture("player_manifests.json");
        const StreamManifest m = manifest({profiles::android()});
        // 18, then DASH 137, 136 (segments) and 140, then HLS 233, 95 and 231.
        QCOMPARE(describe(m.streams()), (QStringList{"18", "137", "136", "140", "233", "95", "231"}));
        // The three views leave the HLS kinds out: 95 is hlsMuxed but not in muxed(), 233 is not
        // in audioOnly(), and 231 is not in videoOnly(). They are reached through streams().
        QCOMPARE(describe(m.muxed()), QStringList{"18"});
        QCOMPARE(describe(m.videoOnly()), QStringList{"137"}); // the segmented one is left out
        QCOMPARE(describe(m.audioOnly()), QStringList{"140"});
        // Index 2 is the segmented 136, which videoOnly() drops but the full list still holds with
        // its five fragments.
        const StreamInfo &segmented = m.streams()[2];
        QCOMPARE(segmented.fragments.size(), 5);
        QCOMPARE(segmented.videoResolution, (VideoResolution{0, 0})); // no width or height: never -1
        QCOMPARE(m.streams()[1].bitrate.bitsPerSecond, 4000000);
        QCOMPARE(m.streams()[4].kind, StreamInfo::Kind::hlsAudioOnly);
        QCOMPARE(m.streams()[5].kind, StreamInfo::Kind::hlsMuxed);
        QCOMPARE(m.streams()[5].size.totalBytes, 5000);
        QCOMPARE(m.streams()[6].kind, StreamInfo::Kind::hlsVideoOnly);
        QCOMPARE(m.streams()[6].framerate.framesPerSecond, 24);
        QVERIFY(m.toString().contains(QLatin1String("~")));
    }

    // Each row names a player answer, the error it must lead to, and the number of player requests
    // allowed. One post per row means these failures are final: asking again would not change the
    // answer, so no retry may happen.
    void playability_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("posts");
        QTest::newRow("login required") << "player_login.json"
                                        << "VideoUnplayableException"
                                        << "Video 'dQw4w9WgXcQ' is unplayable.\nStreams are not available for this "
                                           "video.\nIn most cases, this error indicates that there are \nsome "
                                           "restrictions in place that prevent watching this video.\nReason: Sign in "
                                           "to confirm your age"
                                        << 1;
        // Here the error must be the purchase kind and name the preview video, not the general
        // unplayable kind.
        QTest::newRow("trailer wins") << "player_trailer.json"
                                      << "VideoRequiresPurchaseException"
                                      << "Video `dQw4w9WgXcQ` is unplayable because it requires purchase.\nStreams are "
                                         "not available for this video.\nThere is a preview video available: "
                                         "`trailer0001`."
                                      << 1;
        QTest::newRow("payment") << "player_payment.json"
                                 << "VideoRequiresPurchaseException"
                                 << "Video `dQw4w9WgXcQ` is unplayable because it requires purchase." << 1;
        QTest::newRow("OK without streams") << "player_nostreams.json"
                                            << "VideoUnavailableException"
                                            << "Video \"dQw4w9WgXcQ\" does not contain any playable streams." << 1;
    }
    void playability()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, posts);
        playerAnswer = youTubeFixture(fixture);
        // Compares the whole text, so line breaks, the space before one of them and the differing
        // quote marks around the id are all part of what is pinned.
        QCOMPARE(failure({profiles::android()}), qMakePair(kind, message));
        QCOMPARE(count(QStringLiteral("/youtubei/v1/player")), posts);
    }

    // The first stream, 18, gets a HEAD before the manifest is handed out, and only a 403 counts
    // against it here. 404 and 500 pass after one player request, while 403 leads to five player
    // requests and then a failure.
    void firstStreamCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("ok");
        QTest::newRow("404 accepted") << 404 << 1 << true;
        QTest::newRow("500 accepted") << 500 << 1 << true;
        QTest::newRow("403 retried") << 403 << 5 << false;
    }
    void firstStreamCheck()
    {
        QFETCH(int, status);
        QFETCH(int, posts);
        QFETCH(bool, ok);
        streamHeadStatus = status;
        const auto f = failure({profiles::android()});
        // For the accepted statuses the kind must be empty; for 403 it must not be, and the text
        // then names the status and the tag of the refused stream.
        QCOMPARE(f.first.isEmpty(), ok);
        if (!ok)
            QCOMPARE(f.second, QStringLiteral("Video dQw4w9WgXcQ returned 403 (stream: 18)"));
        QCOMPARE(count(QStringLiteral("/youtubei/v1/player")), posts);
    }

    // Both profiles receive the same canned answer, so seven streams arrive twice and the merged
    // list must still have seven, in the order of the first profile. The two posts prove that the
    // second profile was really asked.
    void profilesMergeWithoutDuplicates()
    {
        const StreamManifest m = manifest({profiles::android(), profiles::ios()});
        QCOMPARE(describe(m.streams()), (QStringList{"18", "137", "136", "248", "140/en.4", "140/de.3", "251"}));
        QCOMPARE(count(QStringLiteral("/youtubei/v1/player")), 2);
        // The IOS visitor data is asked once per client.
        manifest({profiles::ios()});
        QCOMPARE(count(QStringLiteral("/sw.js_data")), 1);
        // The last post belongs to the second ios run, which made no visitor data request of its
        // own. Its body must still carry the value, so it has to come from what the client kept.
        const QList<FixtureRequest> posts = server.requestsFor(QStringLiteral("/youtubei/v1/player"));
        const Json iosBody = Json::parse(posts.last().body.toStdString());
        QCOMPARE(QString::fromStdString(iosBody["context"]["client"]["visitorData"].get<std::string>()),
                 QStringLiteral("CgtJT1NWaXNpdG9y"));
    }

    void theLastProfilesFailureIsReported()
    {
        // ANDROID answers a login wall, IOS a payment wall: the caller hears of the payment.
        Route api;
        api.method = "POST";
        api.path = "/youtubei/v1/player";
        api.handler = [](const FixtureRequest &req) {
            FixtureResponse r;
            // The answer is chosen by the client name header, which lets two profiles in one
            // lookup fail in different ways.
            r.body = youTubeFixture(req.header("X-Youtube-Client-Name") == "IOS" ? "player_payment.json"
                                                                                 : "player_login.json");
            return r;
        };
        // init() is called again by hand for fresh clients and an empty log. It also registers its
        // own player route, so the routes are cleared once more before the one above takes over.
        server.clearRoutes();
        init();
        server.clearRoutes();
        server.addRoute(api);
        Route watch;
        watch.host = "www.youtube.com";
        watch.path = "/watch";
        // A copy made now, unlike the handler in init(): changing watchPage later would not alter
        // this route.
        watch.body = watchPage;
        server.addRoute(watch);
        // The ios profile asks for this address, and clearing the routes removed the usual answer.
        // The nested lists put the string "V" at [0][2][0][0][13].
        hostRoute(server, "www.youtube.com", QStringLiteral("/sw.js_data"),
                  "[[null,null,[[[0,1,2,3,4,5,6,7,8,9,10,11,12,\"V\"]]]]]");
        QCOMPARE(failure({profiles::android(), profiles::ios()}).first,
                 QStringLiteral("VideoRequiresPurchaseException"));
        // With no profiles there is no earlier failure to pass on, so the lookup reports a text of
        // its own.
        QCOMPARE(failure({}).second, QStringLiteral("Video \"dQw4w9WgXcQ\" has no available streams"));
    }

    // The kind decides about retries: a page without player data counts as transient and is
    // fetched five times, an unavailable video is final after one fetch.
    void brokenAndUnavailablePages_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("fetches");
        QTest::newRow("broken page") << "watch_noplayer.html"
                                     << "TransientFailureException" << 5;
        QTest::newRow("unavailable video") << "watch_nourl.html"
                                           << "VideoUnavailableException" << 1;
    }
    void brokenAndUnavailablePages()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, kind);
        QFETCH(int, fetches);
        watchPage = youTubeFixture(fixture);
        // Stays empty if nothing is thrown, and the comparison with the expected kind then fails.
        QString got;
        try {
            runTask(WatchPage::get(*http, id));
        } catch (const ClipforgeException &e) {
            got = e.kindName();
        }
        QCOMPARE(got, kind);
        QCOMPARE(count(QStringLiteral("/watch")), fetches);
    }

    // The first column names the golden file, request_<golden>.json, and need not equal the row
    // name: the "tv" row reads request_tvhtml5.json.
    void requestOfEveryProfile_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<ClientProfile>("profile");
        QTest::newRow("android") << "android" << profiles::android();
        QTest::newRow("android without sdk") << "android_nosdk" << profiles::androidWithoutSdk();
        QTest::newRow("ios") << "ios" << profiles::ios();
        QTest::newRow("android vr") << "android_vr" << profiles::androidVr();
        QTest::newRow("web") << "web" << profiles::web();
        QTest::newRow("tv") << "tvhtml5" << profiles::tvHtml5();
        QTest::newRow("music") << "android_music" << profiles::androidMusic();
    }
    // Sends a real lookup for one profile and compares the player request with its golden file,
    // covering host, target, headers and body. Header order and the case of header names count
    // too, since both are stored as sent.
    void requestOfEveryProfile()
    {
        QFETCH(QString, golden);
        QFETCH(ClientProfile, profile);
        manifest({profile});
        const FixtureRequest sent = server.requestsFor(QStringLiteral("/youtubei/v1/player")).last();
        Json headers = Json::array();
        for (const auto &[name, value] : sent.headers) {
            const QByteArray lower = name.toLower();
            // These headers belong to the connection rather than to the profile; the host is
            // recorded in its own field instead. The lower-case copy serves this test only.
            if (lower != "host" && lower != "connection" && lower != "content-length" && lower != "accept-encoding")
                headers.push_back(Json::array({name.toStdString(), value.toStdString()}));
        }
        const Json got{{"host", sent.host.toStdString()},
                       {"target", sent.target.toStdString()},
                       {"headers", headers},
                       {"body", Json::parse(sent.body.toStdString())}};
        const QString name = QStringLiteral("request_%1.json").arg(golden);
        const QString path =
            qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/youtube/fixtures/") + name;
        // Setting the variable, even to an empty value, overwrites the golden file with the
        // current request before the comparison. KESTRO_SOURCE_DIR must then point at the source
        // tree, because the path is built from it.
        if (qEnvironmentVariableIsSet("KESTRO_WRITE_GOLDEN"))
            writeFile(path, QByteArray::fromStdString(got.dump(1) + "\n"));
        // The stored file is parsed and dumped again, so its indentation does not matter, only its
        // content.
        QCOMPARE(QString::fromStdString(got.dump(1)),
                 QString::fromStdString(Json::parse(youTubeFixture(name).toStdString()).dump(1)));
    }

    // close() during a pending request must end the whole lookup. The page would take 20 seconds
    // to answer and the close comes after 100 ms, so finishing within 5 seconds shows that the
    // wait was cut short.
    void closingMidRequestEndsEverything()
    {
        Route watch;
        watch.host = "www.youtube.com";
        watch.path = "/watch";
        watch.body = watchPage;
        watch.delayMs = 20000;
        server.clearRoutes();
        server.addRoute(watch);
        // Fires only while an event loop runs, which happens inside the lookup below; it has to be
        // armed before that blocking call.
        QTimer::singleShot(100, [this] { http->close(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failure({profiles::android(), profiles::web()}).first, QStringLiteral("HttpClientClosedException"));
        QVERIFY(clock.elapsed() < 5000);
        // One fetch means that neither a retry nor the second profile was started after the close.
        QCOMPARE(count(QStringLiteral("/watch")), 1);
    }
};

// A core application is enough: it supplies the event loop for timers and sockets and needs no
// display.
QTEST_GUILESS_MAIN(TestClipforgeStreams)
#include "tst_ClipforgeStreams.moc"
