/*
 * Drives the HTTP helper behind the extractors against a local fixture server: redirects between
 * hosts, what a request keeps or loses on a hop, time and size limits, probing and page fetching.
 * Each test adds routes, sends a request through an ExtractorHttp or the sites object, then checks
 * the answer and, where it matters, the server's own request log. send() hands back an answer once
 * the head is in, and the body is read in a separate step with its own limits. The tests share one
 * server, so exact log counts depend on the clearing in init().
 */
#include "core/engine/EngineErrors.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/SiteExtractor.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Sets every limit explicitly. maxRedirects is written even when the caller leaves it out, so a
// test of the Request's own default must build the Request by hand, as redirectLimits() does.
ExtractorHttp::Request get(const QString &url, HeaderList headers = {}, int maxRedirects = 5)
{
    ExtractorHttp::Request r;
    r.url = QUrl(url);
    r.headers = std::move(headers);
    r.maxRedirects = maxRedirects;
    r.headTimeoutMs = 5000;
    return r;
}

} // namespace

// MappedServer is a private base and brings in `server`. Some tests use the fixtures' `scope`
// pointer (scope->) and others declare a local ConfigScope with the same name (scope.); the local
// one hides the other, so check which is meant before moving lines between tests.
class ExtractorHttpTest : public QObject, MappedServer {
    Q_OBJECT
private:
private slots:
    // Qt Test runs no test function if this check fails, so the others can take a running server
    // for granted.
    void initTestCase() { QVERIFY(startServer()); }
    // Qt Test calls init() before each test function and before each data row, so a row never sees
    // the routes or log of the row before it.
    void init() { clearServer(); }

