/*
 * Checks that a Reddit post is resolved through its JSON listing. A link is turned into the
 * listing's address, after following a short link if need be, and the listing yields a list of
 * formats or a single direct file. The request log matters as much as the result: it shows the
 * rewritten address, the user agent and that no cookie is sent.
 */
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class RedditTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("www.reddit.com"), QStringLiteral("redd.it")}); }
    void cleanup() { releaseHosts(); }

    // The listing's address drops the query and one trailing "/"; heights
    // above the source's are not offered.
    void video_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<int>>("heights");
        // The best format already is the 720 one, so the fixed steps start below it at 480, and
        // 1080 is left out as too high.
        QTest::newRow("source 720") << "video.json"
                                    << QStringList{"reddit_best", "reddit_480", "reddit_360", "reddit_240"}
                                    << QList<int>{720, 480, 360, 240};
        // With the height unknown no step can be ruled out, so all five from 1080 down to 240 are
        // offered. The 0 stands for a best format that has no height.
        QTest::newRow("no source height")
            << "noheight.json"
            << QStringList{"reddit_best", "reddit_1080", "reddit_720", "reddit_480", "reddit_360", "reddit_240"}
            << QList<int>{0, 1080, 720, 480, 360, 240};
    }
    void video()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QStringList, ids);
        QFETCH(QList<int>, heights);
        server.addRoute(answer("www.reddit.com", QStringLiteral("/r/cats/comments/1abcde/cat_jumps.json"),
                               fixture(QStringLiteral("reddit/") + fixtureName)));
        const MediaInfo info =
            extract(QStringLiteral("https://www.reddit.com/r/cats/comments/1abcde/cat_jumps/?utm=share"),
                    QStringLiteral("reddit_session=secret"));
        QCOMPARE(formatIds(info), ids);
        // The ids were compared just before and each row has as many heights as ids, so the index
        // stays within formats.
        for (int i = 0; i < heights.size(); ++i)
            QCOMPARE(info.formats[i].height.value_or(0), heights[i]);
        QCOMPARE(info.platform, QStringLiteral("reddit"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 1);
        // The utm parameter is gone and raw_json=1 is the whole query; the path ends in
        // cat_jumps.json because the slash was cut before .json was added.
        QCOMPARE(log[0].target, QByteArray("/r/cats/comments/1abcde/cat_jumps.json?raw_json=1"));
        QCOMPARE(log[0].header("user-agent"), QByteArray("AndroidApp/1.0 (by Kestro)"));
        QVERIFY(!log[0].hasHeader("cookie"));
        if (fixtureName == QLatin1String("video.json")) {
            QCOMPARE(info.id, QStringLiteral("1abcde"));
            QCOMPARE(info.title, QStringLiteral("Cat jumps مرحبا"));
            QCOMPARE(info.uploader, QStringLiteral("u/whiskers"));
            QCOMPARE(info.duration, 31);
            QCOMPARE(info.thumbnail, QStringLiteral("https://b.thumbs.redditmedia.com/x.jpg"));
            QCOMPARE(info.formats[0].width, 1280);
            QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://v.redd.it/k9/DASH_720.mp4?source=fallback"));
            // Lower steps are made from the source address by changing the number alone: DASH_720
            // becomes DASH_480 and the query stays.
            QCOMPARE(info.formats[1].stream_url, QStringLiteral("https://v.redd.it/k9/DASH_480.mp4?source=fallback"));
        } else {
            QCOMPARE(info.thumbnail, std::nullopt);
            QCOMPARE(info.title, QStringLiteral("No height"));
        }
    }

    // A post whose video is a plain file elsewhere gives one format, without the list of heights.
    void shortLinkAndDirectFile()
    {
        Route hop;
        hop.host = "redd.it";
        hop.path = QStringLiteral("/3g");
        hop.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 301;
            r.headers = {{"Location", "https://www.reddit.com/r/gifs/comments/3g/a_gif/"}};
            return r;
        };
        server.addRoute(hop);
        // Only the listing gets a route here. The post page itself has none, since its address is
        // needed and not its content.
        server.addRoute(answer("www.reddit.com", QStringLiteral("/r/gifs/comments/3g/a_gif.json"),
                               fixture(QStringLiteral("reddit/gifv.json"))));
        const MediaInfo info = extract(QStringLiteral("https://redd.it/3g"));
        QCOMPARE(formatIds(info), QStringList{"reddit_direct"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://i.imgur.com/abc.mp4"));
        QCOMPARE(info.formats[0].ext, QStringLiteral("mp4"));
        QCOMPARE(info.title, QStringLiteral("A gif"));
        QCOMPARE(info.thumbnail, std::nullopt);
        // The hop, the head of the post page it points to, the listing.
        const auto log = server.requests();
        QCOMPARE(log.size(), 3);
        // The short link is resolved under a shorter user agent than the one video() expects for
        // the listing.
        QCOMPARE(log[0].header("user-agent"), QByteArray("AndroidApp/1.0"));
        QCOMPARE(log[2].target, QByteArray("/r/gifs/comments/3g/a_gif.json?raw_json=1"));
    }

    // A bad status, an empty listing and a body that is not JSON end in the same general message.
    // A listing that can be read but holds no video counts as an unsupported link instead.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found") << 404 << QByteArray("[]") << "Failed to extract video";
        QTest::newRow("empty listing") << 200 << QByteArray("[]") << "Failed to extract video";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "Failed to extract video";
        QTest::newRow("a link post") << 200 << fixture(QStringLiteral("reddit/link.json")) << "Unsupported URL";
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // This link has no trailing slash, so .json is added to x directly.
        server.addRoute(answer("www.reddit.com", QStringLiteral("/r/a/comments/4l/x.json"), body, status));
        QCOMPARE(failure(QStringLiteral("https://www.reddit.com/r/a/comments/4l/x")), message);
    }
};

QTEST_GUILESS_MAIN(RedditTest)
#include "tst_Reddit.moc"
