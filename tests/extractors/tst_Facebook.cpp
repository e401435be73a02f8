/*
 * Runs the extractor on Facebook links against canned pages on the local server and a fake hidden
 * browser. Each test lets one source of the video succeed and leaves those before it empty, which
 * shows the fallbacks: the page as crawler and as phone, the watch page of the id, the hidden
 * page's read script, collected media requests, and at last an error. The results are checked
 * together with the requests, cookies and browser pages that led to them. init() starts the site
 * before the browser, which is built on the site's scope, and cleanup() undoes them in reverse.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeHiddenBrowser.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {
// Also the key of the browser plan in collected(), and its path is the one given to servePage(),
// so a change here has to be carried through to both.
const QString kVideo = QStringLiteral("https://www.facebook.com/user/videos/4242");
const QByteArray kCdn = "video.xx.fbcdn.net";

QString efg(const QByteArray &tag)
{
    // Base64 in its URL form and without "=" padding, so the value can stand in a query unescaped
    // and compare equal afterwards.
    return QString::fromLatin1(tag.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
} // namespace

// Two private bases supply the site with its server and the fake browser; `server`, `scope` and
// `browser` used below come from the fixtures.
class FacebookTest : public QObject, SiteServer, FakeBrowserCase {
    Q_OBJECT
private:
    // The page: the crawler and the phone get their own bodies.
    void servePage(const QString &path, const QByteArray &crawler, const QByteArray &phone)
    {
        // Only an exact match with the iPhone agent gets the phone body; any other agent gets the
        // crawler's. The lambda copies both bodies because the route calls it after servePage()
        // has returned.
        server.addRoute(answerBy("www.facebook.com", path, "text/html; charset=utf-8", [=](const FixtureRequest &req) {
            return req.header("user-agent") == UserAgent::IPHONE ? phone : crawler;
        }));
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        // The link host, the short-link host and the media host. scontent.xx.fbcdn.net is not
        // listed: the tests only compare its addresses.
        startSite({QStringLiteral("www.facebook.com"), QStringLiteral("fb.watch"), QString::fromLatin1(kCdn)});
        startBrowser(scope->sites());
    }
    void cleanup()
    {
        stopBrowser();
        releaseHosts();
    }

    // The crawler's SD address alone; the crawler goes without cookies, the phone with them.
    void crawlerPage()
    {
        servePage(QStringLiteral("/user/videos/4242"), fixture(QStringLiteral("facebook/crawler_sd.html")),
                  "<html></html>");
        const MediaInfo info =
            extract(QStringLiteral("https://m.facebook.com/user/videos/4242"), QStringLiteral("c_user=7; xs=abc"));
        QCOMPARE(formatIds(info), QStringList{"fb_sd"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://video.xx.fbcdn.net/v/sd.mp4?a=1&b=2"));
        QCOMPARE(info.formats[0].referer, QStringLiteral("https://www.facebook.com/"));
        QCOMPARE(info.formats[0].quality, 1.0);
        QCOMPARE(info.title, QStringLiteral("Cat & dog"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://scontent.xx.fbcdn.net/t.jpg?a=1&b=2"));
        QCOMPARE(info.platform, QStringLiteral("facebook"));
        // The id comes from the link as the user gave it, with the m. host, not from the rewritten
        // address.
        QCOMPARE(info.id, fallbackId(QStringLiteral("https://m.facebook.com/user/videos/4242")));
        // Waits until both requests are logged, because the phone's may still be on its way when
        // extract() returns with the crawler's result.
        QTRY_COMPARE(requestsTo(QStringLiteral("/user/videos/4242")).size(), 2);
        for (const auto &r : requestsTo(QStringLiteral("/user/videos/4242"))) {
            QCOMPARE(r.host, QByteArray("www.facebook.com"));
            const bool phone = r.header("user-agent") == UserAgent::IPHONE;
            QCOMPARE(r.hasHeader("cookie"), phone);
            QCOMPARE(r.header("accept-language"), phone ? QByteArray("en-US,en;q=0.5") : QByteArray("en-US,en;q=0.9"));
        }
        // A video found in a plain page must not cost a hidden browser page.
        QVERIFY(browser->opened.isEmpty());
    }

    // The phone's page: a non-Facebook hd_src is skipped for the next
    // candidate, HD comes first, the escaped Arabic title is readable.
    void phonePage()
    {
        // The crawler gets a login page without a video, so both formats have to come from the
        // phone's page.
        servePage(QStringLiteral("/user/videos/4242"), "<html><title>Log in</title></html>",
                  fixture(QStringLiteral("facebook/phone_both.html")));
        const MediaInfo info = extract(kVideo);
        QCOMPARE(formatIds(info), (QStringList{"fb_hd", "fb_sd"}));
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://video.xx.fbcdn.net/v/hd.mp4?x=1&y=2"));
        QCOMPARE(info.formats[0].format_note, QStringLiteral("HD"));
        // The expected title as UTF-8 bytes, which keeps the source plain ASCII.
        QCOMPARE(info.title, QString::fromUtf8("\xD9\x82\xD8\xB7\xD8\xA9 \xD9\x88\xD9\x83\xD9\x84\xD8\xA8"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://scontent.xx.fbcdn.net/p.jpg?a=1&b=2"));
    }

    // A short link through a login page: its "next" is taken at once when it
    // is a Facebook address; the watch page of the id then has the video.
    void shortLinkAndRetries()
    {
        server.addRoute(
            redirect("fb.watch", QStringLiteral("/abc/"),
                     "https://www.facebook.com/login.php?next=https%3A%2F%2Fweb.facebook.com%2Freel%2F777"));
        // Served on www although "next" names web.facebook.com, so the host has to be rewritten.
        // Both bodies are empty of video, which forces the step to the watch page.
        servePage(QStringLiteral("/reel/777"), "<html></html>", "<html></html>");
        servePage(QStringLiteral("/watch/"), fixture(QStringLiteral("facebook/crawler_sd.html")), "");
        const MediaInfo info = extract(QStringLiteral("https://fb.watch/abc/"), QStringLiteral("c_user=7"));
        QCOMPARE(formatIds(info), QStringList{"fb_sd"});
        const auto watch = requestsTo(QStringLiteral("/watch/"));
        QCOMPARE(watch.size(), 1);
        // The 777 was taken from the reel path and now travels as the query value v.
        QCOMPARE(queryValue(watch[0], QStringLiteral("v")), QStringLiteral("777"));
        // The short link's site is not Facebook's: its cookie stays behind.
        QVERIFY(!watch[0].hasHeader("cookie"));
        // "next" is read out of the redirect's address, so the login page itself is never
        // requested.
        QCOMPARE(requestsTo(QStringLiteral("/login.php")).size(), 0);
    }

    void loginNextElsewhere()
    {
        server.addRoute(redirect("fb.watch", QStringLiteral("/abc/"),
                                 "https://www.facebook.com/login.php?next=https%3A%2F%2Fevil.example%2Fx"));
        servePage(QStringLiteral("/login.php"), "<html></html>", "<html></html>");
        try {
            extract(QStringLiteral("https://fb.watch/abc/"));
            QFAIL("no error");
        } catch (const LoginNeededError &e) {
            QVERIFY(e.loginUrl().startsWith(QLatin1String("https://www.facebook.com/login.php")));
        }
    }

    // The hidden page's story read script: seeded with the site cookie, autoplay on.
    void storyScript()
    {
        servePage(QStringLiteral("/stories/55/"), "<html></html>", "<html></html>");
        // Plans are keyed by page address. This one stands in for what the read script would
        // return, as JSON with the escaped slashes that a page would hold.
        browser->plans[QStringLiteral("https://www.facebook.com/stories/55/")].answer = [](const QString &, ScriptWorld,
                                                                                           int) {
            return std::optional(QStringLiteral(
                R"({"hd":"https:\/\/video.xx.fbcdn.net\/v\/s.mp4","title":"Story","thumb":"javascript:x"})"));
        };
        const MediaInfo info =
            extract(QStringLiteral("https://www.facebook.com/stories/55/"), QStringLiteral("c_user=7"));
        QCOMPARE(formatIds(info), QStringList{"fb_hd"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://video.xx.fbcdn.net/v/s.mp4"));
        QCOMPARE(info.title, QStringLiteral("Story"));
        // The script's thumb is "javascript:x". An address that is not a web address is dropped,
        // and the video is still returned.
        QVERIFY(!info.thumbnail);
        QCOMPARE(browser->opened.size(), 1);
        QVERIFY(browser->opened[0]->options.autoplay);
        QCOMPARE(browser->opened[0]->worlds.first(), ScriptWorld::isolated);
        // One write before the page is used, and it is for the whole .facebook.com domain, so the
        // stored login applies to the page.
        QCOMPARE(browser->writes.size(), 1);
        QCOMPARE(browser->writes[0][0].domain, QStringLiteral(".facebook.com"));
    }

    // Collected media requests: the progressive rendition without its byte
    // range, kept only when the check of its head says it is a video.
    void collected_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        QTest::newRow("video") << 206 << QByteArray("video/mp4") << qint64(500000) << true;
        // The body is 900 bytes and a 200 carries no Content-Range, so the size has to come from
        // the answer's own length.
        QTest::newRow("200 of 900 bytes") << 200 << QByteArray("video/mp4") << qint64(900) << false;
        // Same status and type as the first row, so the total of 10000 from Content-Range is the
        // only reason to refuse it.
        QTest::newRow("206 of 10000 bytes") << 206 << QByteArray("video/mp4") << qint64(10000) << false;
        QTest::newRow("a picture") << 206 << QByteArray("image/jpeg") << qint64(500000) << false;
        QTest::newRow("refused") << 403 << QByteArray("video/mp4") << qint64(500000) << false;
        // A check without an answer proves nothing against the video, so the candidate stays.
        QTest::newRow("check times out") << 0 << QByteArray() << qint64(0) << true;
    }
    void collected()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        servePage(QStringLiteral("/user/videos/4242"), "<html></html>", "<html></html>");
        // The page, the watch page and the reel page all come up empty, which leaves the hidden
        // browser as the only source.
        servePage(QStringLiteral("/watch/"), "", "");
        servePage(QStringLiteral("/reel/4242"), "", "");
        Route media;
        media.host = kCdn;
        media.path = QStringLiteral("/v/p.mp4");
        media.handler = [=](const FixtureRequest &) {
            FixtureResponse resp;
            resp.status = status;
            // For the first row this reads "bytes 0-1023/500000": the part sent, then the full
            // size that the check has to use.
            resp.headers = {{"Content-Type", type}, {"Content-Range", "bytes 0-1023/" + QByteArray::number(size)}};
            // The body never exceeds the 1024 bytes asked for; for the 900 row it is the whole
            // file.
            resp.body = QByteArray(int(std::min<qint64>(size, 1024)), 'v');
            if (status == 200)
                resp.headers = {{"Content-Type", type}};
            return resp;
        };
        // Status 0 is the row whose check times out: no handler, just a body held back for 10
        // seconds.
        if (status == 0) {
            media.handler = nullptr;
            media.body = "x";
            media.delayMs = 10000;
        }
        server.addRoute(media);
        const QString dash = QStringLiteral("https://video.xx.fbcdn.net/v/d.mp4?efg=") + efg("{\"t\":\"dash_v\"}");
        // bytestart and byteend stand on both sides of efg, so the expected address shows that
        // each is removed and efg is kept.
        const QString progressive = QStringLiteral("https://video.xx.fbcdn.net/v/p.mp4?bytestart=0&efg=%1&byteend=99")
                                        .arg(efg("{\"t\":\"progressive\"}"));
        // A DASH stream, a picture and the progressive file; only the last may become a format.
        browser->plans[kVideo].requests = {
            {5, dash}, {10, QStringLiteral("https://scontent.xx.fbcdn.net/v/p.jpg")}, {15, progressive}};
        if (!kept) {
            // No cookie is passed, so an empty result ends in the sign-in message, as in
            // nothingFound().
            QVERIFY(failure(kVideo).startsWith(QLatin1String("This site requires you to sign in")));
            return;
        }
        const MediaInfo info = extract(kVideo);
        QCOMPARE(formatIds(info), QStringList{"fb_sd"});
        QCOMPARE(info.formats[0].stream_url,
                 QStringLiteral("https://video.xx.fbcdn.net/v/p.mp4?efg=%1").arg(efg("{\"t\":\"progressive\"}")));
        // The read script ran first, then the collecting page.
        QCOMPARE(browser->opened.size(), 2);
        QVERIFY(browser->opened[1]->options.reportRequests);
        const auto checks = requestsTo(QStringLiteral("/v/p.mp4"));
        QCOMPARE(checks.size(), 1);
        // Asks for the first 1024 bytes only, enough to learn type and size without fetching the
        // video.
        QCOMPARE(checks[0].header("range"), QByteArray("bytes=0-1023"));
        QCOMPARE(checks[0].header("referer"), QByteArray("https://www.facebook.com/"));
    }

    // Nothing found: a normal video with stored cookies asks to check it is
    // public; a story, or no cookies, asks to sign in.
    void nothingFound_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<bool>("login");
        QTest::newRow("video with cookies") << kVideo << "c_user=7" << false;
        QTest::newRow("video without cookies") << kVideo << "" << true;
        // Differs from the first row in its link alone: with a story, stored cookies do not change
        // the advice to sign in.
        QTest::newRow("story with cookies") << "https://www.facebook.com/story.php?story_fbid=99"
                                            << "c_user=7" << true;
    }
    void nothingFound()
    {
        QFETCH(QString, link);
        QFETCH(QString, cookie);
        QFETCH(bool, login);
        Route empty;
        empty.method = "*";
        empty.host = "www.facebook.com";
        empty.path = QStringLiteral("*");
        empty.body = "<html><title>Facebook</title></html>";
        server.addRoute(empty);
        try {
            extract(link, cookie.isEmpty() ? std::nullopt : std::optional(cookie));
            QFAIL("no error");
        } catch (const LoginNeededError &e) {
            // The row's flag allows just one of the two handlers; the wrong one fails here or at
            // the matching check below.
            QVERIFY(login);
            QCOMPARE(e.message(),
                     QStringLiteral("This site requires you to sign in for the download to work (Facebook)"));
            // With no login page met on the way, the address to sign in at is the link itself.
            QCOMPARE(e.loginUrl(), link);
        } catch (const AppError &e) {
            QVERIFY(!login);
            QCOMPARE(e.message(),
                     QStringLiteral("Failed to extract video (Facebook) — make sure the video is public, not private"));
        }
    }

    void unusableTitle()
    {
        // The og:video tag still yields a format, so only the title is at fault and a fixed name
        // takes its place.
        servePage(QStringLiteral("/user/videos/4242"),
                  "<meta property=\"og:video\" content=\"https://video.xx.fbcdn.net/v/sd.mp4\"><title>Log in or sign "
                  "up to view</title>",
                  "");
        QCOMPARE(extract(kVideo).title, QStringLiteral("Facebook Video"));
    }
};

QTEST_GUILESS_MAIN(FacebookTest)
#include "tst_Facebook.moc"