    // Redirects across mapped hosts are followed by the helper, recorded as
    // real addresses, and the stand-in server sees the real Host.
    void hostMapAndHops()
    {
        ConfigScope scope;
        // Both names lead to the same server, so only the Host each request carries tells in the
        // log which one was meant.
        scope.map(server, {QStringLiteral("www.example.com"), QStringLiteral("cdn.example.net")});
        server.addRoute(redirect("www.example.com", QStringLiteral("/a"), "/b"));
        server.addRoute(redirect("www.example.com", QStringLiteral("/b"), "https://cdn.example.net/file?x=1", 303));
        Route file;
        file.host = "cdn.example.net";
        // The route names the path alone, while the request arrives as /file?x=1; the query shows
        // up again in answer.url.
        file.path = QStringLiteral("/file");
        file.body = "hello";
        server.addRoute(file);

        ExtractorHttp http(scope.config().hostMap);
        auto request = get(QStringLiteral("https://www.example.com/a"));
        HttpAnswer answer = await(http.send(request));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.url, QUrl(QStringLiteral("https://cdn.example.net/file?x=1")));
        // /a and /b are one hop each. The final /file is the answer itself and no hop, hence two
        // hops but three logged requests.
        QCOMPARE(answer.hops.size(), 2);
        QCOMPARE(answer.hops[0].url, QUrl(QStringLiteral("https://www.example.com/a")));
        QCOMPARE(answer.hops[0].location, QUrl(QStringLiteral("https://www.example.com/b")));
        QCOMPARE(answer.hops[1].status, 303);
        // The body is read only here, with a cap of 100 bytes and a limit of 5000 ms; send() has
        // no say in either.
        QCOMPARE(await(ExtractorHttp::readBody(answer, 100, 5000)), QByteArray("hello"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0].host, QByteArray("www.example.com"));
        QCOMPARE(log[2].host, QByteArray("cdn.example.net"));
    }

    void unmappedHostRefused()
    {
        ConfigScope scope;
        scope.map(server, {QStringLiteral("www.example.com")});
        // The first host is mapped and answers, so the failure can only come from the redirect
        // target, which the map does not list.
        server.addRoute(redirect("www.example.com", QStringLiteral("/out"), "https://elsewhere.example.org/"));
        ExtractorHttp http(scope.config().hostMap);
        try {
            await(http.send(get(QStringLiteral("https://www.example.com/out"))));
            // QFAIL records the failure and returns by default, so it does not end up in the catch
            // below.
            QFAIL("an unmapped host was reached");
        } catch (const NetworkError &e) {
            QCOMPARE(e.code(), NetFailure::hostNotFound);
        }
    }

    void redirectLimits_data()
    {
        QTest::addColumn<int>("chain");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("ok");
        // A limit of -1 leaves the Request's default in place. These two rows pin that default to
        // 5: five redirects pass and the sixth fails.
        QTest::newRow("5 of the default") << 5 << -1 << true;
        QTest::newRow("6 of the default") << 6 << -1 << false;
        QTest::newRow("5 of 5") << 5 << 5 << true;
        QTest::newRow("6 of 5") << 6 << 5 << false;
        // The limit counts redirects, not requests: 10 of 10 means eleven requests, and the last
        // one gets the page.
        QTest::newRow("10 of 10") << 10 << 10 << true;
        QTest::newRow("11 of 10") << 11 << 10 << false;
    }
    void redirectLimits()
    {
        QFETCH(int, chain);
        QFETCH(int, limit);
        QFETCH(bool, ok);
        // With chain = 5 this adds /r0 to /r4, each pointing to the next number, and /r5 answers
        // "end" below.
        for (int i = 0; i < chain; ++i)
            server.addRoute(redirect({}, QStringLiteral("/r%1").arg(i), QStringLiteral("/r%1").arg(i + 1).toUtf8()));
        server.get(QStringLiteral("/r%1").arg(chain), "end");
        ExtractorHttp http(HostMap{});
        // Built without get(), which would overwrite the default limit that the -1 rows are there
        // to test.
        ExtractorHttp::Request request;
        request.url = server.url(QStringLiteral("/r0"));
        request.headTimeoutMs = 5000;
        if (limit >= 0)
            request.maxRedirects = limit;
        try {
            const HttpAnswer answer = await(http.send(request));
            // Reached only when send() returned, so a row that expects too many redirects fails
            // here if the chain was followed to its end.
            QVERIFY(ok);
            QCOMPARE(answer.hops.size(), chain);
        } catch (const NetworkError &e) {
            // Checked before the code, so a row that should have succeeded fails on this line
            // whatever the error was.
            QVERIFY(!ok);
            QCOMPARE(e.code(), NetFailure::tooManyRedirects);
        }
    }

    // Cookie goes through same-site hops and never to another site or down to http.
    void cookieAcrossRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("finalHost");
        QTest::addColumn<bool>("cookieArrives");
        // vimeo.com and cdn.vimeo.com are different hosts of one site, so the rule compares sites
        // and not whole host names.
        QTest::newRow("same site") << QByteArray("https://cdn.vimeo.com/f") << QByteArray("cdn.vimeo.com") << true;
        QTest::newRow("other site") << QByteArray("https://cdn.example.net/f") << QByteArray("cdn.example.net")
                                    << false;
        // Same host as the first row; only the scheme differs, which leaves the step from https to
        // http as the sole reason to drop the cookie.
        QTest::newRow("down to http") << QByteArray("http://cdn.vimeo.com/f") << QByteArray("cdn.vimeo.com") << false;
    }
    void cookieAcrossRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, finalHost);
        QFETCH(bool, cookieArrives);
        ConfigScope scope;
        scope.map(server,
                  {QStringLiteral("vimeo.com"), QStringLiteral("cdn.vimeo.com"), QStringLiteral("cdn.example.net")});
        server.addRoute(redirect("vimeo.com", QStringLiteral("/v"), location));
        Route end;
        end.host = finalHost;
        end.path = QStringLiteral("/f");
        end.body = "x";
        server.addRoute(end);
        ExtractorHttp http(scope.config().hostMap);
        // The answer is thrown away: whether the cookie travelled can be seen only in the server's
        // log.
        await(http.send(get(QStringLiteral("https://vimeo.com/v"), {{"Cookie", "sid=secret"}})));
        const auto log = server.requests();
        // Must come before the indexing below: a failed QCOMPARE returns, so log[1] is not read
        // when the second request never came.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].header("cookie"), QByteArray("sid=secret"));
        QCOMPARE(log[1].hasHeader("cookie"), cookieArrives);
    }

    void cookiePredicate()
    {
        ConfigScope scope;
        scope.map(server, {QStringLiteral("drive.google.com"), QStringLiteral("accounts.google.com")});
        // Both hosts belong to google.com, so the same-site rule alone would let the cookie
        // through to the login page.
        server.addRoute(redirect("drive.google.com", QStringLiteral("/x"), "https://accounts.google.com/login"));
        Route end;
        end.host = "accounts.google.com";
        end.path = QStringLiteral("/login");
        server.addRoute(end);
        ExtractorHttp http(scope.config().hostMap);
        auto request = get(QStringLiteral("https://drive.google.com/x"), {{"Cookie", "SID=1"}});
        // Narrows the cookie to one host. It is asked about the address of the hop, so log[0]
        // keeps the header and log[1] loses it.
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
        // After 100 of 4096 bytes nothing more comes, and the connection neither ends nor fails by
        // itself.
        stall.stallAfterBytes = 100;
        server.addRoute(stall);
        Route slow;
        slow.path = QStringLiteral("/slow");
        slow.delayMs = 2000;
        server.addRoute(slow);

        ExtractorHttp http(HostMap{});
        // send() succeeds although the body is over the cap used next; size matters only once the
        // body is read.
        HttpAnswer answer = await(http.send(get(server.url(QStringLiteral("/big")).toString())));
        // 4096 bytes against a cap of 1000 is an error, not a body cut to 1000.
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(ExtractorHttp::readBody(answer, 1000, 5000)));

        answer = await(http.send(get(server.url(QStringLiteral("/stall")).toString())));
        QElapsedTimer clock;
        clock.start();
        try {
            // The cap of 1 << 20 bytes is far above the 4096 on offer, so only the 300 ms limit
            // can end this read.
            await(ExtractorHttp::readBody(answer, 1 << 20, 300));
            QFAIL("a stalled body was read");
        } catch (const NetworkError &e) {
            QCOMPARE(e.code(), NetFailure::timedOut);
        }
        // A wide margin over 300 ms: it proves that the limit worked without failing on a busy
        // machine.
        QVERIFY(clock.elapsed() < 2000);

        auto request = get(server.url(QStringLiteral("/slow")).toString());
        // 200 ms against the route's delay of 2000 ms, so the limit for the head runs out first.
        request.headTimeoutMs = 200;
        try {
            await(http.send(request));
            QFAIL("a late head was waited for");
        } catch (const NetworkError &e) {
            QCOMPARE(e.code(), NetFailure::timedOut);
        }
    }

    // A JSON body goes with the POST; a 307/308 sends it again on the same
    // site, a 302 turns the request into a GET, and no redirect carries the
    // body (or the Authorization) to another site.
    void postBodies_data()
    {
        // Status 0 stands for no redirect at all: /a answers the POST itself.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("finalMethod");
        QTest::addColumn<QByteArray>("finalBody");
        QTest::addColumn<bool>("refused");
        QTest::newRow("final") << 0 << QByteArray() << QByteArray("POST") << QByteArray(R"({"q":1})") << false;
        // The absolute Location here and the relative one in the 308 row lead to the same host, so
        // both must count as the same site.
        QTest::newRow("307 same site") << 307 << QByteArray("https://api.example.com/b") << QByteArray("POST")
                                       << QByteArray(R"({"q":1})") << false;
        QTest::newRow("308 same site") << 308 << QByteArray("/b") << QByteArray("POST") << QByteArray(R"({"q":1})")
                                       << false;
        QTest::newRow("302 to GET") << 302 << QByteArray("/b") << QByteArray("GET") << QByteArray() << false;
        QTest::newRow("303 to GET") << 303 << QByteArray("/b") << QByteArray("GET") << QByteArray() << false;
        // The refused rows expect an error and not a request without its body; their empty method
        // and body columns are never compared.
        QTest::newRow("307 other site") << 307 << QByteArray("https://cdn.example.net/b") << QByteArray()
                                        << QByteArray() << true;
        QTest::newRow("308 down to http")
            << 308 << QByteArray("http://api.example.com/b") << QByteArray() << QByteArray() << true;
    }
    void postBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, finalMethod);
        QFETCH(QByteArray, finalBody);
        QFETCH(bool, refused);
        ConfigScope scope;
        scope.map(server, {QStringLiteral("api.example.com"), QStringLiteral("cdn.example.net")});
        if (status)
            server.addRoute(redirect("api.example.com", QStringLiteral("/a"), location, status));
        Route end;
        // Accepts any method, so a wrongly kept or wrongly changed method shows up in the log
        // instead of as an unanswered request.
        end.method = "*";
        end.path = status ? QStringLiteral("/b") : QStringLiteral("/a");
        end.body = "{}";
        server.addRoute(end);

        ExtractorHttp http(scope.config().hostMap);
        // The text/plain given here must lose to the JSON type: the log has to show exactly one
        // Content-Type, application/json.
        auto request = ExtractorHttp::Request::postJson(QUrl(QStringLiteral("https://api.example.com/a")),
                                                        {{"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}},
                                                        R"({"q":1})");
        request.headTimeoutMs = 5000;
        try {
            await(http.send(request));
            QVERIFY(!refused);
        } catch (const NetworkError &) {
            QVERIFY(refused);
        }
        // Checked for refused rows too. The first POST must have gone out whole, since the refusal
        // concerns only the second request.
        const auto log = server.requests();
        QCOMPARE(log.first().method, QByteArray("POST"));
        QCOMPARE(log.first().body, QByteArray(R"({"q":1})"));
        QCOMPARE(log.first().headerValues("content-type"), QList<QByteArray>{"application/json"});
        // Refused: the POST alone. Followed: the POST and the request after it. Status 0: the POST
        // alone again.
        QCOMPARE(log.size(), refused ? 1 : status ? 2 : 1);
        if (refused)
            return;
        QCOMPARE(log.last().method, finalMethod);
        QCOMPARE(log.last().body, finalBody);
        // The type goes with the body: after a 302 or 303 the GET has neither.
        QCOMPARE(log.last().hasHeader("content-type"), !finalBody.isEmpty());
        // Every row that gets this far ends on api.example.com over https, so the header must
        // still be there.
        QVERIFY(log.last().hasHeader("authorization"));
    }

    void authorizationStaysOnSite()
    {
        ConfigScope scope;
        scope.map(server, {QStringLiteral("api.example.com"), QStringLiteral("cdn.example.net")});
        // Unlike the 307 to another site in postBodies(), a plain GET is followed there; it only
        // arrives without the header.
        server.addRoute(redirect("api.example.com", QStringLiteral("/a"), "https://cdn.example.net/b"));
        server.get(QStringLiteral("/b"), "x");
        ExtractorHttp http(scope.config().hostMap);
        await(http.send(get(QStringLiteral("https://api.example.com/a"), {{"Authorization", "Bearer t"}})));
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0].hasHeader("authorization"));
        QVERIFY(!log[1].hasHeader("authorization"));
    }

    // Without following, a redirect is the answer; a probe gives the head and
    // leaves a large body unsent.
    void noFollowAndProbe()
    {
        server.addRoute(redirect({}, QStringLiteral("/short"), "intent://x#Intent;end"));
        server.addRoute(redirect({}, QStringLiteral("/hop"), "/big", 301));
        Route big;
        big.path = QStringLiteral("/big");
        // 64 MiB is too much to vanish into socket buffers, so an unread body shows up as a low
        // count of bytes sent.
        big.generatedSize = 64 * 1024 * 1024;
        big.headers = {{"Content-Type", "video/mp4"}};
        server.addRoute(big);

        ExtractorHttp http(HostMap{});
        auto request = get(server.url(QStringLiteral("/short")).toString());
        request.followRedirects = false;
        HttpAnswer answer = await(http.send(request));
        // 302 is what redirect() sends when no status is given, as here.
        QCOMPARE(answer.status, 302);
        // The target is reported as it stands, even with a scheme the helper could not open.
        QCOMPARE(answer.location, QUrl(QStringLiteral("intent://x#Intent;end")));
        QVERIFY(answer.hops.isEmpty());

        // A probe does follow redirects: /hop counts as one hop and the head is that of /big.
        answer = await(http.probe(get(server.url(QStringLiteral("/hop")).toString())));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.hops.size(), 1);
        QCOMPARE(answer.header(QStringLiteral("content-type")), QStringLiteral("video/mp4"));
        QCOMPARE(answer.header(QStringLiteral("content-length")), QString::number(big.generatedSize));
        // Gives the server 200 ms to go on sending if the probe had left the connection open;
        // without the wait the count below would prove little.
        spin(200);
        QVERIFY(server.bodyBytesSent(QStringLiteral("/big")) < big.generatedSize / 4);
    }

    // The resolver keeps http(s) hops only, stops where asked, and keeps the
    // address reached when a hop fails.
    void resolveRedirects_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("hops");
        QTest::newRow("to the end") << "/r1"
                                    << "/end" << 2;
        QTest::newRow("stops before intent") << "/i1"
                                             << "/i2" << 1;
        // /login.php would lead on to /end. The predicate given to resolveRedirects() stops there
        // first.
        QTest::newRow("stops at the login page") << "/l1"
                                                 << "/login.php" << 1;
        // /f2 answers after 2000 ms with 300 ms allowed. The hop to it still counts, and its
        // address is the result.
        QTest::newRow("failing hop") << "/f1"
                                     << "/f2" << 1;
        QTest::newRow("no redirect") << "/end"
                                     << "/end" << 0;
        // /loop points to itself. With a limit of 3 the resolver returns after three hops, where
        // send() would throw tooManyRedirects.
        QTest::newRow("limit") << "/loop"
                               << "/loop" << 3;
    }
    void resolveRedirects()
    {
        QFETCH(QString, start);
        QFETCH(QString, expected);
        QFETCH(int, hops);
        server.addRoute(redirect({}, QStringLiteral("/r1"), "/r2"));
        server.addRoute(redirect({}, QStringLiteral("/r2"), "/end"));
        server.addRoute(redirect({}, QStringLiteral("/i1"), "/i2"));
        server.addRoute(redirect({}, QStringLiteral("/i2"), "intent://open"));
        server.addRoute(redirect({}, QStringLiteral("/l1"), "/login.php"));
        server.addRoute(redirect({}, QStringLiteral("/login.php"), "/end"));
        server.addRoute(redirect({}, QStringLiteral("/f1"), "/f2"));
        server.addRoute(redirect({}, QStringLiteral("/loop"), "/loop"));
        Route failing;
        failing.path = QStringLiteral("/f2");
        failing.delayMs = 2000;
        server.addRoute(failing);
        Route end;
        end.path = QStringLiteral("/end");
        end.generatedSize = 64 * 1024 * 1024;
        server.addRoute(end);

        ExtractorHttp http(HostMap{});
        auto request = get(server.url(start).toString(), {}, 3);
        request.headTimeoutMs = 300;
        const auto resolved = await(
            http.resolveRedirects(request, [](const QUrl &u) { return u.path() == QLatin1String("/login.php"); }));
        QCOMPARE(resolved.url, server.url(expected));
        QCOMPARE(resolved.hops.size(), hops);
        // The resolver wants only the address, so /end must not be downloaded even in the rows
        // that reach it.
        QVERIFY(server.bodyBytesSent(QStringLiteral("/end")) < end.generatedSize / 4);
    }

    void fetchPage()
    {
        Route missing;
        missing.path = QStringLiteral("/missing");
        missing.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            // A 404 counts as an answer: the page comes back with its status, headers and body,
            // and the caller decides what it means.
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

        auto page =
            await(scope->sites().fetchPage(server.url(QStringLiteral("/missing")).toString(), {{"User-Agent", "t"}}));
        QVERIFY(page);
        QCOMPARE(page->status, 404);
        QCOMPARE(page->body, QStringLiteral("<title>Not found</title>"));
        QCOMPARE(page->headers.text("content-type"),
                 std::optional<QString>(QStringLiteral("text/html; charset=utf-8")));
        QCOMPARE(server.requests().first().header("user-agent"), QByteArray("t"));

        QElapsedTimer clock;
        clock.start();
        // The last argument is the time limit, 200 ms against a delay of 3000 ms. Running out of
        // time gives no page and no exception.
        page = await(scope->sites().fetchPage(server.url(QStringLiteral("/never")).toString(), {}, 200));
        QVERIFY(!page);
        QVERIFY(clock.elapsed() < 2000);

        // Refused connection: none, not an error.
        const QString gone = refusedUrl();
        QVERIFY(!await(scope->sites().fetchPage(gone, {}, 2000)));
    }

    void pageCap()
    {
        ConfigScope scope;
        // The cap is read from the same local scope whose sites() does the fetch. 5000 bytes
        // against 1000 gives no page at all, not the first 1000 bytes.
        scope.config().pageCap = 1000;
        Route big;
        big.path = QStringLiteral("/big");
        big.generatedSize = 5000;
        server.addRoute(big);
        QVERIFY(!await(scope.sites().fetchPage(server.url(QStringLiteral("/big")).toString(), {}, 2000)));
    }
};

QTEST_GUILESS_MAIN(ExtractorHttpTest)
#include "tst_ExtractorHttp.moc"
