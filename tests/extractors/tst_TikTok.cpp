/*
 * Exercises TikTok extraction, which draws on two sources: addresses in the video page and
 * addresses that a hidden browser sees while it plays the page. Candidates are probed with a small
 * range request, and one that answers with media is used. The tests steer this by giving each
 * media path a status and type through media() and by scripting the browser's requests in its
 * plan. A short link is followed first, and the host it ends on decides whether the browser may
 * open the page.
 */
#include "core/texts/Localisation.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeHiddenBrowser.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {
const QString kLink = QStringLiteral("https://www.tiktok.com/@dancer/video/7300000000000000001");
const QByteArray kMedia = "v16-webapp.tiktok.com";
} // namespace

class TikTokTest : public QObject, SiteServer, FakeBrowserCase {
    Q_OBJECT
private:
    // The status and type are what a probe is judged by; the body is filler of 1024 bytes, the
    // length of the range that a probe asks for.
    void media(const QString &path, int status, const QByteArray &type)
    {
        server.addRoute(answer(kMedia, path, QByteArray(1024, 'm'), status, type));
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        startSite({QStringLiteral("www.tiktok.com"), QStringLiteral("vm.tiktok.com"), QString::fromLatin1(kMedia)});
        startBrowser(scope->sites());
    }
    void cleanup()
    {
        stopBrowser();
        releaseHosts();
    }

