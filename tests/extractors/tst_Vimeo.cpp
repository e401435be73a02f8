/*
 * Runs Vimeo extraction against a local server and a fake hidden browser, so the routes a test
 * adds decide where the player configuration comes from: the player page, the /config endpoint or
 * a script run in the browser. init() sets up hosts and browser for each test, serve() adds the
 * three routes, and extract() or failure() then runs a link. The tests read the outcome from the
 * returned MediaInfo or error text, from the server's request log and from the list of pages the
 * browser opened.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeHiddenBrowser.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {
// The routes are keyed on 76979871, so taking "staff" or the last segment as the id would reach
// none of them.
const QString kLink = QStringLiteral("https://vimeo.com/channels/staff/76979871/a1b2c3d4");
// Also the key under which hiddenRead() plans the browser's answer, so it has to equal the address
// the extractor opens.
const QString kPlayer = QStringLiteral("https://player.vimeo.com/video/76979871");
// The akfire entry stands second on purpose: a test that expects it cannot pass by simply taking
// the first address.
const QByteArray kHls =
    R"({"request":{"files":{"hls":{"cdns":{"fastly_skyfire":{"url":"https://skyfire.vimeocdn.com/f.m3u8"},)"
    R"("akfire_interconnect_quic":{"url":"https://akfire.vimeocdn.com/a.m3u8"}}}}}})";
} // namespace

// QObject has to stay the first base for moc. The other two are private bases, the default for a
// class.
class VimeoTest : public QObject, SiteServer, FakeBrowserCase {
    Q_OBJECT
private:
    void serve(const QByteArray &page, int pageStatus, const QByteArray &config, int configStatus)
    {
        server.addRoute(answer("vimeo.com", QStringLiteral("/api/v2/video/76979871.json"),
                               fixture(QStringLiteral("vimeo/meta.json"))));
        server.addRoute(answer("player.vimeo.com", QStringLiteral("/video/76979871"), page, pageStatus, "text/html"));
        server.addRoute(answer("player.vimeo.com", QStringLiteral("/video/76979871/config"), config, configStatus));
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        startSite({QStringLiteral("vimeo.com"), QStringLiteral("player.vimeo.com")});
        startBrowser(scope->sites());
    }
    void cleanup()
    {
        // Undoes init() in reverse: the browser goes before the hosts.
        stopBrowser();
        releaseHosts();
    }

    // The id behind a channel name and before a private hash; progressive
    // files tallest first, the one without an address left out, no HLS.
    void playerPage()
    {
        // The endpoint answers 500, so the formats can only come from the page itself.
        serve(fixture(QStringLiteral("vimeo/player.html")), 200, "", 500);
        const MediaInfo info = extract(kLink, QStringLiteral("vuid=1"));
        QCOMPARE(formatIds(info), (QStringList{"vimeo_1080p", "vimeo_720p", "vimeo_360p"}));
        QCOMPARE(info.formats[0].height, 1080);
        QCOMPARE(info.formats[0].width, 1920);
        QCOMPARE(info.formats[0].fps, 29.97);
        QCOMPARE(info.formats[0].ext, QStringLiteral("mp4"));
        QCOMPARE(info.id, QStringLiteral("76979871"));
        QCOMPARE(info.title, QStringLiteral("API title"));
        QCOMPARE(info.uploader, QStringLiteral("Uploader"));
        QCOMPARE(info.duration, 62);
        QCOMPARE(info.viewCount, QStringLiteral("4K views"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://i.vimeocdn.com/large.jpg"));
        const auto log = server.requests();
        // Two requests for three routes: once the page yields a configuration, the endpoint is not
        // asked.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[1].header("referer"), QByteArray("https://vimeo.com/"));
        for (const auto &r : log) {
            QCOMPARE(r.header("user-agent"), UserAgent::DESKTOP);
            // The cookie handed to extract() above must not go out with either request.
            QVERIFY(!r.hasHeader("cookie"));
        }
    }

    // No playerConfig in the page: the configuration endpoint; only HLS,
    // the akfire address preferred; the configuration's own title.
    void configEndpoint()
    {
        serve("<html></html>", 200, kHls, 200);
        server.addRoute(answer("vimeo.com", QStringLiteral("/api/v2/video/76979871.json"), "[]", 404));
        const MediaInfo info = extract(kLink);
        QCOMPARE(formatIds(info), QStringList{"vimeo_hls"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://akfire.vimeocdn.com/a.m3u8"));
        // HLS is labelled "ts", while the progressive files in playerPage() are "mp4".
        QCOMPARE(info.formats[0].ext, QStringLiteral("ts"));
        QCOMPARE(info.formats[0].referer, QStringLiteral("https://player.vimeo.com/"));
        // The endpoint's answer was enough, so the browser, the last way, stays unused.
        QVERIFY(browser->opened.isEmpty());
    }

    // Page without the assignment and the endpoint refusing: the page's
    // variable, read in the page's own world; its answer is only text.
    void hiddenRead_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("first cdn")
            << R"({"request":{"files":{"hls":{"cdns":{"fastly_skyfire":{"url":"https://skyfire.vimeocdn.com/f.m3u8"},"b":{"url":"https://b/"}}}}}})"
            << "https://skyfire.vimeocdn.com/f.m3u8";
        QTest::newRow("not json") << "{\"request\":"
                                  << "Failed to extract video (Vimeo) — the video is protected or restricted";
        // This is valid JSON with a file entry, but its address is not a web one, so no format is
        // left and the plain message results.
        QTest::newRow("a javascript address")
            << "{\"request\":{\"files\":{\"progressive\":[{\"quality\":\"1\",\"url\":\"javascript:alert(1)\"}]}}}"
            << "Failed to extract video";
    }
    void hiddenRead()
    {
        QFETCH(QString, answer);
        QFETCH(QString, result);
        // Shuts both earlier ways: the page has no configuration and the endpoint answers 403.
        serve("<html></html>", 200, "", 403);
        browser->plans[kPlayer].answer = [answer](const QString &, ScriptWorld, int) { return std::optional(answer); };
        if (result.startsWith(QLatin1String("https://"))) {
            const MediaInfo info = extract(kLink);
            QCOMPARE(info.formats[0].stream_url, result);
        } else {
            QCOMPARE(failure(kLink), result);
        }
        QCOMPARE(browser->opened.size(), 1);
        QCOMPARE(browser->opened[0]->scripts.first(), QStringLiteral("JSON.stringify(window.playerConfig)"));
        // Script worlds share the document but not its variables, so window.playerConfig would be
        // undefined in the isolated world.
        QCOMPARE(browser->opened[0]->worlds.first(), ScriptWorld::page);
    }

    void errors()
    {
        // Comes before serve(): a link without an id is turned down with no route set up.
        QCOMPARE(failure(QStringLiteral("https://vimeo.com/channels/staff")), QStringLiteral("Unsupported URL"));
        serve("<html></html>", 200, "<html>not json</html>", 200);
        // Unlike the 403 in hiddenRead(), this is a 200 with an unreadable body. Only the fixed
        // start is compared, as a detail follows the colon.
        QVERIFY(failure(kLink).startsWith(QLatin1String("Failed to extract video: ")));
    }
};

QTEST_GUILESS_MAIN(VimeoTest)
#include "tst_Vimeo.moc"
