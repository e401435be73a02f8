// The hidden browser runs on the real engine, headless, with the test's host
// names resolved to the fixture server and every other name unreachable:
// polling across a navigation, collecting and sniffing, cookie seeding, and
// a page that attacks the scripts and the machine.

#include "extractors/WebViewExtractor.h"
#include "extractors/webengine/WebEngineBrowser.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/support/SandboxOptIn.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

using namespace kestro;
using namespace kestro::test;

namespace {

FixtureServer *gServer = nullptr;

QString site(const QString &path)
{
    return QStringLiteral("http://www.site.test:%1%2").arg(gServer->port()).arg(path);
}

QByteArray page(const QByteArray &script, const QByteArray &body = "<p>page</p>")
{
    return "<!doctype html><html><head><title>t</title></head><body>" + body + "<script>" + script
        + "</script></body></html>";
}

const QByteArray kNavigating = R"JS(
if (!location.search) setTimeout(function () { location.replace('/nav?second=1'); }, 100);
else setTimeout(function () { document.body.dataset.value = 'on ' + location.search; }, 300);
)JS";

// Fetches that look like media: a, b, a again, then c well after the settle time.
const QByteArray kMedia = R"JS(
var cdn = 'http://cdn.site.test:' + location.port + '/v/';
var get = function (name) { fetch(cdn + name, {mode: 'no-cors'}).catch(function () {}); };
setTimeout(function () { get('a.mp4'); fetch('/other.js'); get('b.mp4'); get('a.mp4'); }, 100);
setTimeout(function () { get('c.mp4'); }, 4000);
)JS";

// Replaces what our scripts call, and tries a custom scheme, a pop-up and the machine's own addresses.
const QByteArray kHostile = R"JS(
HTMLMediaElement.prototype.play = function () { return Promise.resolve(); };
JSON.stringify = function () { return 'forged'; };
document.querySelectorAll = function () { return []; };
try { window.open('/popup'); } catch (e) {}
try { fetch('http://127.0.0.1:' + location.port + '/leak'); } catch (e) {}
try { fetch('http://localhost:' + location.port + '/leak'); } catch (e) {}
try { new Image().src = 'http://[::1]:' + location.port + '/leak'; } catch (e) {}
setTimeout(function () { location.href = 'intent://scan/#Intent;scheme=zxing;end'; }, 50);
)JS";

} // namespace

class WebEngineBrowserTest : public QObject {
    Q_OBJECT
private:
    FixtureServer server;
    std::unique_ptr<WebEngineBrowser> engine;
    std::unique_ptr<WebViewExtractor> runs;

    QStringList pathsRequested()
    {
        QStringList paths;
        for (const auto &r : server.requests())
            paths << QString::fromUtf8(r.host) + r.path;
        return paths;
    }

public:
    bool listen()
    {
        gServer = &server;
        return server.listen();
    }

private slots:
    void initTestCase()
    {
        server.get(QStringLiteral("/nav"), page(kNavigating)).headers = {{"Content-Type", "text/html"}};
        server.get(QStringLiteral("/media"), page(kMedia)).headers = {{"Content-Type", "text/html"}};
        server
            .get(QStringLiteral("/hostile"),
                 page(kHostile, "<video src=\"http://scontent.cdninstagram.com:PORT/v/clip.mp4\"></video>")
                     .replace("PORT", QByteArray::number(server.port())))
            .headers = {{"Content-Type", "text/html"}};
        server.get(QStringLiteral("/cookie"), page("document.cookie = 'pref=page; domain=.site.test; path=/';"))
            .headers = {{"Content-Type", "text/html"}};
        Route any;
        any.host = "";
        any.path = QStringLiteral("*");
        any.body = "x";
        server.addRoute(any);
        engine = std::make_unique<WebEngineBrowser>("KestroTest/1.0");
        runs = std::make_unique<WebViewExtractor>(engine.get());
        runs->setTimings(
            {.scriptPollMs = 100, .playPollMs = 200, .scriptLimitMs = 8000, .sniffLimitMs = 8000, .settleMs = 1000});
    }
    void init() { server.clearLog(); }
    void cleanupTestCase()
    {
        runs.reset();
        engine.reset();
    }

    // First, before the engine has a profile: as root without the sandbox
    // opt-in the engine would end the process. The run and an analysis that
    // needs the hidden browser fail with the reason instead.
    void rootWithoutSandboxOptIn()
    {
        if (!WithoutSandboxOptIn::isRoot())
            QSKIP("the engine refuses only root");
        WithoutSandboxOptIn noOptIn;
        auto failureOf = [](auto task) {
            try {
                await(std::move(task), 15000);
            } catch (const AppError &e) {
                return e.message();
            }
            return QStringLiteral("(no error)");
        };
        const QString run = failureOf(runs->runScript(site(QStringLiteral("/nav")), QStringLiteral("'x'"), {}));
        QVERIFY2(run.contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX=1")), qPrintable(run));

        // A Threads post whose page names no video: the browser's sniffing is the last way.
        ConfigScope scope;
        scope.config().hostMap.insert(QStringLiteral("www.threads.net"),
                                      server.url(QStringLiteral("/")).adjusted(QUrl::RemovePath));
        scope.sites().webView().setBrowser(engine.get());
        const QString analysis = failureOf(
            scope.sites().extract(QStringLiteral("https://www.threads.net/@someone/post/C1a2"), std::nullopt));
        QCOMPARE(analysis, run);
        QVERIFY(!server.requestsFor(QStringLiteral("/@someone/post/C1a2")).isEmpty());
        scope.sites().webView().setBrowser(nullptr);
    }

    // A value set late, after the page navigated: the poll restarted on the new page.
    void scriptAcrossNavigation()
    {
        const auto value =
            await(runs->runScript(site(QStringLiteral("/nav")),
                                  QStringLiteral("document.body && document.body.dataset.value || ''"), {}),
                  15000);
        QCOMPARE(value, QStringLiteral("on ?second=1"));
        const auto log = server.requests();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log[0].header("user-agent"), QByteArray("KestroTest/1.0"));
    }

