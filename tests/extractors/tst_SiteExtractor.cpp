/*
 * Checks how a link is matched to a site's extractor and what that extractor gives back. Sites
 * without special code are read through the page's og: tags, and their results, headers and time
 * limit are tested against a local server. For vimeo the cases install small extractors of their
 * own, to see how thrown errors are reworded and whether runs at the same time keep their cookies
 * apart. failureOf() turns errors into text, so that a failure can be compared like any other
 * value.
 */
#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "extractors/SiteExtractor.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

#include <stdexcept>

using namespace kestro;
using namespace kestro::test;

namespace {

// Awaits the task and returns its error as text. The prefixes keep the exception type visible in a
// string comparison, and a task that succeeds gives "no failure", so a missing error shows up as a
// mismatch. The login address is written only for a LoginNeededError. C++ tries the handlers from
// the top, so they must stay ordered from the most special type to the most general.
QString failureOf(QCoro::Task<MediaInfo> task, QString *loginUrl = nullptr)
{
    try {
        await(std::move(task));
    } catch (const LoginNeededError &e) {
        if (loginUrl)
            *loginUrl = e.loginUrl();
        return QStringLiteral("login: ") + e.message();
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("not an AppError: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
}

} // namespace

class SiteExtractorTest : public QObject, MappedServer {
    Q_OBJECT
private:
    // Serves the same HTML for any path on the host, so a case can use whatever link it likes.
    void page(const QByteArray &host, const QByteArray &html)
    {
        Route r;
        r.host = host;
        r.path = QStringLiteral("/*");
        r.body = html;
        r.headers = {{"Content-Type", "text/html"}};
        server.addRoute(r);
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        resetServer({QStringLiteral("www.ted.com"), QStringLiteral("rumble.com"), QStringLiteral("vimeo.com"),
                     QStringLiteral("ok.ru")});
    }
    void cleanup()
    {
        releaseHosts();
        // Two cases install their own vimeo extractor; an empty one replaces it here, so that it
        // does not stay on for the next case.
        scope->sites().setExtractor(QStringLiteral("vimeo"), {});
    }

    void openGraph_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("video"); // empty: errExtractionFailed
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("thumb");
        // The three video tags stand in the reverse order of their rank, so the first row passes
        // only if the tag's name decides and not its place in the page.
        const QByteArray all = "<meta property=\"og:video\" content=\"https://v/c.webm\">"
                               "<meta property=\"og:video:url\" content=\"https://v/b.webm\">"
                               "<meta property=\"og:video:secure_url\" content=\"https://v/a.mp4?x=1&amp;y=2\">"
                               "<meta property=\"og:image\" content=\"https://i/1.jpg\">"
                               "<meta property=\"og:image:secure_url\" content=\"https://i/2.jpg\">"
                               "<meta property=\"og:title\" content=\"Tom &amp; Jerry\"><title>ignored</title>";
        // Entities are decoded in addresses and titles, the secure image wins over the plain one,
        // and og:title wins over the title element.
        QTest::newRow("secure_url first") << all << "https://v/a.mp4?x=1&y=2"
                                          << "mp4"
                                          << "Tom & Jerry"
                                          << "https://i/2.jpg";
        // An address with a path alone is skipped even in the best-ranked tag, while one starting
        // with // is completed with https:. The javascript: image is dropped, and without any
        // title the result is called "Video".
        QTest::newRow("relative address passed over")
            << QByteArray("<meta property=\"og:video:secure_url\" content=\"/v/a.mp4\"><meta property=\"og:video\" "
                          "content=\"//v/c.mp4\">"
                          "<meta property=\"og:image\" content=\"javascript:x\">")
            << "https://v/c.mp4"
            << "mp4"
            << "Video"
            << "";
        // The title element is the second choice. Its entities are decoded, but the blanks around
        // it are kept.
        QTest::newRow("url before plain")
            << QByteArray("<meta property=\"og:video\" content=\"https://v/c.mp4\"><meta property=\"og:video:url\" "
                          "content=\"https://v/b.webm\"><title> Plain &lt;t&gt; </title>")
            << "https://v/b.webm"
            << "webm"
            << " Plain <t> "
            << "";
        QTest::newRow("hls") << QByteArray("<meta property=\"og:video\" content=\"https://v/master.m3u8\">")
                             << "https://v/master.m3u8"
                             << "m3u8"
                             << "Video"
                             << "";
        // The type comes from a search in the whole address, query included, and .mp4 is looked
        // for before .m3u8.
        QTest::newRow("mp4 beats m3u8") << QByteArray(
            "<meta property=\"og:video\" content=\"https://v/x.m3u8?f=.mp4\">")
                                        << "https://v/x.m3u8?f=.mp4"
                                        << "mp4"
                                        << "Video"
                                        << "";
        // With neither a known ending nor any other hint in the address, mp4 is assumed.
        QTest::newRow("unknown type") << QByteArray("<meta property=\"og:video\" content=\"https://v/embed/1\">")
                                      << "https://v/embed/1"
                                      << "mp4"
                                      << "Video"
                                      << "";
        // A tag is read only with property ahead of content; turned round, it counts as missing
        // and the extraction fails.
        QTest::newRow("content before property")
            << QByteArray("<meta content=\"https://v/a.mp4\" property=\"og:video\">") << ""
            << ""
            << ""
            << "";
        QTest::newRow("no tags") << QByteArray("<html><title>Nothing</title></html>") << ""
                                 << ""
                                 << ""
                                 << "";
    }
    void openGraph()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, video);
        QFETCH(QString, ext);
        QFETCH(QString, title);
        QFETCH(QString, thumb);
        page("www.ted.com", html);
        const QString link = QStringLiteral("https://www.ted.com/talks/some_talk");
        // The failure rows stop here, as there is no media to compare.
        if (video.isEmpty()) {
            QCOMPARE(failureOf(scope->sites().extract(link, std::nullopt)), QStringLiteral("Failed to extract video"));
            return;
        }
        const MediaInfo info = await(scope->sites().extract(link, QStringLiteral("sid=1")));
        QVERIFY(info.isSocialMedia && !info.isDirect && !info.isYouTube);
        QCOMPARE(info.platform.value_or(QString()), QStringLiteral("og"));
        // The page gives no id, so it is derived from the link.
        QCOMPARE(info.id, fallbackId(link));
        QCOMPARE(info.title, title);
        QCOMPARE(info.thumbnail.value_or(QString()), thumb);
        QCOMPARE(info.formats.size(), 1);
        const MediaFormat &f = info.formats.first();
        QCOMPARE(f.format_id, QStringLiteral("og_video"));
        QCOMPARE(f.stream_url.value_or(QString()), video);
        QCOMPARE(f.ext, ext);
        // The codecs are fixed values, the same for the webm and m3u8 rows, and not read from the
        // page.
        QCOMPARE(f.vcodec.value_or(QString()), QStringLiteral("h264"));
        QCOMPARE(f.acodec.value_or(QString()), QStringLiteral("aac"));
        QVERIFY(!f.height && !f.referer && !f.cookie);

