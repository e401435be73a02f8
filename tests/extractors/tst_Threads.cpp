/*
 * Checks the two ways to a Threads video: an address found in the page's HTML, and a hidden
 * browser that is used when the HTML has none. page() serves three shapes of page and requires
 * that the browser stays unopened, while nothing() serves an empty page and scripts what the
 * browser then sees. The fake browser is attached to the sites of the current scope, so init()
 * prepares the site first and cleanup() undoes the two in reverse.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeHiddenBrowser.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {
const QString kPost = QStringLiteral("https://www.threads.net/@someone/post/C1a2");
}

class ThreadsTest : public QObject, SiteServer, FakeBrowserCase {
    Q_OBJECT
private:
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        startSite({QStringLiteral("www.threads.net")});
        startBrowser(scope->sites());
    }
    void cleanup()
    {
        stopBrowser();
        releaseHosts();
    }

    void page_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("title");
        // "&amp;" in the attribute must be decoded to "&", or the second parameter would be sent
        // as "amp;y".
        QTest::newRow("og:video") << QByteArray(
            R"(<meta property="og:video" content="https://scontent.cdninstagram.com/a.mp4?x=1&amp;y=2">)"
            R"(<meta property="og:title" content="Someone on Threads">)")
                                  << "https://scontent.cdninstagram.com/a.mp4?x=1&y=2"
                                  << "Someone on Threads";
        // The address is taken from JSON, where "\/" stands for "/", and must be unescaped.
        // Without an og:title, the title falls back to the description tag.
        QTest::newRow("video_versions only")
            << QByteArray(R"({"video_versions":[{"type":101,"url":"https:\/\/scontent.cdninstagram.com\/v.mp4"}]})"
                          R"(<meta name="description" content="Words">)")
            << "https://scontent.cdninstagram.com/v.mp4"
            << "Words";
        // A bare key and value, not a complete JSON document, so the address has to be found in
        // the text without parsing the page as JSON. With no tag to read, the title is a fixed
        // one.
        QTest::newRow("no title") << QByteArray(R"("video_url":"https:\/\/scontent.cdninstagram.com\/u.mp4")")
                                  << "https://scontent.cdninstagram.com/u.mp4"
                                  << "Threads Post";
    }
    void page()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, video);
        QFETCH(QString, title);
        server.addRoute(answer("www.threads.net", QStringLiteral("/@someone/post/C1a2"), page, 200, "text/html"));
        const MediaInfo info = extract(kPost, QStringLiteral("sessionid=s"));
        QCOMPARE(formatIds(info), QStringList{"threads_video"});
        QCOMPARE(info.formats[0].stream_url, video);
        QCOMPARE(info.title, title);
        QCOMPARE(info.id, fallbackId(kPost));
        QCOMPARE(server.requests().size(), 1);
        // The page is requested with the crawler user agent, and the session cookie given to
        // extract() is held back.
        QCOMPARE(server.requests()[0].header("user-agent"), UserAgent::CRAWLER);
        QVERIFY(!server.requests()[0].hasHeader("cookie"));
        // An address in the page is enough, so the slower browser run must not start.
        QVERIFY(browser->opened.isEmpty());
    }

    // No tag, and the playing page requests no Instagram-CDN media.
    void nothing()
    {
        server.addRoute(
            answer("www.threads.net", QStringLiteral("/@someone/post/C1a2"), "<html></html>", 200, "text/html"));
        // The host belongs to the Instagram CDN but the file is a script, so the host alone must
        // not make a request count as video.
        browser->plans[kPost].requests = {{5, QStringLiteral("https://static.cdninstagram.com/a.js")}};
        QCOMPARE(failure(kPost), QStringLiteral("Failed to extract video (Threads)"));
        // Shows that the browser was tried before the failure was reported.
        QCOMPARE(browser->opened.size(), 1);
    }
};

QTEST_GUILESS_MAIN(ThreadsTest)
#include "tst_Threads.moc"