    // In order of first sight, each once, and over the settle time after the first.
    void collect()
    {
        QElapsedTimer clock;
        clock.start();
        const QStringList found = await(
            runs->collectMediaUrls(site(QStringLiteral("/media")),
                                   [](const QString &url) { return url.contains(QLatin1String("/v/")); }, 10000, {}),
            15000);
        const QString cdn = QStringLiteral("http://cdn.site.test:%1/v/").arg(server.port());
        QCOMPARE(found, (QStringList{cdn + "a.mp4", cdn + "b.mp4"}));
        // The settle time counts from the first hit; the late one never came in.
        QVERIFY2(clock.elapsed() >= 1100, qPrintable(QString::number(clock.elapsed())));
    }

    // Stored cookies reach the page's request; a cookie the page set is not
    // overwritten by seeding the same stored header again.
    void seeding()
    {
        const QString url = site(QStringLiteral("/cookie"));
        const QString stored = QStringLiteral("sid=1; pref=stored");
        WebViewExtractor::ScriptOptions seeded;
        seeded.seedCookie = stored;
        QVERIFY(
            !await(runs->runScript(url, QStringLiteral("document.cookie.includes('pref=page') ? 'set' : ''"), seeded),
                   15000)
                 .value_or(QString())
                 .isEmpty());
        QCOMPARE(server.requestsFor(QStringLiteral("/cookie")).first().header("cookie"),
                 QByteArray("sid=1; pref=stored"));

        server.clearLog();
        const auto second = await(runs->runScript(url, QStringLiteral("document.cookie"), seeded), 15000);
        QCOMPARE(second, QStringLiteral("sid=1; pref=page"));
        QCOMPARE(server.requestsFor(QStringLiteral("/cookie")).first().header("cookie"),
                 QByteArray("sid=1; pref=page"));
        QCOMPARE(await(runs->cookieHeaderFor(url)), QStringLiteral("sid=1; pref=page"));
    }

    // The page's replacements live in its own world: our scripts still work,
    // the video is played and sniffed; no pop-up, no custom scheme, and no
    // request to the machine's own addresses.
    void hostilePage()
    {
        const QString url = site(QStringLiteral("/hostile"));
        QCOMPARE(await(runs->runScript(
                           url, QStringLiteral("JSON.stringify({n: document.querySelectorAll('video').length})"), {}),
                       15000),
                 QStringLiteral("{\"n\":1}"));
        const auto sniffed = await(runs->sniffMediaUrl(url), 15000);
        QCOMPARE(sniffed, QStringLiteral("http://scontent.cdninstagram.com:%1/v/clip.mp4").arg(server.port()));

        // The page's own world answers what the page made of it.
        WebViewExtractor::ScriptOptions pageWorld;
        pageWorld.world = ScriptWorld::page;
        QCOMPARE(await(runs->runScript(url, QStringLiteral("JSON.stringify({})"), pageWorld), 15000),
                 QStringLiteral("forged"));

        QTest::qWait(300);
        const QStringList paths = pathsRequested();
        QVERIFY2(!paths.contains(QStringLiteral("www.site.test/popup")), qPrintable(paths.join(' ')));
        for (const auto &r : server.requests())
            QVERIFY2(r.path != QLatin1String("/leak"), r.host.constData());
    }

    void localAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        QTest::newRow("loopback") << "http://127.0.0.2:9/" << true;
        QTest::newRow("localhost") << "http://LOCALHOST./" << true;
        QTest::newRow("v6 loopback") << "http://[::1]/" << true;
        QTest::newRow("mapped v4") << "http://[::ffff:192.168.1.1]/" << true;
        QTest::newRow("private") << "http://10.1.2.3/" << true;
        QTest::newRow("link-local") << "http://169.254.169.254/latest" << true;
        QTest::newRow("unspecified") << "http://0.0.0.0:8080/" << true;
        QTest::newRow("public") << "https://93.184.216.34/" << false;
        QTest::newRow("name") << "https://cdn.example.com/" << false;
    }
    void localAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, local);
        QCOMPARE(WebEngineBrowser::isLocalAddress(QUrl(url)), local);
    }
};

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    setCurrentLang(AppLang::en);
    WebEngineBrowserTest test;
    if (!test.listen())
        return 1;
    // Before the engine starts: the test's names go to the fixture server, every other name nowhere.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP www.site.test 127.0.0.1, MAP cdn.site.test 127.0.0.1, "
             "MAP scontent.cdninstagram.com 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebEngineBrowser.moc"
