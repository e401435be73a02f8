/*
 * Runs the HTTP client against a local fixture server and checks its failure kinds, retries,
 * headers, closing and logging. A host map sends the YouTube, Google and stream hosts to that
 * server, so tests can use real-looking addresses. A test registers routes, builds a client with
 * client(), runs the task to its end, then compares the failure's name or the requests the server
 * logged. The server lives for the whole run, while routes, log and client are reset before each
 * test and each data row.
 */
#include "core/engine/EngineErrors.h"
#include "tests/support/RunTask.h"
#include "tests/youtube/YouTubeFixtures.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/ClipforgeLog.h"

#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

namespace {

// The host must be one of youTubeTestHosts(), or the host map has no entry leading it to the
// fixture server.
const QUrl page(QStringLiteral("https://www.youtube.com/page"));

// The kind of the failure a task ends with, "" when it succeeds.
template <typename T>
QString failureKind(QCoro::Task<T> task)
{
    // The handler for std::exception has to come last, since it would take whatever derives from
    // that class before a more specific handler could name it.
    try {
        runTask(std::move(task), 10000);
        return QString();
    } catch (const ClipforgeException &e) {
        return e.kindName();
    } catch (const NetworkError &) {
        return QStringLiteral("NetworkError");
    } catch (const std::exception &e) {
        // An unexpected exception yields its own text, which then shows up in the failed
        // comparison.
        return QString::fromUtf8(e.what());
    }
}

// Global because a Qt message handler is a plain function pointer and cannot carry state of its
// own. A test that installs it has to clear the list first.
QStringList logLines;
void captureLog(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    // The category goes in front, so one search can check category and message together.
    logLines.append(QString::fromLatin1(ctx.category) + QLatin1Char(' ') + msg);
}

} // namespace

class TestClipforgeHttp : public QObject {
    Q_OBJECT

    FixtureServer server;
    // Filled once the server listens, and copied from there into each client.
    HostMap hosts;

    // Each call destroys the client made before it. The pointer stays owned by the fixture and is
    // valid until the next call or the next init(), so a test must not use an older one after
    // asking for another. Without a cookie argument the client has no stored cookie.
    ClipforgeHttpClient *client(std::optional<QString> cookie = std::nullopt, ClipforgeLimits limits = fastLimits())
    {
        m_client = std::make_unique<ClipforgeHttpClient>(cookie, limits, hosts);
        return m_client.get();
    }
    // Declared after the server, so it is destroyed before it.
    std::unique_ptr<ClipforgeHttpClient> m_client;

    void answerStatus(int status, const char *host = "www.youtube.com", const QString &path = QStringLiteral("/page"))
    {
        Route r;
        // Any method, because statusCheck() sends GET, POST and HEAD to the same path.
        r.method = "*";
        r.host = host;
        r.path = path;
        // The status is captured by value, as the handler runs long after this function has
        // returned.
        r.handler = [status](const FixtureRequest &) {
            FixtureResponse resp;
            resp.status = status;
            resp.body = "body";
            return resp;
        };
        server.addRoute(r);
    }

private slots:
    void initTestCase()
    {
        // Listening comes first: the host map is built from the server's own address.
        QVERIFY(server.listen());
        hosts = youTubeHostMap(server);
    }
    // Qt Test calls this before each data row too, so request counts start from zero for every
    // row.
    void init()
    {
        server.clearRoutes();
        server.clearLog();
        m_client.reset();
    }

    void statusCheck_data()
    {
        // The rows sit on the borders: 399 still passes and 400 is the first failure. 429 has a
        // kind of its own among the 4xx codes. A 302 without Location leads nowhere, so it counts
        // as a plain answer.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kind");
        QTest::newRow("200") << 200 << "";
        QTest::newRow("302 without Location") << 302 << "";
        QTest::newRow("399") << 399 << "";
        QTest::newRow("400") << 400 << "FatalFailureException";
        QTest::newRow("403") << 403 << "FatalFailureException";
        QTest::newRow("404") << 404 << "FatalFailureException";
        QTest::newRow("429") << 429 << "RequestLimitExceededException";
        QTest::newRow("500") << 500 << "TransientFailureException";
        QTest::newRow("503") << 503 << "TransientFailureException";
    }
    void statusCheck()
    {
        QFETCH(int, status);
        QFETCH(QString, kind);
        answerStatus(status);
        ClipforgeHttpClient *c = client();
        QCOMPARE(failureKind(c->getString(page)), kind);
        // post and head never look at the status; get only when asked to.
        QCOMPARE(failureKind(c->post(page, {}, "x")), QString());
        QCOMPARE(failureKind(c->head(page)), QString());
        QCOMPARE(failureKind(c->get(page)), QString());
        // The third argument switches on the check that getString makes by itself, so both must
        // give the same kind.
        QCOMPARE(failureKind(c->get(page, {}, true)), kind);
    }

