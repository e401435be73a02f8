/*
 * Tests the HTTP helper under the extractors against a local server: redirects, host mapping,
 * cookies along the hops, size caps and time limits. A test adds routes, builds a request with
 * get() and passes it to send(), which returns once the head is in and the redirects are followed;
 * readBody() then takes the body under its own cap and limit. ConfigScope maps real host names to
 * the local server for one test. Failures arrive as NetworkError from ExtractorHttp, but as an
 * empty result from SiteExtractor::fetchPage().
 */
#include "core/engine/EngineErrors.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/SiteExtractor.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// The defaults of 5 redirects and 5 s for the head are roomy, so a test that wants to hit a limit
// has to lower it itself.
ExtractorHttp::Request get(const QString &url, HeaderList headers = {}, int maxRedirects = 5)
{
    ExtractorHttp::Request r;
    r.url = QUrl(url);
    r.headers = std::move(headers);
    r.maxRedirects = maxRedirects;
    // Covers the wait for the head only; readBody() is given a time limit of its own.
    r.headTimeoutMs = 5000;
    return r;
}

// location goes out as given, so it may be relative. redirectLimits() passes an empty host because
// it calls the server by its own address.
Route redirect(const QByteArray &host, const QString &path, const QByteArray &location, int status = 302)
{
    Route r;
    r.method = "*";
    r.host = host;
    r.path = path;
    // Captures by copy, because the server calls the handler long after this function has returned
    // and references to the parameters would dangle.
    r.handler = [=](const FixtureRequest &) {
        FixtureResponse resp;
        resp.status = status;
        resp.headers = {{"Location", location}};
        return resp;
    };
    return r;
}

} // namespace

class ExtractorHttpTest : public QObject, MappedServer {
    Q_OBJECT
private:
private Q_SLOTS:
    void initTestCase() { QVERIFY(startServer()); }
    // The exact request counts below rely on a log that starts empty for each test.
    void init() { clearServer(); }

