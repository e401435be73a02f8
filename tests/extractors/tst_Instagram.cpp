/*
 * Checks how a post's video is found across several sources: the embed page, the post as served to
 * a phone, the post as served to a crawler, and last a hidden browser that watches media requests.
 * A local server supplies the pages and a fake browser replays planned requests, both set up anew
 * for each test. Each test leaves some sources blank, so the result shows which one was used and
 * which is preferred.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeHiddenBrowser.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class InstagramTest : public QObject, SiteServer, FakeBrowserCase {
    Q_OBJECT
private:
    // The embed page of the code, and the post for the phone and the crawler.
    void serve(const QString &code, const QByteArray &embed, const QByteArray &phone, const QByteArray &crawler)
    {
        // The embed page lives under /p/ even when the link given was a /reel/ one.
        server.addRoute(
            answer("www.instagram.com", QStringLiteral("/p/%1/embed/captioned/").arg(code), embed, 200, "text/html"));
        // Phone and crawler fetch the same path, so the user agent picks the body, and an agent
        // other than the iPhone one gets the crawler's. The lambda copies both bodies because it
        // runs after serve() has returned and its reference arguments may be gone.
        server.addRoute(answerBy("www.instagram.com", QStringLiteral("/reel/%1/").arg(code), "text/html",
                                 [=](const FixtureRequest &req) {
                                     return req.header("user-agent") == UserAgent::IPHONE ? phone : crawler;
                                 }));
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        startSite({QStringLiteral("www.instagram.com")});
        // The browser is handed the scope's sites, so the site has to be started first; cleanup()
        // goes in the reverse order.
        startBrowser(scope->sites());
    }
    void cleanup()
    {
        stopBrowser();
        releaseHosts();
    }

    // The embed page wins: its escaped address, the caption after the
    // author's name in place of the bare site name. The embed request carries
    // the desktop agent and the site's referer, and the cookie goes to every
    // page but the crawler's.
    void embedPage()
    {
        // The phone and crawler bodies are empty, so every value checked below has to come from
        // the embed page.
        serve(QStringLiteral("Cx1_-a"), fixture(QStringLiteral("instagram/embed.html")), "", "");
        const MediaInfo info =
            extract(QStringLiteral("https://www.instagram.com/reel/Cx1_-a/"), QStringLiteral("sessionid=s"));
        QCOMPARE(formatIds(info), QStringList{"ig_video"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://scontent.cdninstagram.com/v/clip.mp4?x=1&y=2"));
        // The referer belongs to the embed request alone and must not be carried over to the
        // format.
        QVERIFY(!info.formats[0].referer);
        QCOMPARE(info.id, QStringLiteral("Cx1_-a"));
        QCOMPARE(info.title, QString::fromUtf8("Sunset \xD9\x85\xD8\xB3\xD8\xA7\xD8\xA1"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://scontent.cdninstagram.com/t.jpg?a=1&b=2"));
        // All three pages are requested although the embed page is enough. The other requests may
        // reach the log after extract() returns, so this waits for them instead of comparing once.
        QTRY_COMPARE(server.requests().size(), 3);
        // The requests may arrive in any order, so each is recognised by its path or agent, not by
        // its position.
        for (const auto &r : server.requests()) {
            const bool embed = r.path.endsWith(QLatin1String("/embed/captioned/"));
            const bool crawler = r.header("user-agent") == UserAgent::CRAWLER;
            if (embed) {
                QCOMPARE(r.path, QStringLiteral("/p/Cx1_-a/embed/captioned/"));
                QCOMPARE(r.header("referer"), QByteArray("https://www.instagram.com/"));
                QCOMPARE(r.header("user-agent"), UserAgent::DESKTOP);
            }
            QCOMPARE(r.hasHeader("cookie"), !crawler);
        }
        // A page gave the video, so the browser fallback must not have been started.
        QVERIFY(browser->opened.isEmpty());
    }

    // Nothing in the embed page: the phone page's og:video, then the crawler's list.
    void laterPages_data()
    {
        QTest::addColumn<QByteArray>("phone");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("title");
        QTest::newRow("phone") << QByteArray(
            "<meta property=\"og:video\" content=\"https://scontent.cdninstagram.com/p.mp4?a=1&amp;b=2\">"
            "<meta property=\"og:description\" content=\"Phone caption\">")
                               << "https://scontent.cdninstagram.com/p.mp4?a=1&b=2"
                               << "Phone caption";
        // This phone page has a title but no video, so the address and the title come from
        // different pages.
        QTest::newRow("crawler") << QByteArray("<meta property=\"og:title\" content=\"Instagram\">")
                                 << "https://scontent.cdninstagram.com/v/reel.mp4?a=1&b=2"
                                 << "Instagram Video"; // the phone's bare site name came first
    }
    void laterPages()
    {
        QFETCH(QByteArray, phone);
        QFETCH(QString, video);
        QFETCH(QString, title);
        // The crawler page holds a video in both rows, so the phone row also proves that the phone
        // page is preferred over it.
        serve(QStringLiteral("Ab"), "<html></html>", phone, fixture(QStringLiteral("instagram/crawler.html")));
        const MediaInfo info = extract(QStringLiteral("https://www.instagram.com/reel/Ab/"));
        QCOMPARE(info.formats[0].stream_url, video);
        QCOMPARE(info.title, title);
    }

    // No page has it: the first Instagram-CDN media request of the playing page; none at all asks to sign in.
    void sniffed()
    {
        serve(QStringLiteral("Ab"), "", "", "");
        const QString post = QStringLiteral("https://www.instagram.com/reel/Ab/");
        // The first planned request comes from the same host but is a picture, so matching the
        // host is not enough. The second has no file extension and must still be accepted.
        browser->plans[post].requests = {{5, QStringLiteral("https://scontent.cdninstagram.com/t.jpg")},
                                         {10, QStringLiteral("https://scontent.cdninstagram.com/o1/v/t16/f2/m86/abc")}};
        const MediaInfo info = extract(post);
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://scontent.cdninstagram.com/o1/v/t16/f2/m86/abc"));
        QCOMPARE(info.title, QStringLiteral("Instagram Video"));
        QVERIFY(browser->opened[0]->options.autoplay);
        QVERIFY(browser->writes.isEmpty());

        // With the plans cleared the page makes no media request, and the served pages are still
        // blank, so the second extraction runs out of sources.
        browser->plans.clear();
        try {
            extract(post);
            // Reached only if extract() returns normally; an exception of another type is not
            // caught here and fails the test too.
            QFAIL("no error");
        } catch (const LoginNeededError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("This site requires you to sign in for the download to work (Instagram)"));
            // The address offered for signing in is the post itself, not a separate login page.
            QCOMPARE(e.loginUrl(), post);
        }
    }

    void noCode()
    {
        QCOMPARE(failure(QStringLiteral("https://www.instagram.com/someone/")), QStringLiteral("Unsupported URL"));
        // A profile link holds no post code, and the empty log shows that it is refused before
        // anything is fetched.
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(InstagramTest)
#include "tst_Instagram.moc"
