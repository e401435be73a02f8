/*
 * Checks that a Pinterest pin is read from its HTML page in one request. Each case serves a page
 * for a pin number and compares the extracted media, or the error text, with what that page holds.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class PinterestTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("www.pinterest.com")}); }
    void cleanup() { releaseHosts(); }

    // The escaped video address, a title only in a content-first og tag.
    void pin()
    {
        server.addRoute(answer("www.pinterest.com", QStringLiteral("/pin/123456/"),
                               fixture(QStringLiteral("pinterest/pin.html")), 200, "text/html"));
        const MediaInfo info =
            extract(QStringLiteral("https://www.pinterest.com/pin/123456/"), QStringLiteral("_pinterest_sess=secret"));
        // Comparing the id list first also proves that a format exists before formats[0] is read.
        QCOMPARE(formatIds(info), QStringList{"pin_video"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://v1.pinimg.com/videos/mc/720p/ab/cd.mp4"));
        QCOMPARE(info.title, QStringLiteral("Pinned: Cake"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://i.pinimg.com/736x/a.jpg?x=1&y=2"));
        // The id is the number in the link's path.
        QCOMPARE(info.id, QStringLiteral("123456"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].header("accept"), QByteArray("text/html"));
        // A session cookie was passed in above, yet the page must be fetched without it.
        QVERIFY(!log[0].hasHeader("cookie"));
    }

    void jsonTitleAndNoVideo()
    {
        server.addRoute(answer("www.pinterest.com", QStringLiteral("/pin/7/"),
                               fixture(QStringLiteral("pinterest/json_title.html")), 200, "text/html"));
        server.addRoute(answer("www.pinterest.com", QStringLiteral("/pin/8/"), "<html></html>", 200, "text/html"));
        QCOMPARE(extract(QStringLiteral("https://www.pinterest.com/pin/7/")).title, QStringLiteral("Café / best"));
        // A page that loads but holds no video is an error too, and its text names the site in
        // brackets.
        QCOMPARE(failure(QStringLiteral("https://www.pinterest.com/pin/8/")),
                 QStringLiteral("Failed to extract video (Pinterest)"));
    }
};

QTEST_GUILESS_MAIN(PinterestTest)
#include "tst_Pinterest.moc"