    // Redirects across mapped hosts are followed by the helper, recorded as
    // real addresses, and the stand-in server sees the real Host.
    void hostMapAndHops()
    {
        ConfigScope scope;
        // Both names lead to the same server, which tells the routes apart by the Host it
        // receives.
        scope.map(server, {QStringLiteral("www.example.com"), QStringLiteral("cdn.example.net")});
        server.addRoute(redirect("www.example.com", QStringLiteral("/a"), "/b"));
        server.addRoute(redirect("www.example.com", QStringLiteral("/b"), "https://cdn.example.net/file?x=1", 303));
        Route file;
        file.host = "cdn.example.net";
        file.path = QStringLiteral("/file");
        file.body = "hello";
        server.addRoute(file);

        ExtractorHttp http;
        auto request = get(QStringLiteral("https://www.example.com/a"));
        HttpAnswer answer = await(http.send(request));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.url, QUrl(QStringLiteral("https://cdn.example.net/file?x=1")));
        // The way is /a (302), /b (303), then /file on the other host: two hops, but three
        // requests in the server's log. A hop holds the address that redirected and its resolved
        // target.
        QCOMPARE(answer.hops.size(), 2);
        QCOMPARE(answer.hops[0].url, QUrl(QStringLiteral("https://www.example.com/a")));
        QCOMPARE(answer.hops[0].location, QUrl(QStringLiteral("https://www.example.com/b")));
        QCOMPARE(answer.hops[1].status, 303);
        QCOMPARE(await(ExtractorHttp::readBody(answer, 100, 5000)), QByteArray("hello"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0].host, QByteArray("www.example.com"));
        QCOMPARE(log[2].host, QByteArray("cdn.example.net"));
    }

    void unmappedHostRefused()
    {
        ConfigScope scope;
        // Only the first host is mapped. The redirect leads to a name outside the map, which has
        // to fail as if it did not exist instead of reaching the real network.
        scope.map(server, {QStringLiteral("www.example.com")});
        server.addRoute(redirect("www.example.com", QStringLiteral("/out"), "https://elsewhere.example.org/"));
        ExtractorHttp http;
        try {
            await(http.send(get(QStringLiteral("https://www.example.com/out"))));
            QFAIL("an unmapped host was reached");
        } catch (const NetworkError &e) {
            QCOMPARE(e.code(), QNetworkReply::HostNotFoundError);
        }
    }

    void redirectLimits_data()
    {
        QTest::addColumn<int>("chain");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("ok");
        // The limit itself is still allowed: 5 redirects pass with a limit of 5, and the sixth
        // fails.
        QTest::newRow("5 of 5") << 5 << 5 << true;
        QTest::newRow("6 of 5") << 6 << 5 << false;
        QTest::newRow("10 of 10") << 10 << 10 << true;
        QTest::newRow("11 of 10") << 11 << 10 << false;
    }
    void redirectLimits()
    {
        QFETCH(int, chain);
        QFETCH(int, limit);
        QFETCH(bool, ok);
        // Builds /r0 to /r1 and so on. With a chain of 5, /r0 to /r4 redirect and /r5, added
        // below, answers "end".
        for (int i = 0; i < chain; ++i)
            server.addRoute(redirect({}, QStringLiteral("/r%1").arg(i), QStringLiteral("/r%1").arg(i + 1).toUtf8()));
        server.get(QStringLiteral("/r%1").arg(chain), "end");
        ExtractorHttp http;
        try {
            const HttpAnswer answer = await(http.send(get(server.url(QStringLiteral("/r0")).toString(), {}, limit)));
            // ok is checked here and in the catch, so a chain that wrongly passes fails the test
            // just like one that wrongly stops.
            QVERIFY(ok);
            QCOMPARE(answer.hops.size(), chain);
        } catch (const NetworkError &e) {
            QVERIFY(!ok);
            QCOMPARE(e.code(), QNetworkReply::TooManyRedirectsError);
        }
    }

    // Cookie goes through same-site hops and never to another site or down to http.
    void cookieAcrossRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("finalHost");
        QTest::addColumn<bool>("cookieArrives");
        // The first request goes to vimeo.com, so a subdomain of it counts as the same site.
        QTest::newRow("same site") << QByteArray("https://cdn.vimeo.com/f") << QByteArray("cdn.vimeo.com") << true;
        QTest::newRow("other site") << QByteArray("https://cdn.example.net/f") << QByteArray("cdn.example.net") << false;
        // Same host as in the first row, so the lost https is the only reason to drop the cookie.
        QTest::newRow("down to http") << QByteArray("http://cdn.vimeo.com/f") << QByteArray("cdn.vimeo.com") << false;
    }
    void cookieAcrossRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, finalHost);
        QFETCH(bool, cookieArrives);
        ConfigScope scope;
        scope.map(server, {QStringLiteral("vimeo.com"), QStringLiteral("cdn.vimeo.com"), QStringLiteral("cdn.example.net")});
        server.addRoute(redirect("vimeo.com", QStringLiteral("/v"), location));
        Route end;
        end.host = finalHost;
        end.path = QStringLiteral("/f");
        end.body = "x";
        server.addRoute(end);
        ExtractorHttp http;
        // The cookie is an ordinary request header here, so the helper itself has to take it off
        // before a hop that must not see it.
        await(http.send(get(QStringLiteral("https://vimeo.com/v"), {{"Cookie", "sid=secret"}})));
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        // The first request must carry the cookie in each row; otherwise its absence later would
        // prove nothing.
        QCOMPARE(log[0].header("cookie"), QByteArray("sid=secret"));
        QCOMPARE(log[1].hasHeader("cookie"), cookieArrives);
    }

    void cookiePredicate()
    {
        ConfigScope scope;
        scope.map(server, {QStringLiteral("drive.google.com"), QStringLiteral("accounts.google.com")});
        server.addRoute(redirect("drive.google.com", QStringLiteral("/x"), "https://accounts.google.com/login"));
        Route end;
        end.host = "accounts.google.com";
        end.path = QStringLiteral("/login");
        server.addRoute(end);
        ExtractorHttp http;
        auto request = get(QStringLiteral("https://drive.google.com/x"), {{"Cookie", "SID=1"}});
        // Both hosts belong to google.com, so the same-site rule alone would let the cookie
        // through. The predicate narrows it to the one host.
        request.cookieAllowed = [](const QUrl &u) { return u.host() == QLatin1String("drive.google.com"); };
        await(http.send(request));
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0].hasHeader("cookie"));
        QVERIFY(!log[1].hasHeader("cookie"));
    }

    void bodyCapAndLimits()
    {
        Route big;
        big.path = QStringLiteral("/big");
        big.generatedSize = 4096;
        server.addRoute(big);
        Route stall;
        stall.path = QStringLiteral("/stall");
        stall.generatedSize = 4096;
        // Sends 100 of the 4096 bytes and then goes silent, so the head arrives in time and only
        // reading the body can run out of it.
        stall.stallAfterBytes = 100;
        server.addRoute(stall);
        Route slow;
        slow.path = QStringLiteral("/slow");
        slow.delayMs = 2000;
        server.addRoute(slow);

        ExtractorHttp http;
        HttpAnswer answer = await(http.send(get(server.url(QStringLiteral("/big")).toString())));
        // 4096 bytes against a cap of 1000: a body that is too long is an error, not a shortened
        // result.
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(ExtractorHttp::readBody(answer, 1000, 5000)));

        answer = await(http.send(get(server.url(QStringLiteral("/stall")).toString())));
        QElapsedTimer clock;
        clock.start();
        try {
            // The cap of 1048576 bytes is far above the body's 4096, so only the 300 ms can end
            // this read.
            await(ExtractorHttp::readBody(answer, 1 << 20, 300));
            QFAIL("a stalled body was read");
        } catch (const NetworkError &e) {
            QCOMPARE(e.code(), QNetworkReply::TimeoutError);
        }
        QVERIFY(clock.elapsed() < 2000);

        auto request = get(server.url(QStringLiteral("/slow")).toString());
        // Replaces the 5000 ms from get(), which would outlast the route's delay of 2000 ms and
        // let the request succeed.
        request.headTimeoutMs = 200;
        try {
            await(http.send(request));
            QFAIL("a late head was waited for");
        } catch (const NetworkError &e) {
            QCOMPARE(e.code(), QNetworkReply::TimeoutError);
        }
    }

    void fetchPage()
    {
        // An error status with a body is still a page: the caller gets 404, text and headers and
        // decides for itself.
        Route missing;
        missing.path = QStringLiteral("/missing");
        missing.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 404;
            r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            r.body = "<title>Not found</title>";
            return r;
        };
        server.addRoute(missing);
        Route never;
        never.path = QStringLiteral("/never");
        never.delayMs = 3000;
        server.addRoute(never);

        auto page = await(SiteExtractor::shared().fetchPage(server.url(QStringLiteral("/missing")).toString(),
                                                            {{"User-Agent", "t"}}));
        QVERIFY(page);
        QCOMPARE(page->status, 404);
        QCOMPARE(page->body, QStringLiteral("<title>Not found</title>"));
        // The server sends "Content-Type"; the page's headers are looked up by lower-case name.
        QCOMPARE(page->headers.value(QStringLiteral("content-type")), QStringLiteral("text/html; charset=utf-8"));
        QCOMPARE(server.requests().first().header("user-agent"), QByteArray("t"));

        QElapsedTimer clock;
        clock.start();
        // page still holds the 404 answer from above, so the next check also shows that the result
        // was replaced. The route would need 3000 ms against the 200 allowed.
        page = await(SiteExtractor::shared().fetchPage(server.url(QStringLiteral("/never")).toString(), {}, 200));
        QVERIFY(!page);
        QVERIFY(clock.elapsed() < 2000);

        // Refused connection: none, not an error.
        const QString gone = refusedUrl();
        QVERIFY(!await(SiteExtractor::shared().fetchPage(gone, {}, 2000)));
    }

    void pageCap()
    {
        ConfigScope scope;
        // A page of 5000 bytes against a cap of 1000 gives no page at all, not its first 1000
        // bytes. The scope keeps the lowered cap to this test.
        scope.config().pageCap = 1000;
        Route big;
        big.path = QStringLiteral("/big");
        big.generatedSize = 5000;
        server.addRoute(big);
        QVERIFY(!await(SiteExtractor::shared().fetchPage(server.url(QStringLiteral("/big")).toString(), {}, 2000)));
    }
};

// Network replies and timers need an event loop, which a QCoreApplication provides without a
// display.
QTEST_GUILESS_MAIN(ExtractorHttpTest)
#include "tst_extractorhttp.moc"