    // The page's two addresses probed: the first that serves media wins.
    void pageAddresses_data()
    {
        QTest::addColumn<int>("dlStatus");
        QTest::addColumn<QByteArray>("dlType");
        QTest::addColumn<int>("playStatus");
        QTest::addColumn<QByteArray>("playType");
        QTest::addColumn<QString>("id");
        // When both addresses answer with media, the download address is preferred.
        QTest::newRow("both play") << 206 << QByteArray("video/mp4") << 206 << QByteArray("video/mp4") << "tt_dl";
        QTest::newRow("download refused")
            << 403 << QByteArray("video/mp4") << 206 << QByteArray("video/mp4") << "tt_play";
        // Status 200 alone does not make an address playable, since an error can arrive as JSON
        // with a success status.
        QTest::newRow("download is json")
            << 200 << QByteArray("application/json") << 206 << QByteArray("video/mp4") << "tt_play";
        // HTML is refused even with 206, while the generic octet-stream type is accepted with a
        // plain 200, the status of a server that ignores the range.
        QTest::newRow("download is html")
            << 206 << QByteArray("text/html") << 200 << QByteArray("application/octet-stream") << "tt_play";
    }
    void pageAddresses()
    {
        QFETCH(int, dlStatus);
        QFETCH(QByteArray, dlType);
        QFETCH(int, playStatus);
        QFETCH(QByteArray, playType);
        QFETCH(QString, id);
        server.addRoute(answer("www.tiktok.com", QStringLiteral("/@dancer/video/7300000000000000001"),
                               fixture(QStringLiteral("tiktok/video.html")), 200, "text/html"));
        media(QStringLiteral("/dl/d.mp4"), dlStatus, dlType);
        media(QStringLiteral("/play/p.mp4"), playStatus, playType);
        const MediaInfo info = extract(kLink, QStringLiteral("sessionid=s"));
        QCOMPARE(formatIds(info), QStringList{id});
        const MediaFormat &f = info.formats[0];
        // Only the download address carries the note about the watermark; the play address must
        // have none.
        QCOMPARE(f.format_note.has_value(), id == QLatin1String("tt_dl"));
        if (f.format_note)
            QCOMPARE(*f.format_note, kestro::uiText("tiktokNoWatermark"));
        QCOMPARE(f.height, 1024);
        QCOMPARE(f.width, 576);
        QCOMPARE(f.referer, QStringLiteral("https://www.tiktok.com/"));
        // An address from the page goes without a cookie, unlike one from the browser in
        // webviewAddress().
        QVERIFY(!f.cookie);
        QCOMPARE(info.id, QStringLiteral("7300000000000000001"));
        QCOMPARE(info.title, QString::fromUtf8("Dance \xD8\xB1\xD9\x82\xD8\xB5"));
        QCOMPARE(info.uploader, QStringLiteral(""));
        QCOMPARE(info.duration, 15);
        QCOMPARE(info.viewCount, QStringLiteral("1.2M views"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://p16.tiktokcdn.com/c.jpeg"));

        const auto page = requestsTo(QStringLiteral("/@dancer/video/7300000000000000001"));
        QCOMPARE(page.size(), 1);
        QCOMPARE(page[0].header("user-agent"), UserAgent::DESKTOP);
        QCOMPARE(page[0].header("referer"), QByteArray("https://www.tiktok.com/"));
        QVERIFY(!page[0].hasHeader("cookie"));
        // Both addresses are probed exactly once in every row, even where the download address
        // already plays, so the second probe does not depend on the first one failing.
        for (const char *path : {"/dl/d.mp4", "/play/p.mp4"}) {
            const auto probes = requestsTo(QString::fromLatin1(path));
            QCOMPARE(probes.size(), 1);
            QCOMPARE(probes[0].header("range"), QByteArray("bytes=0-1023"));
            // The probes use the Android user agent, although the page itself was requested with
            // the desktop one.
            QCOMPARE(probes[0].header("user-agent"), UserAgent::ANDROID);
            QVERIFY(!probes[0].hasHeader("cookie"));
        }
        // The hidden run started beside the page and was let go once the page's addresses answered.
        // (Left alone it would run to its 35 s limit, 700 ms here.)
        QCOMPARE(browser->opened.size(), 1);
        // Disposal may come slightly after extract() returns, so the flag is polled. The 300 ms
        // are well below the 700 ms limit, so a run that merely timed out would fail here.
        QTRY_VERIFY_WITH_TIMEOUT(browser->opened[0]->disposed, 300);
    }

    // Neither script block: the browser's second address answers, with its cookies.
    void webviewAddress()
    {
        server.addRoute(answer("www.tiktok.com", QStringLiteral("/@dancer/video/7300000000000000001"), "<html></html>",
                               200, "text/html"));
        // The first video address the browser sees is refused, which forces the choice on to the
        // second.
        media(QStringLiteral("/a.mp4"), 403, "video/mp4");
        media(QStringLiteral("/b.mp4"), 206, "video/mp4");
        // The domain with a leading dot covers sub-domains, so the cookie applies to the media
        // host v16-webapp.tiktok.com as well.
        browser->store.append({.name = QStringLiteral("tt_chain"),
                               .value = QStringLiteral("v"),
                               .domain = QStringLiteral(".tiktok.com"),
                               .path = QStringLiteral("/"),
                               .secure = true});
        // The image must not be taken for a video, and a.mp4 is dropped after its 403, which
        // leaves b.mp4.
        browser->plans[kLink].requests = {{5, QStringLiteral("https://p16.tiktokcdn.com/c.webp")},
                                          {10, QStringLiteral("https://v16-webapp.tiktok.com/a.mp4")},
                                          {15, QStringLiteral("https://v16-webapp.tiktok.com/b.mp4")}};
        const MediaInfo info = extract(kLink);
        QCOMPARE(formatIds(info), QStringList{"tt_webview"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://v16-webapp.tiktok.com/b.mp4"));
        // The format keeps the cookie so that a later download can send what the successful probe
        // sent.
        QCOMPARE(info.formats[0].cookie, QStringLiteral("tt_chain=v"));
        // The page offers no data to read, so the title is a fixed one and the id is derived from
        // the link.
        QCOMPARE(info.title, QStringLiteral("TikTok Video"));
        QCOMPARE(info.id, fallbackId(kLink));
        QCOMPARE(requestsTo(QStringLiteral("/b.mp4"))[0].header("cookie"), QByteArray("tt_chain=v"));
        QVERIFY(browser->writes.isEmpty());
    }

    // A short link: its redirect ends on the video page; the browser opens only a TikTok page.
    void shortLink_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("pages");
        QTest::newRow("to the video") << QByteArray("https://www.tiktok.com/@dancer/video/7300000000000000001?x=1")
                                      << 1;
        // The host begins with the TikTok name but belongs to evil.example, so the browser must
        // not open it.
        QTest::newRow("elsewhere") << QByteArray("https://www.tiktok.com.evil.example/v") << 0;
    }
    void shortLink()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, pages);
        server.addRoute(redirect("vm.tiktok.com", QStringLiteral("/ZMabc/"), location));
        // The other host is mapped to the local server too, so that the redirect can be followed
        // to its end and the host check is what stops the browser.
        scope->map(server, {QStringLiteral("www.tiktok.com.evil.example")});
        Route page = answer("", QStringLiteral("*"), "<html></html>", 200, "text/html");
        server.addRoute(page);
        // Both rows fail with the same message, as the page is empty and the browser has no
        // scripted requests. The number of opened pages tells them apart.
        QCOMPARE(failure(QStringLiteral("https://vm.tiktok.com/ZMabc/")),
                 QStringLiteral("Failed to extract video (TikTok)"));
        QCOMPARE(browser->opened.size(), pages);
        // The browser gets the address at the end of the redirect, query included, and not the
        // short link.
        if (pages)
            QCOMPARE(browser->opened[0]->url, QString::fromLatin1(location));
    }

    void errors()
    {
        // A profile link has no video part, and the next link has no user name in front of
        // "/video/". Both are refused from the text of the link.
        QCOMPARE(failure(QStringLiteral("https://www.tiktok.com/@dancer")), QStringLiteral("Unsupported URL (TikTok)"));
        QCOMPARE(failure(QStringLiteral("https://www.tiktok.com/video/1")), QStringLiteral("Unsupported URL (TikTok)"));
        // These two checks must stay above the short link below, which can only be judged by
        // following it.
        QVERIFY(server.requests().isEmpty());
        QVERIFY(browser->opened.isEmpty());
        // No route exists for this path, so the short link leads nowhere. Only the first 32
        // characters are compared, exactly the length of the expected text, so any detail added
        // after it is ignored.
        QCOMPARE(failure(QStringLiteral("https://vm.tiktok.com/gone/")).left(32),
                 QStringLiteral("Failed to extract video (TikTok)"));
    }
};

QTEST_GUILESS_MAIN(TikTokTest)
#include "tst_TikTok.moc"
