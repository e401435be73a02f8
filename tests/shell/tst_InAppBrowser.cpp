// The in-app browser's logic over a fake web view: the address rules, the
// page scripts' messages, the one hand-off, the cookie copy, the remembered
// address, start failures and retry, and clearing the browsing data.

#include "core/texts/Localisation.h"
#include "shell/BrowserFakes.h"
#include "shell/BrowserRules.h"
#include "shell/BrowserScreenState.h"
#include "shell/InAppBrowser.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/RunTask.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Shows nothing; remembers the state it was handed so the test can play the page.
struct RecordingPresenter : BrowserScreenPresenter {
    // Borrowed from the browser and replaced at each opening. It is null until the first
    // present(), so Rig::state() may be used only after open().
    BrowserScreenState *state = nullptr;
    int presented = 0;
    void present(BrowserScreenState &s) override
    {
        state = &s;
        ++presented;
    }
};

// Plays both sides of the browser: tests emit the fake view's signals as the page would and call
// the screen state as the user would, then read the result from the task that open() returned.
struct Rig {
    ControllerHarness harness{false};
    FakeBrowserEngine engine;
    // The browser receives plain pointers to the engine and to parts of the harness, so both have
    // to be declared above it and outlive it.
    InAppBrowser browser{{.engine = &engine,
                          .cookies = &harness.cookies,
                          .preferences = &harness.preferences,
                          .controller = harness.controller.get()}};
    RecordingPresenter presenter;

    // Opens the browser and lets its start run; the task ends when the page closes.
    QCoro::Task<std::optional<BrowserResult>> open(std::optional<QString> url = std::nullopt,
                                                   InAppBrowser::OpenOptions options = {})
    {
        // The coroutine begins running at the call, and the round of events lets its start
        // proceed, so tests can use view() and state() as soon as open() returns. The caller must
        // keep the task, as it carries the result.
        auto task = browser.openBrowser(presenter, std::move(url), std::move(options));
        QCoreApplication::processEvents();
        return task;
    }
    // Asks the browser afresh at each call, so after a retry that made a new view it returns the
    // new one. The cast relies on the fake engine being the one that creates the views.
    FakeWebView *view() const { return static_cast<FakeWebView *>(browser.sharedWebView()); }
    BrowserScreenState &state() const { return *presenter.state; }
};

// A posted value written with ' for ".
QJsonValue posted(const char *text)
{
    // QJsonDocument accepts only an array or an object at the top, so the value is wrapped in
    // brackets and taken out again. Each apostrophe becomes a quote, so the text cannot hold a
    // literal one; unparsable text ends up as an undefined value.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + QByteArray(text).replace('\'', '"') + "]");
    return doc.array().at(0);
}