        // Exactly the crawler's two headers; the site cookie is not sent.
        const FixtureRequest req = server.requests().first();
        QCOMPARE(req.header("user-agent"), QByteArray("facebookexternalhit/1.1"));
        QCOMPARE(req.header("accept"), QByteArray("text/html"));
        QVERIFY(!req.hasHeader("cookie"));
    }

    // The site's key becomes the platform and, with _video added, the format id. ted.com has the
    // general key og, while rumble.com has one of its own.
    void keyNamesTheFormat()
    {
        page("rumble.com", "<meta property=\"og:video\" content=\"https://v/r.mp4\">");
        const MediaInfo info =
            await(scope->sites().extract(QStringLiteral("https://rumble.com/v1.html"), std::nullopt));
        QCOMPARE(info.platform.value_or(QString()), QStringLiteral("rumble"));
        QCOMPARE(info.formats.first().format_id, QStringLiteral("rumble_video"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("thrown"); // what the vimeo extractor throws
        QTest::addColumn<QString>("message");
        // A foreign exception gets the general message in front and loses "Exception: " at its
        // start only; the second one, in the middle, stays.
        QTest::newRow("plain error") << "plain"
                                     << "Failed to extract video: boom Exception: again";
        // An AppError already carries a text for the user and passes through unchanged.
        QTest::newRow("app error") << "app"
                                   << "Not available (Vimeo)";
        // The login error must keep its type and address on the way out; the "login: " in front
        // comes from failureOf().
        QTest::newRow("login") << "login"
                               << "login: Sign in (Vimeo)";
    }
    void failures()
    {
        QFETCH(QString, thrown);
        QFETCH(QString, message);
        scope->sites().setExtractor(QStringLiteral("vimeo"), [thrown](ExtractionRun &) -> QCoro::Task<MediaInfo> {
            if (thrown == QLatin1String("plain"))
                throw std::runtime_error("Exception: boom Exception: again");
            if (thrown == QLatin1String("app"))
                throw AppError(QStringLiteral("Not available (Vimeo)"));
            throw LoginNeededError(QStringLiteral("Sign in (Vimeo)"), QStringLiteral("https://vimeo.com/log_in"));
            // Never reached, as the last throw has no condition. But co_return is what makes the
            // lambda a coroutine, so that the exceptions travel in the task and do not leave the
            // call itself.
            co_return MediaInfo();
        });
        QString loginUrl;
        QCOMPARE(failureOf(scope->sites().extract(QStringLiteral("https://vimeo.com/1"), std::nullopt), &loginUrl),
                 message);
        if (thrown == QLatin1String("login"))
            QCOMPARE(loginUrl, QStringLiteral("https://vimeo.com/log_in"));
    }

    void transportAndUnsupported()
    {
        // 200 ms against an answer after 3000 ms. The reason is added to the general message,
        // unlike in LinkAnalysis, where a late site gives "Connection failed".
        scope->config().openGraphMs = 200;
        Route slow;
        slow.host = "ok.ru";
        slow.path = QStringLiteral("/*");
        slow.delayMs = 3000;
        server.addRoute(slow);
        QCOMPARE(failureOf(scope->sites().extract(QStringLiteral("https://ok.ru/video/1"), std::nullopt)),
                 QStringLiteral("Failed to extract video: Request timed out"));
        // No extractor is known for this host, so the text differs from a failed extraction.
        QCOMPARE(failureOf(scope->sites().extract(QStringLiteral("https://example.com/v"), std::nullopt)),
                 QStringLiteral("Unsupported URL"));
    }

    // Two runs at once: each sends its own cookie, and only to its own site.
    void overlappingRunsKeepTheirCookies()
    {
        Route slow;
        slow.host = "vimeo.com";
        slow.path = QStringLiteral("/*");
        // The delay holds the first run at its request while the second one starts; without it the
        // first could be finished before the two ever overlap.
        slow.delayMs = 150;
        slow.body = "ok";
        server.addRoute(slow);
        scope->sites().setExtractor(QStringLiteral("vimeo"), [](ExtractionRun &run) -> QCoro::Task<MediaInfo> {
            const QUrl target(run.url());
            const QUrl other(QStringLiteral("https://ok.ru/x"));
            // Arguments are built before each co_await: GCC 12 may destroy temporaries there twice.
            auto own = run.sites().fetchPage(run.url(), run.withSiteCookies({}, target), 2000,
                                             [&run](const QUrl &u) { return run.cookieAllowed(u); });
            co_await std::move(own);
            // The same run now asks for another site's address, for which withSiteCookies() must
            // add nothing.
            auto foreign = run.sites().fetchPage(other.toString(), run.withSiteCookies({}, other), 2000);
            co_await std::move(foreign);
            // The run's cookie is returned as the title, which lets the caller see which one each
            // run held.
            co_return MediaInfo::social({}, QStringLiteral("1"), QStringLiteral("vimeo"),
                                        run.cookie().value_or(QString()));
        });
        auto first = scope->sites().extract(QStringLiteral("https://vimeo.com/1"), QStringLiteral("sid=first"));
        // A QCoro task starts as soon as it is created, so both runs are under way before the
        // first await below.
        auto second = scope->sites().extract(QStringLiteral("https://vimeo.com/2"), QStringLiteral("sid=second"));
        QCOMPARE(await(std::move(first)).title, QStringLiteral("sid=first"));
        QCOMPARE(await(std::move(second)).title, QStringLiteral("sid=second"));
        // Keyed by path, since the order in which the two runs reach the server is not fixed. A
        // cookie mixed up between them would show under /1 or /2.
        QMap<QString, QByteArray> cookies;
        for (const auto &r : server.requests()) {
            if (r.host == "vimeo.com")
                cookies.insert(r.path, r.header("cookie"));
            else
                QVERIFY(!r.hasHeader("cookie"));
        }
        QCOMPARE(cookies.value(QStringLiteral("/1")), QByteArray("sid=first"));
        QCOMPARE(cookies.value(QStringLiteral("/2")), QByteArray("sid=second"));
    }
};

QTEST_GUILESS_MAIN(SiteExtractorTest)
#include "tst_SiteExtractor.moc"
