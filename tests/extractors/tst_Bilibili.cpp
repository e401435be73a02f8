/*
 * Runs Bilibili links through the extractor while a local fixture server answers for the API, page
 * and short-link hosts. A test registers its view and play answers with serve(), extracts a link
 * and compares the resulting MediaInfo; ids() also compares the requests the server logged. The
 * routes have to be in place before the extraction starts.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

// QObject has to stay the first base, because moc requires it.
class BilibiliTest : public QObject, SiteServer {
    Q_OBJECT
private:
    void serve(const QByteArray &view, const QByteArray &play)
    {
        server.addRoute(answer("api.bilibili.com", QStringLiteral("/x/web-interface/view"), view));
        server.addRoute(answer("api.bilibili.com", QStringLiteral("/x/player/wbi/playurl"), play));
        // The page is served to every test, so ids() would succeed in fetching it; the request
        // count of two there shows that good API answers make the page unnecessary.
        server.addRoute(answer("www.bilibili.com", QStringLiteral("/video/*"),
                               fixture(QStringLiteral("bilibili/page.html")), 200, "text/html"));
    }
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        // Qt Test calls this before each data row, not just once per function, and the exact log
        // size in ids() relies on each row starting with an empty log.
        startSite({QStringLiteral("api.bilibili.com"), QStringLiteral("www.bilibili.com"), QStringLiteral("b23.tv")});
    }
    void cleanup() { releaseHosts(); }

    void ids_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("viewQuery");
        // The link carries both kinds of id and the BV one has to win, so the view request goes
        // out with bvid and not aid.
        QTest::newRow("BV before av") << "https://www.bilibili.com/video/BV1xx411c7mD/av170001"
                                      << "bvid=BV1xx411c7mD";
        // Here the view request can only use the number 170001. The bvid in the play request and
        // in info.id then has to come out of the view answer.
        QTest::newRow("av only, bvid from the record") << "https://www.bilibili.com/video/av170001"
                                                       << "aid=170001";
    }
    void ids()
    {
        QFETCH(QString, link);
        QFETCH(QString, viewQuery);
        serve(fixture(QStringLiteral("bilibili/view.json")), fixture(QStringLiteral("bilibili/play.json")));
        // The cookie is passed in only to prove, at the end, that it is not sent to the API.
        const MediaInfo info = extract(link, QStringLiteral("SESSDATA=secret"));
        QCOMPARE(formatIds(info), QStringList{"bili_main"});
        QCOMPARE(info.formats[0].vcodec, QStringLiteral("avc"));
        QCOMPARE(info.formats[0].stream_url,
                 QStringLiteral("https://upos-sz-mirrorcos.bilivideo.com/v.mp4?e=1&deadline=2"));
        QCOMPARE(info.id, QStringLiteral("BV1xx411c7mD"));
        QCOMPARE(info.title, QStringLiteral("动画"));
        QCOMPARE(info.thumbnail, QStringLiteral("http://i0.hdslb.com/bfs/archive/p.jpg"));
        QCOMPARE(info.duration, 143);
        QCOMPARE(info.uploader, QStringLiteral("up"));
        QCOMPARE(info.viewCount, QStringLiteral("1.2M views"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        // The view request comes first because the play request needs the cid from its answer.
        QCOMPARE(log[0].target, ("/x/web-interface/view?" + viewQuery).toUtf8());
        QCOMPARE(log[0].header("referer"), QByteArray("https://www.bilibili.com"));
        QCOMPARE(log[1].target,
                 QByteArray("/x/player/wbi/playurl?bvid=BV1xx411c7mD&cid=279786&qn=80&type=&otype=json&fnver=0"
                            "&fnval=4048&fourk=1"));
        QCOMPARE(log[1].header("referer"), QByteArray("https://www.bilibili.com/video/BV1xx411c7mD"));
        for (const auto &r : log) {
            QVERIFY(!r.hasHeader("cookie"));
            QCOMPARE(r.header("user-agent"), UserAgent::DESKTOP);
        }
    }

    // Whatever the APIs refuse goes to the page's Open Graph tags.
    void fallsBackToThePage_data()
    {
        QTest::addColumn<QByteArray>("view");
        QTest::addColumn<QByteArray>("play");
        // The first two rows spoil the view answer and leave play empty. The third has a good view
        // answer but an empty durl list, so the fallback must also work after a cid was found.
        QTest::newRow("code not 0") << QByteArray(R"({"code":-404})") << QByteArray();
        QTest::newRow("no cid") << QByteArray(R"({"code":0,"data":{"bvid":"BV1"}})") << QByteArray();
        QTest::newRow("no play address") << fixture(QStringLiteral("bilibili/view.json"))
                                         << QByteArray(R"({"code":0,"data":{"durl":[]}})");
    }
    void fallsBackToThePage()
    {
        QFETCH(QByteArray, view);
        QFETCH(QByteArray, play);
        serve(view, play);
        const MediaInfo info = extract(QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD"));
        // The format id tells the two paths apart: bili_main comes from the APIs, bilibili_video
        // from the page.
        QCOMPARE(formatIds(info), QStringList{"bilibili_video"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://upos.bilivideo.com/og.mp4?a=1&b=2"));
        QCOMPARE(info.title, QStringLiteral("Page title"));
    }

    void shortLinks()
    {
        Route hop;
        hop.host = "b23.tv";
        hop.path = QStringLiteral("/xyz");
        hop.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 302;
            // The path /xyz holds no video id, so it has to be read from this redirect target,
            // without the share query getting into it.
            r.headers = {{"Location", "https://www.bilibili.com/video/BV1xx411c7mD?share=1"}};
            return r;
        };
        server.addRoute(hop);
        serve(fixture(QStringLiteral("bilibili/view.json")), fixture(QStringLiteral("bilibili/play.json")));
        QCOMPARE(extract(QStringLiteral("https://b23.tv/xyz")).id, QStringLiteral("BV1xx411c7mD"));
        // Unresolvable and without an id.
        QCOMPARE(failure(QStringLiteral("https://b23.tv/gone")), QStringLiteral("Unsupported URL"));
    }
};

QTEST_GUILESS_MAIN(BilibiliTest)
#include "tst_Bilibili.moc"