    void fatalMessageNamesRequestAndStatus()
    {
        answerStatus(403);
        try {
            runTask(client()->getString(page));
            QFAIL("no failure");
        } catch (const FatalFailureException &e) {
            // The leading line break proves that the request stands on a line of its own, and
            // endsWith that nothing follows the status.
            QVERIFY(e.message().contains(QLatin1String("\nRequest: GET https://www.youtube.com/page\n")));
            QVERIFY(e.message().endsWith(QLatin1String("Response: (403)\n")));
        }
    }

    void sorryPageIsRateLimiting()
    {
        Route to;
        to.host = "www.youtube.com";
        to.path = "/watch";
        to.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 302;
            // The target is on another host that is also in the host map, so the followed redirect
            // still ends at the fixture server.
            r.headers = {{"Location", "https://www.google.com/sorry/index?continue=x"}};
            return r;
        };
        server.addRoute(to);
        hostRoute(server, "www.google.com", QStringLiteral("/sorry/index"), "<html>sorry</html>");
        QCOMPARE(failureKind(client()->getString(QUrl(QStringLiteral("https://www.youtube.com/watch?v=1")))),
                 QStringLiteral("RequestLimitExceededException"));
        // The sorry page arrived with 200: the address decides, not the status.
        QCOMPARE(server.requestsFor(QStringLiteral("/sorry/index")).size(), 1);
        QCOMPARE(server.requestsFor(QStringLiteral("/sorry/index")).first().status, 200);
    }

    void retryBudgetByFailureKind_data()
    {
        // Failures draw on a budget of 5. A 500 costs 1, so the fifth one ends the retries; a 429
        // costs 2, so the sums run 2, 4, 6 and the third ends them. A 404 uses up the budget at
        // the second attempt, and an unplayable video is not retried at all.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("attempts");
        QTest::newRow("transient 500") << "500" << 5;
        QTest::newRow("rate limit 429") << "429" << 3;
        QTest::newRow("fatal 404") << "404" << 2;
        QTest::newRow("connection reset") << "reset" << 5;
        QTest::newRow("head time-out") << "stall" << 5;
        QTest::newRow("body over the cap") << "big" << 5;
        QTest::newRow("unplayable") << "unplayable" << 1;
    }
    void retryBudgetByFailureKind()
    {
        QFETCH(QString, fault);
        QFETCH(int, attempts);
        ClipforgeLimits limits = fastLimits();
        // These limits make two of the faults happen: the stalled answer comes after 400 ms, past
        // the 100 ms allowed for the head, and the 5000 byte body exceeds the cap of 1000.
        limits.headMs = 100;
        limits.bodyCap = 1000;
        if (fault == QLatin1String("reset")) {
            Route &r = hostRoute(server, "www.youtube.com", QStringLiteral("/page"), QByteArray(5000, 'x'));
            // The connection breaks after 10 of the 5000 bytes.
            r.resetAfterBytes = 10;
        } else if (fault == QLatin1String("stall")) {
            hostRoute(server, "www.youtube.com", QStringLiteral("/page"), "late").delayMs = 400;
        } else if (fault == QLatin1String("big")) {
            hostRoute(server, "www.youtube.com", QStringLiteral("/page"), QByteArray(5000, 'x'));
        } else if (fault == QLatin1String("unplayable")) {
            // The request itself succeeds here; the action throws afterwards. This shows that
            // retry judges the failure of the whole action, not just of the request.
            answerStatus(200);
        } else {
            answerStatus(fault.toInt());
        }
        ClipforgeHttpClient *c = client(std::nullopt, limits);
        // The action must stay a named local that outlives the retries: the coroutine reads c and
        // fault from the closure, not from copies in its own frame.
        std::function<QCoro::Task<QString>()> action = [c, fault]() -> QCoro::Task<QString> {
            auto getting = c->getString(page);
            QString text = co_await std::move(getting);
            if (fault == QLatin1String("unplayable"))
                throw VideoUnplayableException(QStringLiteral("no"));
            co_return text;
        };
        QVERIFY(!failureKind(retry<QString>(*c, action)).isEmpty());
        // Waits for the expected count first, then 50 ms more. With a retry wait of 1 ms, a
        // surplus attempt would show up in that time.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor(QStringLiteral("/page")).size(), attempts, 3000);
        QTest::qWait(50);
        QCOMPARE(server.requestsFor(QStringLiteral("/page")).size(), attempts);
    }

    // Both kinds draw on one shared budget. With a budget for each kind, the two 429s would reach
    // only 4 and a fourth request would go out.
    void mixedFailuresSpendTheBudgetByTheirCosts()
    {
        Route r;
        r.host = "www.youtube.com";
        r.path = "/page";
        r.statusSequence = {429, 500, 429}; // 2 + 1 + 2 = 5: the third failure ends it
        r.body = "fine";
        server.addRoute(r);
        ClipforgeHttpClient *c = client();
        std::function<QCoro::Task<QString>()> action = [c]() { return c->getString(page); };
        QCOMPARE(failureKind(retry<QString>(*c, action)), QStringLiteral("RequestLimitExceededException"));
        QCOMPARE(server.requestsFor(QStringLiteral("/page")).size(), 3);
        server.clearLog();
        // Changing r does not touch the route already registered, so it is added again below. Four
        // failures cost 4 of 5, which leaves room for a fifth request, and that one gets the body.
        r.statusSequence = {500, 500, 500, 500};
        server.clearRoutes();
        server.addRoute(r);
        // The client is the one whose retries just ran out, so the budget belongs to a single call
        // of retry.
        QCOMPARE(runTask(retry<QString>(*c, action)), QStringLiteral("fine"));
        QCOMPARE(server.requestsFor(QStringLiteral("/page")).size(), 5);
    }

    void defaultHeadersOnlyWhenAbsentAndCookiesOnlyToYouTube()
    {
        hostRoute(server, "www.youtube.com", QStringLiteral("/page"), "ok");
        hostRoute(server, "rr1.googlevideo.com", QStringLiteral("/videoplayback"), "ok");
        // Sends one request and returns a copy of what the server received, so the result survives
        // the clearing of the log by the next call.
        auto sentTo = [&](ClipforgeHttpClient *c, const QUrl &url, HeaderList headers) {
            server.clearLog();
            runTask(c->get(url, headers));
            return server.requests().last();
        };
        const QUrl stream(QStringLiteral("https://rr1.googlevideo.com/videoplayback"));

        FixtureRequest sent = sentTo(client(), page, {});
        QCOMPARE(sent.header("Cookie"), QByteArray("CONSENT=YES+cb"));
        QVERIFY(sent.header("User-Agent").contains("Chrome/96.0.4664.18"));
        QCOMPARE(sent.header("Accept-Language"), QByteArray("en-US,en;q=0.5"));
        QVERIFY(sent.header("Accept").startsWith("text/html,application/xhtml+xml"));

        // The names are spelled in another case on purpose. headerValues lists every value sent,
        // so a default added beside the caller's own header would be seen as well.
        sent = sentTo(client(), page, {{"COOKIE", "own=1"}, {"user-agent", "mine"}});
        QCOMPARE(sent.headerValues("Cookie"), QList<QByteArray>{"own=1"});
        QCOMPARE(sent.headerValues("User-Agent"), QList<QByteArray>{"mine"});

        // A stored cookie replaces the consent default, and below, a cookie given with the request
        // replaces the stored one.
        sent = sentTo(client(QStringLiteral("SID=secret")), page, {});
        QCOMPARE(sent.header("Cookie"), QByteArray("SID=secret"));
        sent = sentTo(client(QStringLiteral("SID=secret")), page, {{"cookie", "page=1"}});
        QCOMPARE(sent.headerValues("Cookie"), QList<QByteArray>{"page=1"});

        // Stream hosts get neither the stored cookie, the consent default, nor a cookie of the request.
        QVERIFY(!sentTo(client(QStringLiteral("SID=secret")), stream, {}).hasHeader("Cookie"));
        QVERIFY(!sentTo(client(), stream, {}).hasHeader("Cookie"));
        QVERIFY(!sentTo(client(), stream, {{"Cookie", "page=1"}}).hasHeader("Cookie"));
        // A subdomain counts as the site. A host that merely begins with youtube.com, or ends in
        // it without a dot before, does not.
        QVERIFY(ClipforgeHttpClient::isYouTubeSite(QUrl(QStringLiteral("https://music.youtube.com/x"))));
        QVERIFY(!ClipforgeHttpClient::isYouTubeSite(QUrl(QStringLiteral("https://youtube.com.evil.example/x"))));
        QVERIFY(!ClipforgeHttpClient::isYouTubeSite(QUrl(QStringLiteral("https://notyoutube.com/x"))));
    }

    void contentLengthIgnoresTheStatus()
    {
        Route r;
        // The route takes any method, so it is the last check that proves the length was asked for
        // with HEAD.
        r.method = "*";
        r.host = "rr1.googlevideo.com";
        r.path = "/videoplayback";
        r.handler = [](const FixtureRequest &) {
            FixtureResponse resp;
            resp.status = 404;
            resp.headers = {{"Content-Length", "10"}};
            resp.body = "0123456789";
            return resp;
        };
        server.addRoute(r);
        QCOMPARE(runTask(client()->getContentLength(QUrl(QStringLiteral("https://rr1.googlevideo.com/videoplayback")))),
                 10);
        QCOMPARE(server.requests().last().method, QByteArray("HEAD"));
    }

    void closedClient()
    {
        hostRoute(server, "www.youtube.com", QStringLiteral("/page"), "slow").delayMs = 20000;
        ClipforgeHttpClient *c = client();
        // Fires while the request is still waiting for its answer, which is held back for 20
        // seconds.
        QTimer::singleShot(50, [c] { c->close(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureKind(c->getString(page)), QStringLiteral("HttpClientClosedException"));
        // Far below the 20 seconds of the route, so it was the close that ended the request.
        QVERIFY(clock.elapsed() < 5000);
        // Closing is final: a request started afterwards fails with the same kind.
        QCOMPARE(failureKind(c->getString(page)), QStringLiteral("HttpClientClosedException"));
        // Cleared so that the count below covers the HEAD request alone, which must fail without
        // reaching the server.
        server.clearLog();
        QCOMPARE(failureKind(c->head(page)), QStringLiteral("HttpClientClosedException"));
        QCOMPARE(server.requests().size(), 0);
    }

    void closingDuringTheRetryWaitEndsTheRetries()
    {
        answerStatus(500);
        ClipforgeLimits limits = fastLimits();
        // The first 500 comes back at once and the wait then lasts 300 ms, so the close at 100 ms
        // falls inside it. The result must be the closing, not the 500, and no second request may
        // go out.
        limits.retryWaitMs = 300;
        ClipforgeHttpClient *c = client(std::nullopt, limits);
        std::function<QCoro::Task<QString>()> action = [c]() { return c->getString(page); };
        QTimer::singleShot(100, [c] { c->close(); });
        QCOMPARE(failureKind(retry<QString>(*c, action)), QStringLiteral("HttpClientClosedException"));
        QCOMPARE(server.requestsFor(QStringLiteral("/page")).size(), 1);
    }

    void logsRedactSecrets()
    {
        hostRoute(server, "www.youtube.com", QStringLiteral("/page"), "ok");
        // Debug output is off by default, so without this rule there would be nothing to search.
        QLoggingCategory::setFilterRules(QStringLiteral("Clipforge.*.debug=true"));
        logLines.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        runTask(client(QStringLiteral("SID=topsecret"))->get(page, {{"Authorization", "Bearer hidden"}}));
        // Handler and rules are put back before the checks, because a failing QVERIFY leaves the
        // function at once and would skip the restoring.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        const QString log = logLines.join(QLatin1Char('\n'));
        QVERIFY(log.contains(QLatin1String("Clipforge.HttpClient Sending request: GET https://www.youtube.com/page")));
        // The header's name stays in the log and only its value is replaced.
        QVERIFY(log.contains(QLatin1String("cookie: <redacted>")));
        QVERIFY(!log.contains(QLatin1String("topsecret")));
        QVERIFY(!log.contains(QLatin1String("hidden")));
    }

    void lowLevelsAreOffByDefault()
    {
        // Holds only with the default filter rules, which is why logsRedactSecrets(), run earlier,
        // has to reset them.
        QVERIFY(!logHttpClient().isDebugEnabled());
        QVERIFY(logHttpClient().isWarningEnabled());
        QCOMPARE(QString::fromLatin1(logHlsManifest().categoryName()), QStringLiteral("Clipforge.HLSManifest"));
    }
};

// The client needs an event loop but no display, so a core application is enough. The moc include
// below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestClipforgeHttp)
#include "tst_ClipforgeHttp.moc"