void settle()
{
    // Handling one event can post another, for example when a coroutine resumes and awaits again,
    // so a single round might stop halfway.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Registers the type with Qt's meta-type system, so that a data table column can hold it and
// QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(kestro::AppLang)

class InAppBrowserTest : public QObject {
    Q_OBJECT
private slots:
    void addressFromInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("address");
        // clang-format off
        QTest::newRow("blank") << "   " << std::optional<QString>();
        // The scheme decides before blanks are looked at, so the blank inside neither turns this
        // into a search nor gets encoded.
        QTest::newRow("http unchanged") << "http://a.example/x y" << std::optional<QString>("http://a.example/x y");
        QTest::newRow("scheme in capitals") << "HTTPS://A.example/" << std::optional<QString>("HTTPS://A.example/");
        // The outer blanks are trimmed before the test for blanks; otherwise this would become a
        // search.
        QTest::newRow("name with a dot") << " video.example/watch " << std::optional<QString>("https://video.example/watch");
        QTest::newRow("one word") << "kestro" << std::optional<QString>("https://duckduckgo.com/search?q=kestro");
        // The query must be percent-encoded: a bare & would end the q parameter after "cats ".
        QTest::newRow("words") << "cats & dogs" << std::optional<QString>("https://duckduckgo.com/search?q=cats%20%26%20dogs");
        QTest::newRow("dot and blank") << "what is a.b" << std::optional<QString>("https://duckduckgo.com/search?q=what%20is%20a.b");
        // clang-format on
    }
    void addressFromInput()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, address);
        // The qualifier is needed because inside the class the plain name means this test slot,
        // which hides the function under test.
        QCOMPARE(kestro::addressFromInput(typed), address);
    }

    // The two verdicts are independent. A download extension makes a navigation a hand-off, while
    // a media address is merely reported as detected; an mp4 counts as both.
    void addressRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("media");
        // clang-format off
        QTest::newRow("torrent") << "https://t.example/get/x.torrent" << true << false;
        QTest::newRow("capital PDF") << "https://d.example/Report.PDF?dl=1" << true << false;
        // The query has a dot of its own, so it must be cut off first: otherwise the extension
        // would be read as "b" instead of "mp4".
        QTest::newRow("mp4 with a query") << "https://cdn.example/v/clip.mp4?sig=a.b" << true << true;
        // Playlists and segments are media but no download, so moving to one does not close the
        // page with a fragment of a video.
        QTest::newRow("hls segment") << "https://cdn.example/hls/seg-00012.ts" << false << true;
        QTest::newRow("playlist") << "https://cdn.example/master.M3U8#t=1" << false << true;
        // The file name stands in the query and the path ends in "watch", so neither rule may
        // match.
        QTest::newRow("page") << "https://video.example/watch?v=clip.mp4" << false << false;
        // Only the last part of the path counts. Searching the whole path for a dot would find
        // "2/page" behind the folder's dot.
        QTest::newRow("dot in a folder") << "https://a.example/v1.2/page" << false << false;
        QTest::newRow("no extension") << "https://a.example/" << false << false;
        // clang-format on
    }
    void addressRules()
    {
        QFETCH(QString, url);
        QFETCH(bool, download);
        QFETCH(bool, media);
        // Checks whether an extension was found, not which one.
        QCOMPARE(downloadExtensionOf(url).has_value(), download);
        QCOMPARE(isSniffedMediaUrl(url), media);
    }

    // What each message leaves: a hand-off (url|name), a detected address, or nothing.
    void webMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("handedOff");
        QTest::addColumn<QString>("detected");
        // clang-format off
        QTest::newRow("click, empty name") << R"({"__kestroDownload":true,"url":"https://d.example/a.zip","name":""})" << "https://d.example/a.zip|" << "";
        // This address has no download extension. The click message alone is enough for a
        // hand-off, and the name comes from the page.
        QTest::newRow("click, named") << R"({"__kestroDownload":true,"url":"https://d.example/get?id=1","name":"report.bin"})" << "https://d.example/get?id=1|report.bin" << "";
        QTest::newRow("click, empty url") << R"({"__kestroDownload":true,"url":"","name":"x"})" << "" << "";
        QTest::newRow("click, url not text") << R"({"__kestroDownload":true,"url":7})" << "" << "";
        // The flag has to be the JSON value true; the text "true" does not count.
        QTest::newRow("click, flag not true") << R"({"__kestroDownload":"true","url":"https://d.example/a.zip"})" << "" << "";
        QTest::newRow("sniff mp4") << R"({"__kestroSniff":true,"url":"https://cdn.example/a.mp4?x=1"})" << "" << "https://cdn.example/a.mp4?x=1";
        QTest::newRow("sniff page") << R"({"__kestroSniff":true,"url":"https://cdn.example/watch"})" << "" << "";
        QTest::newRow("sniff flag missing") << R"({"url":"https://cdn.example/a.mp4"})" << "" << "";
        QTest::newRow("not an object") << R"("https://cdn.example/a.mp4")" << "" << "";
        QTest::newRow("array") << R"([{"__kestroSniff":true,"url":"https://cdn.example/a.mp4"}])" << "" << "";
        // clang-format on
    }
    void webMessages()
    {
        QFETCH(QString, message);
        QFETCH(QString, handedOff);
        QFETCH(QString, detected);
        Rig rig;
        auto task = rig.open(QStringLiteral("https://site.example/"));
        // Wrapped in an array for the same reason as in posted(), which cannot be used here
        // because one row is itself a bare string and the rows already use real quotes.
        Q_EMIT rig.view()->webMessage(QJsonDocument::fromJson("[" + message.toUtf8() + "]").array().at(0));
        settle();
        QCOMPARE(rig.state().detectedMediaUrl().value_or(QString()), detected);
        // Without a hand-off the page stays open and the task would not end by itself, so the test
        // closes it and expects no result.
        if (handedOff.isEmpty()) {
            QVERIFY(rig.state().shown());
            rig.state().close();
            QCOMPARE(runTask(std::move(task)), std::nullopt);
            return;
        }
        const auto result = runTask(std::move(task));
        QVERIFY(result);
        QCOMPARE(result->url + QLatin1Char('|') + result->fileName.value_or(QString()), handedOff);
        QVERIFY(result->fromBrowser);
    }

    // Each new media report replaces the last; an address change clears it,
    // a navigation to a download file hands off.
    void detectedMediaFollowsThePage()
    {
        Rig rig;
        auto task = rig.open(QStringLiteral("https://site.example/"));
        FakeWebView *view = rig.view();
        // Two segments of one stream, as a player fetches them in turn; the later report is the
        // one kept.
        Q_EMIT view->webMessage(posted("{'__kestroSniff':true,'url':'https://cdn.example/s1.ts'}"));
        Q_EMIT view->webMessage(posted("{'__kestroSniff':true,'url':'https://cdn.example/s2.ts'}"));
        QCOMPARE(rig.state().detectedMediaUrl(), QStringLiteral("https://cdn.example/s2.ts"));
        // A detected address belongs to the page that was left, so it goes, while the current
        // address and the address bar follow the new page.
        Q_EMIT view->urlChanged(QStringLiteral("https://site.example/next"));
        QCOMPARE(rig.state().detectedMediaUrl(), std::nullopt);
        QCOMPARE(rig.state().currentUrl(), QStringLiteral("https://site.example/next"));
        QCOMPARE(rig.state().addressText(), QStringLiteral("https://site.example/next"));
        Q_EMIT view->webMessage(posted("{'__kestroSniff':true,'url':'https://cdn.example/a.webm'}"));
        rig.state().dismissDetected();
        QCOMPARE(rig.state().detectedMediaUrl(), std::nullopt);
        // The extension is matched without regard to case, and the hand-off closes the page. A
        // navigation carries no suggested name, hence the missing fileName below.
        Q_EMIT view->urlChanged(QStringLiteral("https://files.example/pack.TORRENT"));
        const auto result = runTask(std::move(task));
        QVERIFY(result);
        QCOMPARE(result->url, QStringLiteral("https://files.example/pack.TORRENT"));
        QCOMPARE(result->fileName, std::nullopt);
    }

    // Two hand-offs at nearly the same time (a click and the navigation it
    // causes, a page download and the media bar): the first wins, the page closes once.
    void handOffOnce()
    {
        Rig rig;
        auto task = rig.open(QStringLiteral("https://site.example/"));
        QSignalSpy closed(&rig.state(), &BrowserScreenState::closed);
        // The address has no download extension, so the engine's own request is what triggers the
        // hand-off, together with the name it suggests.
        Q_EMIT rig.view()->downloadRequested(QStringLiteral("https://site.example/attachment?id=4"),
                                             QStringLiteral("deck.pdf"));
        // Both later signals are emitted before the event loop runs again. The first hand-off must
        // therefore be recorded at once, not when the waiting task resumes, or one of these would
        // replace it.
        Q_EMIT rig.view()->webMessage(posted("{'__kestroDownload':true,'url':'https://d.example/b.zip','name':''}"));
        Q_EMIT rig.view()->urlChanged(QStringLiteral("https://d.example/b.zip"));
        const auto result = runTask(std::move(task));
        QCOMPARE(
            result,
            (BrowserResult{QStringLiteral("https://site.example/attachment?id=4"), QStringLiteral("deck.pdf"), true}));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(rig.engine.views.size(), 1);
    }

    // The page's readable cookies go to the store for the page's site; an
    // empty text and "null" store nothing and the hand-off still closes.
    void cookies_data()
    {
        QTest::addColumn<QJsonValue>("cookie");
        QTest::addColumn<QString>("stored");
        // The blanks around the cookie text are trimmed before it is stored.
        QTest::newRow("cookie") << QJsonValue(QStringLiteral("  sid=1; pref=dark "))
                                << QStringLiteral("sid=1; pref=dark");
        QTest::newRow("empty") << QJsonValue(QStringLiteral("  ")) << QString();
        // The text "null" is treated like no cookies. The last row is different: there the script
        // result is a real JSON null and not a string.
        QTest::newRow("null text") << QJsonValue(QStringLiteral("null")) << QString();
        QTest::newRow("not text") << QJsonValue(QJsonValue::Null) << QString();
    }
    void cookies()
    {
        QFETCH(QJsonValue, cookie);
        QFETCH(QString, stored);
        Rig rig;
        // The page is on m.video.example and the file on cdn.example. Finding the cookie under
        // video.example shows that it is filed under the page's site, not its exact host or the
        // file's host.
        auto task = rig.open(QStringLiteral("https://m.video.example/watch"));
        // Set before the message, because the hand-off runs document.cookie in the view and uses
        // whatever it returns.
        rig.view()->scriptResult = cookie;
        Q_EMIT rig.view()->webMessage(posted("{'__kestroDownload':true,'url':'https://cdn.example/a.mp4','name':''}"));
        QVERIFY(runTask(std::move(task)));
        QCOMPARE(rig.view()->scripts, QStringList{QStringLiteral("document.cookie")});
        QCOMPARE(rig.harness.cookies.cookieForUrl(QStringLiteral("https://video.example/")).value_or(QString()),
                 stored);
    }

    // Where an opening starts; a kept view stays on its page unless an address is given.
    void startAddress()
    {
        Rig rig;
        InAppBrowser::OpenOptions home{.homepage = QStringLiteral("https://home.example/")};
        // Nothing is remembered yet, so the home page is loaded, and the mobile user agent applies
        // because desktopMode is not set.
        auto first = rig.open(std::nullopt, home);
        QCOMPARE(rig.view()->navigations, QStringList{QStringLiteral("https://home.example/")});
        QCOMPARE(rig.view()->userAgents.last(), mobileUserAgent());
        // A completed navigation keeps the address, even with rememberLast off.
        Q_EMIT rig.view()->urlChanged(QStringLiteral("https://news.example/story"));
        Q_EMIT rig.view()->loadStateChanged(BrowserWebView::LoadState::completed);
        settle();
        QCOMPARE(rig.browser.lastBrowserUrl(), QStringLiteral("https://news.example/story"));
        rig.state().close();
        QCOMPARE(runTask(std::move(first)), std::nullopt);
        // Closing switches the view off but keeps it, which is why later openings in this test
        // find the same page.
        QCOMPARE(rig.view()->activity, (QList<bool>{true, false}));

        // Reopened without an address: the kept page, the remembered address in the bar.
        auto second = rig.open(QString(), {.desktopMode = true, .homepage = QStringLiteral("https://home.example/")});
        QCOMPARE(rig.view()->navigations.size(), 1);
        QCOMPARE(rig.state().addressText(), QStringLiteral("https://news.example/story"));
        QCOMPARE(rig.view()->userAgents.last(), desktopUserAgent());
        QCOMPARE(rig.view()->activity.last(), true);
        rig.state().close();
        runTask(std::move(second));

        // rememberLast off: the home page, but the kept view is not told to go there.
        auto third =
            rig.open(std::nullopt, {.homepage = QStringLiteral("https://home.example/"), .rememberLast = false});
        // The bar shows the home page while the view remains on its old page, so the two differ
        // here on purpose.
        QCOMPARE(rig.state().addressText(), QStringLiteral("https://home.example/"));
        QCOMPARE(rig.view()->navigations.size(), 1);
        rig.state().close();
        runTask(std::move(third));

        // A given address is loaded in the kept view.
        auto fourth = rig.open(QStringLiteral("https://given.example/"));
        QCOMPARE(rig.view()->navigations.last(), QStringLiteral("https://given.example/"));
        rig.state().close();
        runTask(std::move(fourth));
        // Four openings have shared one view.
        QCOMPARE(rig.engine.views.size(), 1);
    }

    // The loading strip of a reopened screen shows what the kept page does:
    // a page that has loaded says nothing more.
    void reopenedPageLoading_data()
    {
        QTest::addColumn<bool>("stillLoading");
        QTest::newRow("loaded") << false;
        QTest::newRow("still loading") << true;
    }
    void reopenedPageLoading()
    {
        QFETCH(bool, stillLoading);
        Rig rig;
        auto first = rig.open(QStringLiteral("https://site.example/"));
        QVERIFY(rig.state().loading());
        Q_EMIT rig.view()->loadStateChanged(BrowserWebView::LoadState::completed);
        QVERIFY(!rig.state().loading());
        rig.state().close();
        runTask(std::move(first));

        // Set while the screen is closed. A page that finished earlier sends no further load
        // signal, so the new screen has to ask the view itself; starting with loading on would
        // leave the strip running.
        rig.view()->loading = stillLoading;
        auto second = rig.open(QString());
        QCOMPARE(rig.view()->navigations.size(), 1);
        QCOMPARE(rig.state().loading(), stillLoading);
        rig.state().close();
        runTask(std::move(second));
    }

    void addressBarAndButtons()
    {
        Rig rig;
        auto task = rig.open(QStringLiteral("https://site.example/"));
        // Blank input must not navigate. The count of 2 further down stands for the opening and
        // the address submitted next.
        rig.state().submitAddress(QStringLiteral("  "));
        rig.state().submitAddress(QStringLiteral("HTTP://Other.example/"));
        QCOMPARE(rig.view()->navigations.last(), QStringLiteral("HTTP://Other.example/"));
        QCOMPARE(rig.state().addressText(), QStringLiteral("HTTP://Other.example/"));
        QCOMPARE(rig.view()->navigations.size(), 2);
        // No history has been reported yet, but both calls still reach the view: the buttons do
        // not check canGoBack() or canGoForward() first.
        rig.state().goBack();
        rig.state().goForward();
        Q_EMIT rig.view()->historyChanged(true, false);
        QVERIFY(rig.state().canGoBack());
        QVERIFY(!rig.state().canGoForward());
        QCOMPARE(rig.view()->backs + rig.view()->forwards, 2);

        // One switch has three effects: the setting is saved through the controller, the view gets
        // the other user agent, and the page reloads once so that the site sees it.
        rig.state().toggleDesktopMode();
        QVERIFY(rig.state().desktopMode());
        QVERIFY(rig.harness.c().settings().browserDesktopMode);
        QCOMPARE(rig.view()->userAgents.last(), desktopUserAgent());
        QCOMPARE(rig.view()->reloads, 1);

        // Changed in the settings while the page is open; the engine must take it over without
        // reopening the browser.
        rig.harness.c().setSetting(&AppSettings::browserJavaScript, false);
        QVERIFY(!rig.engine.javaScript);
        rig.state().close();
        runTask(std::move(task));
    }

    // No engine helper: the missing-runtime view; a start error with the
    // engine present: the error and retry, which makes a new view. A page
    // whose render process ends fails the same way.
    void startFailures()
    {
        Rig rig;
        // With no version the engine counts as missing. That outranks the creation error set on
        // the next line, so startError() stays empty.
        rig.engine.version.reset();
        rig.engine.createFailure = QStringLiteral("helper not found");
        auto task = rig.open(QStringLiteral("https://site.example/"));
        QVERIFY(rig.state().webView2Missing());
        QCOMPARE(rig.state().startError(), std::nullopt);
        QVERIFY(!rig.state().ready());
        QVERIFY(!rig.state().loading()); // no loading strip runs over a failure

        // The engine is now present but creation still fails, so the same retry leads to the error
        // text instead of the missing-runtime view.
        rig.engine.version = QStringLiteral("108.0");
        rig.state().retry();
        QVERIFY(!rig.state().webView2Missing());
        QCOMPARE(rig.state().startError(), QStringLiteral("helper not found"));
        QVERIFY(!rig.state().loading());

        rig.engine.createFailure.reset();
        rig.state().retry();
        QVERIFY(rig.state().ready());
        QVERIFY(rig.state().loading());
        QCOMPARE(rig.state().startError(), std::nullopt);
        // A retry goes to the address the screen was opened with. The single entry shows that the
        // failed attempts left no extra navigation.
        QCOMPARE(rig.view()->navigations, QStringList{QStringLiteral("https://site.example/")});

        // Kept for comparison, because view() will return the replacement after the retry.
        FakeWebView *dead = rig.view();
        Q_EMIT dead->renderProcessGone(QStringLiteral("render process crashed (11)"));
        QCOMPARE(rig.state().startError(), QStringLiteral("render process crashed (11)"));
        QVERIFY(!rig.state().ready());
        QVERIFY(!rig.state().loading());
        rig.state().retry();
        QVERIFY(rig.state().ready());
        // The ended view is replaced, not reused: a second one is created and loads the page from
        // the start.
        QCOMPARE(rig.engine.views.size(), 2);
        QVERIFY(rig.view() != dead);
        QCOMPARE(rig.view()->navigations, QStringList{QStringLiteral("https://site.example/")});
        rig.state().close();
        runTask(std::move(task));
    }

    // The engine's reason is given in the language of its moment; the error
    // view reads it in the language the user has switched to since.
    void engineReasonsFollowTheLanguage_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QString>("key");
        QTest::addColumn<AppLang>("given");
        QTest::addColumn<AppLang>("shown");
        // clang-format off
        QTest::newRow("refused at start, en to ar") << true << "errWebEngineRootSandbox" << AppLang::en << AppLang::ar;
        QTest::newRow("refused at start, ar to fr") << true << "errWebEngineRootSandbox" << AppLang::ar << AppLang::fr;
        QTest::newRow("page crashed, fr to en") << false << "errWebPageCrashed" << AppLang::fr << AppLang::en;
        QTest::newRow("page killed, en to fr") << false << "errWebPageKilled" << AppLang::en << AppLang::fr;
        QTest::newRow("page ended, en to ar") << false << "errWebPageEnded" << AppLang::en << AppLang::ar;
        // clang-format on
    }
    void engineReasonsFollowTheLanguage()
    {
        QFETCH(bool, atStart);
        QFETCH(QString, key);
        QFETCH(AppLang, given);
        QFETCH(AppLang, shown);
        const AppLang kept = currentLang();
        // QCOMPARE and QVERIFY leave the function on failure, so a guard puts the language back.
        // It is process-wide and would otherwise affect the rows that follow.
        const auto restore = qScopeGuard([kept] { setCurrentLang(kept); });
        const LocalisationTable &table = LocalisationTable::builtIn();
        const QString givenText = table.find(given, key).value_or(QString());
        const QString shownText = table.find(shown, key).value_or(QString());
        // The two texts must exist and differ; with equal ones the test would pass even if nothing
        // were translated.
        QVERIFY(!givenText.isEmpty() && !shownText.isEmpty() && givenText != shownText);

        Rig rig;
        setCurrentLang(given);
        // A refusal at start has to be in place before the browser opens, whereas a page can end
        // only once a view exists. Both ways hand over finished text without its key, so the state
        // has to find the matching text by itself.
        if (atStart)
            rig.engine.createFailure = givenText;
        auto task = rig.open(QStringLiteral("https://site.example/"));
        if (!atStart)
            Q_EMIT rig.view()->renderProcessGone(givenText);
        QCOMPARE(rig.state().startError(), givenText);
        setCurrentLang(shown);
        QCOMPARE(rig.state().startError(), shownText);
        // Read through the property system as well, since a binding would get the text that way
        // and not by calling the method.
        QCOMPARE(rig.state().property("startError").toString(), shownText);
        rig.state().close();
        runTask(std::move(task));
    }

    // Cookies and cache go through the engine even before any view this run;
    // the notice follows only when that worked.
    void clearBrowsingData()
    {
        Rig rig;
        // Written straight to the preferences under the key that lastBrowserUrl() reads, so no
        // page has to be opened and the engine still has no view when the clearing starts.
        rig.harness.preferences.setString(QStringLiteral("kestro_last_browser_url"),
                                          QStringLiteral("https://a.example/"));
        rig.harness.cookies.setForSite(QStringLiteral("https://a.example/"), QStringLiteral("sid=1"));
        QVERIFY(runTask(rig.browser.clearAllBrowsingData()));
        QCOMPARE(rig.engine.clears, 1);
        QVERIFY(rig.engine.views.isEmpty());
        QCOMPARE(rig.browser.lastBrowserUrl(), std::nullopt);
        QCOMPARE(rig.harness.cookies.cookieForUrl(QStringLiteral("https://a.example/")), std::nullopt);

        // When the engine fails the result is false, but the remembered address is removed all the
        // same: the failure does not undo or skip that part.
        rig.engine.clearFails = true;
        rig.harness.preferences.setString(QStringLiteral("kestro_last_browser_url"),
                                          QStringLiteral("https://b.example/"));
        QVERIFY(!runTask(rig.browser.clearAllBrowsingData()));
        QCOMPARE(rig.browser.lastBrowserUrl(), std::nullopt);
    }
};

// The fake view needs no display, so a QCoreApplication is enough to run the coroutines and
// events.
QTEST_GUILESS_MAIN(InAppBrowserTest)

#include "tst_InAppBrowser.moc"
