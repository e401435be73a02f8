/*
 * Drives SoundCloud extraction through its chain of requests on a local server. A resolve call
 * turns the track link into JSON, a transcoding address from that JSON is fetched to get the
 * stream address, and a refused client id leads to a search of the site's scripts for a new one.
 * resolver() imitates the id check, while serveStreams() and serveScrape() add the routes for the
 * later steps. The id in use is kept in soundCloudClientId() beyond a single extraction, so init()
 * resets it before each test.
 */
#include "extractors/ExtractorConfig.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kFresh = QStringLiteral("FRESHfreshFRESHfreshFRESHfresh12");

// The resolve endpoint accepts only the ids in `good`.
Route resolver(QStringList good, QByteArray track)
{
    Route r;
    r.host = "api-v2.soundcloud.com";
    r.path = QStringLiteral("/resolve");
    // Captures by value, because the handler runs when a request arrives, long after the
    // parameters of resolver() are gone.
    r.handler = [=](const FixtureRequest &request) {
        FixtureResponse resp;
        const bool ok = good.contains(queryValue(request, QStringLiteral("client_id")));
        resp.status = ok ? 200 : 401;
        resp.headers = {{"Content-Type", "application/json"}};
        resp.body = ok ? track : QByteArray("{}");
        return resp;
    };
    return r;
}

} // namespace

