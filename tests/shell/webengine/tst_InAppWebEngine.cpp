// The in-app browser on the real engine, headless, against pages of the
// fixture server: the page scripts catch download links in the top document
// only, report the media a page plays, ignore messages forged by the page,
// and downloads the page starts or navigates to are handed back. Without
// the engine's helper the browser shows its missing view instead of ending
// the process.

#include "core/texts/Localisation.h"
#include "core/webruntime/WebEngineRuntime.h"
#include "shell/BrowserScreenState.h"
#include "shell/InAppBrowser.h"
#include "shell/webengine/InAppWebEngine.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/shell/webengine/BrowserPages.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/SandboxOptIn.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr int kLimitMs = 30000;

struct Presenter : BrowserScreenPresenter {
    BrowserScreenState *state = nullptr;
    void present(BrowserScreenState &s) override { state = &s; }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(kestro::AppLang)

class InAppWebEngineTest : public QObject {
    Q_OBJECT
private:
    FixtureServer server;
    QTemporaryDir storage;
    std::unique_ptr<ControllerHarness> harness;
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<InAppWebEngine> engine;
    std::unique_ptr<InAppBrowser> browser;
    Presenter presenter;

    QString site(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path);
    }
    bool requested(const QString &path) const
    {
        for (const auto &r : server.requests())
            if (r.path == path || QString::fromUtf8(r.target) == path)
                return true;
        return false;
    }
    QCoro::Task<std::optional<BrowserResult>> open(const QString &path)
    {
        auto task = browser->openBrowser(presenter, site(path), {});
        QCoreApplication::processEvents();
        return task;
    }
    BrowserScreenState &state() { return *presenter.state; }
    void waitLoaded(const QString &path)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(
            !state().loading() && state().currentUrl() == site(path),
            qPrintable(QStringLiteral("loading %1 at %2").arg(state().loading() ? "yes" : "no", state().currentUrl())),
            kLimitMs);
    }
    // Runs a script beside the page, as the page scripts do.
    void run(const QString &script) { runTask(browser->sharedWebView()->runScript(script), kLimitMs); }
    static QStringList downloadMessages(const QSignalSpy &spy)
    {
        QStringList urls;
        for (const auto &args : spy) {
            const QJsonObject message = args.at(0).value<QJsonValue>().toObject();
            if (message.value(QLatin1String("__kestroDownload")).toBool())
                urls << message.value(QLatin1String("url")).toString() + QLatin1Char('|')
                        + message.value(QLatin1String("name")).toString();
        }
        return urls;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.listen());
        for (const auto &[path, body] : {std::pair{"/links", html(kLinks, kForge)}, std::pair{"/frame", html(kFrame)},
                                         std::pair{"/second", html("<p>second</p>")}})
            server.get(QString::fromLatin1(path), body).headers = {{"Content-Type", "text/html"}};
        server.get(QStringLiteral("/attach"), "bytes").headers = {
            {"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=\"deck.bin\""}};
        Route any;
        any.path = QStringLiteral("*");
        any.body = "x";
        server.addRoute(any);
        QVERIFY(storage.isValid());
        harness = std::make_unique<ControllerHarness>(false);
        qml = std::make_unique<QQmlEngine>();
        engine = std::make_unique<InAppWebEngine>(InAppWebEngine::Options{.storagePath = storage.path()});
        engine->setQmlEngine(*qml);
        browser = std::make_unique<InAppBrowser>(InAppBrowser::Services{.engine = engine.get(),
                                                                        .cookies = &harness->cookies,
                                                                        .preferences = &harness->preferences,
                                                                        .controller = harness->controller.get()});
    }
    void init() { server.clearLog(); }
    void cleanupTestCase()
    {
        browser.reset();
        engine.reset();
        qml.reset();
    }

    // First, before any web object: Qt would end the process without its helper.
    void missingHelper()
    {
        const QByteArray kept = qgetenv("QTWEBENGINEPROCESS_PATH");
        qputenv("QTWEBENGINEPROCESS_PATH", storage.filePath(QStringLiteral("no/QtWebEngineProcess")).toUtf8());
        QCOMPARE(engine->runtimeVersion(), std::nullopt);
        auto task = open(QStringLiteral("/links"));
        QVERIFY(state().webView2Missing());
        QCOMPARE(state().startError(), std::nullopt);
        bool clearFailed = false;
        try {
            runTask(engine->clearData(), kLimitMs);
        } catch (const std::exception &) {
            clearFailed = true;
        }
        QVERIFY(clearFailed);
        state().close();
        QCOMPARE(runTask(std::move(task)), std::nullopt);
        if (kept.isEmpty())
            qunsetenv("QTWEBENGINEPROCESS_PATH");
        else
            qputenv("QTWEBENGINEPROCESS_PATH", kept);
        QVERIFY(engine->runtimeVersion());
    }

    // Also before any web object: as root without the sandbox opt-in the
    // engine would end the process; the screen shows why, in the language
    // of the interface, and the program goes on.
    void rootWithoutSandboxOptIn_data()
    {
        QTest::addColumn<AppLang>("lang");
        QTest::addColumn<QString>("words");
        QTest::newRow("en") << AppLang::en << QStringLiteral("sandbox");
        QTest::newRow("fr") << AppLang::fr << QStringLiteral("bac à sable");
        QTest::newRow("ar") << AppLang::ar << QStringLiteral("العزل");
    }
    void rootWithoutSandboxOptIn()
    {
        if (!WithoutSandboxOptIn::isRoot())
            QSKIP("the engine refuses only root");
        QFETCH(AppLang, lang);
        QFETCH(QString, words);
        WithoutSandboxOptIn noOptIn;
        setCurrentLang(lang);
        auto task = open(QStringLiteral("/links"));
        QVERIFY(!state().webView2Missing());
        const QString error = state().startError().value_or(QString());
        setCurrentLang(AppLang::en);
        QVERIFY2(error.contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX=1")) && error.contains(words),
                 qPrintable(error));
        QVERIFY(!state().ready());
        state().close();
        QCOMPARE(runTask(std::move(task)), std::nullopt);
    }

    // Media reported, forged messages and a blob link ignored; a frame's
    // named link is not the script's: the engine's own download of it is
    // what comes back.
    void pageScripts()
    {
        auto task = open(QStringLiteral("/links"));
        QVERIFY(state().ready());
        QSignalSpy messages(browser->sharedWebView(), &BrowserWebView::webMessage);
        waitLoaded(QStringLiteral("/links"));
        QTRY_VERIFY_WITH_TIMEOUT(
            state().detectedMediaUrl().value_or(QString()).endsWith(QLatin1String("/media/after.mp4")), kLimitMs);
        run(QStringLiteral("document.getElementById('blob').click()"));
        QVERIFY(state().shown());
        run(QStringLiteral("document.getElementById('frame').contentDocument.getElementById('named').click()"));
        const auto result = runTask(std::move(task), kLimitMs);
        QVERIFY(downloadMessages(messages).isEmpty());
        QVERIFY(result);
        QCOMPARE(result->url, site(QStringLiteral("/get?id=2")));
        QCOMPARE(result->fileName, QStringLiteral("n.txt"));
    }

    // An upper-case .PDF link in the top document: caught by the script, the
    // page never goes there, and the page's cookie comes along.
    void pdfLink()
    {
        auto task = open(QStringLiteral("/links"));
        QSignalSpy messages(browser->sharedWebView(), &BrowserWebView::webMessage);
        waitLoaded(QStringLiteral("/links"));
        run(QStringLiteral("document.getElementById('pdf').click()"));
        const auto result = runTask(std::move(task), kLimitMs);
        QCOMPARE(downloadMessages(messages), QStringList{site(QStringLiteral("/files/Report.PDF")) + QLatin1Char('|')});
        QVERIFY(result);
        QCOMPARE(result->url, site(QStringLiteral("/files/Report.PDF")));
        QCOMPARE(result->fileName, std::nullopt);
        QVERIFY(!requested(QStringLiteral("/files/Report.PDF")));
        QCOMPARE(harness->cookies.cookieForUrl(site(QStringLiteral("/"))), QStringLiteral("sid=abc"));
    }

    // A link with a download name: caught, named, never fetched by the page.
    void namedLink()
    {
        auto task = open(QStringLiteral("/links"));
        waitLoaded(QStringLiteral("/links"));
        run(QStringLiteral("document.getElementById('named').click()"));
        const auto result = runTask(std::move(task), kLimitMs);
        QVERIFY(result);
        QCOMPARE(result->url, site(QStringLiteral("/get?id=1")));
        QCOMPARE(result->fileName, QStringLiteral("notes.txt"));
        QVERIFY(!requested(QStringLiteral("/get?id=1")));
    }

    // The loading strip ends on a page that cannot load, and a screen
    // reopened on a page that has loaded shows none.
    void loadingEnds()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        closed.close();
        auto failing = browser->openBrowser(presenter, refused, {});
        QCoreApplication::processEvents();
        QVERIFY(state().loading());
        QTRY_VERIFY_WITH_TIMEOUT(!state().loading(), kLimitMs);
        QTest::qWait(1000); // the error page comes and goes
        QVERIFY(!state().loading());
        state().close();
        QCOMPARE(runTask(std::move(failing)), std::nullopt);

        auto loaded = open(QStringLiteral("/second"));
        waitLoaded(QStringLiteral("/second"));
        state().close();
        runTask(std::move(loaded));
        auto reopened = browser->openBrowser(presenter, QString(), {});
        QCoreApplication::processEvents();
        QVERIFY(!state().loading());
        state().close();
        runTask(std::move(reopened));
    }

    // A new-window link opens in the same view.
    void newWindowInPlace()
    {
        auto task = open(QStringLiteral("/links"));
        waitLoaded(QStringLiteral("/links"));
        run(QStringLiteral("document.getElementById('blank').click()"));
        waitLoaded(QStringLiteral("/second"));
        state().close();
        QCOMPARE(runTask(std::move(task)), std::nullopt);
    }

    // Typed addresses: a .torrent never loads and is handed back; an
    // attachment behind a plain address is handed back with its name.
    void downloadsHandedBack_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<bool>("fetchedByPage");
        QTest::newRow("torrent") << "/files/pack.torrent" << std::optional<QString>() << false;
        QTest::newRow("attachment") << "/attach" << std::optional<QString>(QStringLiteral("deck.bin")) << true;
    }
    void downloadsHandedBack()
    {
        QFETCH(QString, path);
        QFETCH(std::optional<QString>, name);
        QFETCH(bool, fetchedByPage);
        auto task = open(QStringLiteral("/second"));
        waitLoaded(QStringLiteral("/second"));
        state().submitAddress(site(path));
        const auto result = runTask(std::move(task), kLimitMs);
        QVERIFY(result);
        QCOMPARE(result->url, site(path));
        QCOMPARE(result->fileName, name);
        QCOMPARE(requested(path), fetchedByPage);
    }

    // Cookies and cache go with the profile, and the page reads none after.
    // A page opened the moment the clear is done loads, with no cookies; run
    // alone, this also covers a clear on an engine that has loaded nothing.
    void clearData()
    {
        runTask(engine->clearData(), kLimitMs);
        auto task = open(QStringLiteral("/second"));
        waitLoaded(QStringLiteral("/second"));
        QCOMPARE(runTask(browser->sharedWebView()->runScript(QStringLiteral("document.cookie")), kLimitMs),
                 QJsonValue(QString()));
        state().close();
        runTask(std::move(task));
    }
};

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    InAppWebEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InAppWebEngine.moc"