class SoundCloudTest : public QObject, SiteServer {
    Q_OBJECT
private:
    // Both routes answer with JSON that holds the final stream address, one for a progressive file
    // and one for an HLS playlist. The stream addresses get no route, since extraction ends with
    // the address and does not fetch it.
    void serveStreams()
    {
        server.addRoute(answer("api-v2.soundcloud.com", QStringLiteral("/media/soundcloud:tracks:98765/prog"),
                               "{\"url\":\"https://cf-media.sndcdn.com/track.mp3?Policy=p\"}"));
        server.addRoute(answer("api-v2.soundcloud.com", QStringLiteral("/media/t5/hls"),
                               "{\"url\":\"https://cf-hls-media.sndcdn.com/playlist/t5.m3u8\"}"));
    }
    void serveScrape()
    {
        server.addRoute(answer("soundcloud.com", QStringLiteral("/"), fixture(QStringLiteral("soundcloud/home.html")),
                               200, "text/html"));
        // This script holds no id, so the search has to move on to the next one.
        server.addRoute(
            answer("a-v2.sndcdn.com", QStringLiteral("/assets/2-ghi.js"), "var a=1;", 200, "text/javascript"));
        server.addRoute(answer("a-v2.sndcdn.com", QStringLiteral("/assets/1-def.js"),
                               fixture(QStringLiteral("soundcloud/fresh.js")), 200, "text/javascript"));
        // Registered although a correct run never asks for it, since 1-def.js has already given
        // the id. A search that started from the other end would show up as a request for this
        // path.
        server.addRoute(answer("a-v2.sndcdn.com", QStringLiteral("/assets/0-abc.js"),
                               fixture(QStringLiteral("soundcloud/old.js")), 200, "text/javascript"));
    }
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        // The three hosts are the API, the site whose home page lists the scripts, and the host
        // that serves those scripts.
        startSite({QStringLiteral("api-v2.soundcloud.com"), QStringLiteral("soundcloud.com"),
                   QStringLiteral("a-v2.sndcdn.com")});
        scope->config().clientValues.soundCloudClientId = QStringLiteral("BUILTINbuiltinBUILTINbuiltin1234");
        // Without this, the id cached by refusedIdScrapesAFreshOne() would still be there for
        // failures(), whose resolver accepts the built-in id at most. An empty cache makes
        // extraction start from the configured id.
        soundCloudClientId().clear();
    }
    void cleanup() { releaseHosts(); }

    void track_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("track");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("stream");
        QTest::newRow("progressive preferred, mobile host") << "https://m.soundcloud.com/dj/night-drive?in=x"
                                                            << fixture(QStringLiteral("soundcloud/track.json")) << "mp3"
                                                            << "https://cf-media.sndcdn.com/track.mp3?Policy=p";
        // The playlist stream is expected as "ts" rather than "mp3", though the codec checked in
        // track() is mp3 for both rows.
        QTest::newRow("hls only") << "https://on.soundcloud.com/live"
                                  << fixture(QStringLiteral("soundcloud/hls_only.json")) << "ts"
                                  << "https://cf-hls-media.sndcdn.com/playlist/t5.m3u8";
    }
    void track()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, track);
        QFETCH(QString, ext);
        QFETCH(QString, stream);
        // Only the built-in id is accepted, so a run that sent another id would be refused and
        // could not finish in two requests.
        server.addRoute(resolver({QStringLiteral("BUILTINbuiltinBUILTINbuiltin1234")}, track));
        serveStreams();
        const MediaInfo info = extract(link, QStringLiteral("oauth=secret"));
        QCOMPARE(formatIds(info), QStringList{"sc_audio"});
        const MediaFormat &f = info.formats[0];
        QCOMPARE(f.ext, ext);
        QCOMPARE(f.stream_url, stream);
        QVERIFY(f.isAudioOnly());
        QCOMPARE(f.acodec, QStringLiteral("mp3"));

        const auto log = server.requests();
        // One resolve call and one transcoding call. The count is the same for each row, so the
        // request log has to start empty every time.
        QCOMPARE(log.size(), 2);
        QCOMPARE(queryValue(log[0], QStringLiteral("url")),
                 QString(link).replace(QRegularExpression(QStringLiteral("^https://(m\\.|on\\.)")),
                                       QStringLiteral("https://")));
        // queryValue() returns the decoded text, so the raw target is needed to see that the link
        // was percent-encoded. Unencoded, an "&" inside the link would split the outer query.
        QVERIFY(log[0].target.startsWith("/resolve?url=https%3A%2F%2Fsoundcloud.com%2F"));
        QCOMPARE(queryValue(log[1], QStringLiteral("client_id")), QStringLiteral("BUILTINbuiltinBUILTINbuiltin1234"));
        for (const auto &r : log) {
            QVERIFY(!r.hasHeader("cookie"));
            QCOMPARE(r.header("user-agent"), UserAgent::DESKTOP);
        }
        if (ext == QLatin1String("mp3")) {
            // The transcoding address already has a query, so the id must be joined with "&"; a
            // second "?" would make it part of the value of x.
            QCOMPARE(log[1].target,
                     QByteArray("/media/soundcloud:tracks:98765/prog?x=1&client_id=BUILTINbuiltinBUILTINbuiltin1234"));
            QCOMPARE(info.id, QStringLiteral("98765"));
            QCOMPARE(info.title, QStringLiteral("Night م drive"));
            QCOMPARE(info.duration, 245);
            QCOMPARE(info.thumbnail, QStringLiteral("https://i1.sndcdn.com/artworks-abc-t500x500.jpg"));
            QCOMPARE(info.uploader, QStringLiteral("dj"));
        } else {
            QCOMPARE(info.duration, 0);
            QCOMPARE(info.thumbnail, QStringLiteral("https://i1.sndcdn.com/a.jpg"));
        }
        // An accepted id has to end up in the cache, which init() had emptied.
        QCOMPARE(soundCloudClientId(), QStringLiteral("BUILTINbuiltinBUILTINbuiltin1234"));
    }

    // A refused id is replaced by one from the site's scripts, the last
    // listed first and each fetched once; a refused cached id is dropped.
    void refusedIdScrapesAFreshOne()
    {
        // With only the fresh id accepted, neither the cached id nor the built-in one can succeed.
        server.addRoute(resolver({kFresh}, fixture(QStringLiteral("soundcloud/track.json"))));
        serveStreams();
        serveScrape();
        soundCloudClientId() = QStringLiteral("STALEstaleSTALEstaleSTALEstale12");
        const MediaInfo info = extract(QStringLiteral("https://soundcloud.com/dj/night-drive"));
        QCOMPARE(formatIds(info), QStringList{"sc_audio"});
        QCOMPARE(soundCloudClientId(), kFresh);
        QStringList paths;
        for (const auto &r : server.requests())
            paths << r.path;
        // The order is the point: one refused resolve leads straight to the home page, the scripts
        // are read until one gives an id, and then resolve is repeated. There is no second attempt
        // with the built-in id in between.
        QCOMPARE(paths,
                 (QStringList{"/resolve", "/", "/assets/2-ghi.js", "/assets/1-def.js", "/resolve",
                              "/media/soundcloud:tracks:98765/prog"}));
        // Index 4 is the second /resolve in the list above, so this shows that the retry carried
        // the new id.
        QCOMPARE(queryValue(server.requests()[4], QStringLiteral("client_id")), kFresh);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("track");
        QTest::addColumn<bool>("idAccepted");
        QTest::addColumn<QString>("message");
        // The site name appears in the message when no id is accepted. A track that resolves but
        // offers no usable stream gives the plain message, as in the two rows below.
        QTest::newRow("refused, nothing scraped")
            << QByteArray("{}") << false << "Failed to extract video (SoundCloud)";
        QTest::newRow("no transcodings") << QByteArray(R"({"id":1,"media":{"transcodings":[]}})") << true
                                         << "Failed to extract video";
        // "/media/x" has no scheme or host and cannot be fetched as it stands, so it counts as no
        // transcoding at all.
        QTest::newRow("relative transcoding") << QByteArray(R"({"id":1,"media":{"transcodings":[{"url":"/media/x"}]}})")
                                              << true << "Failed to extract video";
    }
    void failures()
    {
        QFETCH(QByteArray, track);
        QFETCH(bool, idAccepted);
        QFETCH(QString, message);
        // With an empty list the resolver answers 401 to any id.
        server.addRoute(resolver(
            idAccepted ? QStringList{QStringLiteral("BUILTINbuiltinBUILTINbuiltin1234")} : QStringList{}, track));
        // The home page lists no script, so after a refusal the search ends without an id.
        server.addRoute(answer("soundcloud.com", QStringLiteral("/"), "<html></html>", 200, "text/html"));
        QCOMPARE(failure(QStringLiteral("https://soundcloud.com/a/b")), message);
    }
};

QTEST_GUILESS_MAIN(SoundCloudTest)
#include "tst_SoundCloud.moc"
