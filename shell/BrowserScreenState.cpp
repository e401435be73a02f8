/*
 * Runs one opening of the browser screen over a web view that is shared and outlives it. start()
 * takes the view and subscribes to it; the view's signals then update the fields, and `changed`
 * tells the screen to read them again. Files reach handOff from a navigation, a clicked link, a
 * download or detected media; it copies the cookies, stores the result and closes. m_shown turns
 * false once and never back, and late events are checked against it. Coroutines hold a QPointer to
 * this object, which may be destroyed while they wait.
 */
#include "shell/BrowserScreenState.h"

#include "controller/DownloadController.h"
#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/stores/CookieStore.h"
#include "core/texts/Localisation.h"
#include "shell/BrowserRules.h"

#include <QJsonObject>

namespace kestro {

namespace {

// What the web engine gives as a reason, already in the language of its
// moment; the screen may be in another by the time it is read.
constexpr const char *kEngineReasonKeys[] = {"errWebEngineRootSandbox", "webview2Missing", "errWebPageCrashed",
                                             "errWebPageKilled", "errWebPageEnded"};

// Searches backwards from a finished text to its key, trying each key in all three languages. Only
// an exact match counts; any other text has no key and is shown as it came.
std::optional<QString> engineReasonKey(const QString &text)
{
    const LocalisationTable &table = LocalisationTable::builtIn();
    for (const char *key : kEngineReasonKeys)
        for (AppLang lang : {AppLang::ar, AppLang::en, AppLang::fr})
            if (table.find(lang, QLatin1String(key)) == text)
                return QString::fromLatin1(key);
    return std::nullopt;
}

} // namespace

BrowserScreenState::BrowserScreenState(InAppBrowser &browser, Page page, QObject *parent)
    : QObject(parent), m_browser(browser), m_page(std::move(page)), m_currentUrl(m_page.startUrl),
      m_addressText(m_page.startUrl), m_desktopMode(m_page.desktopMode)
{
}

BrowserScreenState::~BrowserScreenState()
{
    // Covers a screen destroyed without being closed: the shared view would otherwise stay active.
    // After an earlier close this does nothing.
    close();
}

QObject *BrowserScreenState::viewItem() const
{
    // Null until start() has succeeded, and again after a failure or once the view is gone.
    return m_webView && m_ready ? m_webView->item() : nullptr;
}

void BrowserScreenState::start()
{
    try {
        const bool created = m_browser.ensureSharedView();
        m_webView = m_browser.sharedWebView();
        m_webView->setUserAgent(m_desktopMode ? desktopUserAgent() : mobileUserAgent());
        // Before navigate, so that no signal of the first load is missed.
        subscribe();
        m_webView->setActive(true);
        // A reused view with no address given keeps the page it already shows.
        const bool navigating = m_page.hasGivenUrl || created;
        if (navigating)
            m_webView->navigate(m_page.startUrl);
        // A reused page that has finished loading sends no load state, so the view is asked;
        // otherwise the strip would keep its initial true.
        m_loading = navigating || m_webView->isLoading();
        // Signals raised by the calls above may already have closed the screen.
        if (m_shown) {
            m_ready = true;
            Q_EMIT changed();
        }
    } catch (const std::exception &e) {
        startFailed(errorText(e));
    }
}

// Serves both a failed start and a render process that ended later. The engine's version decides
// between two exclusive states: with none, the runtime counts as missing and the error text is
// dropped; with one, the error is kept. No engine at all counts as missing too.
void BrowserScreenState::startFailed(const QString &error)
{
    logFailure(QStringLiteral("In-app browser failed to start"), error);
    m_loading = false; // nothing loads: the strip would run on over the error
    std::optional<QString> version;
    if (BrowserEngine *engine = m_browser.services().engine)
        version = engine->runtimeVersion();
    if (!m_shown)
        return;
    m_ready = false;
    m_webView2Missing = !version;
    m_startError = version ? std::optional<QString>(error) : std::nullopt;
    // The key is kept beside the text so that startError can give the reason in the language in
    // use when it is read.
    m_startErrorKey = m_startError ? engineReasonKey(error) : std::nullopt;
    Q_EMIT changed();
}

std::optional<QString> BrowserScreenState::startError() const
{
    if (m_startError && m_startErrorKey)
        return uiText(*m_startErrorKey);
    return m_startError;
}

void BrowserScreenState::retry()
{
    m_startError.reset();
    m_startErrorKey.reset();
    m_webView2Missing = false;
    // With this false viewItem() is null, so the `changed` below lets the screen release the item
    // before its view is dropped.
    m_ready = false;
    Q_EMIT changed();
    // Must come before the drop, so that nothing the old view still emits reaches this object.
    unsubscribe();
    m_webView = nullptr;
    m_browser.dropSharedView();
    start();
}

void BrowserScreenState::subscribe()
{
    BrowserWebView *view = m_webView;
    // The handles are kept because the view serves later screens, and this one must stop listening
    // when it closes. Assigning the list does not disconnect earlier entries, so unsubscribe has
    // to run before a second call, as retry does.
    m_subscriptions = {
        connect(view, &BrowserWebView::urlChanged, this, &BrowserScreenState::onUrlChanged),
        connect(view, &BrowserWebView::loadStateChanged, this, &BrowserScreenState::onLoadState),
        connect(view, &BrowserWebView::historyChanged, this, &BrowserScreenState::onHistoryChanged),
        connect(view, &BrowserWebView::webMessage, this, &BrowserScreenState::onWebMessage),
        connect(view, &BrowserWebView::downloadRequested, this,
                [this](const QString &url, const QString &name) {
                    handOffDetached(url, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
                }),
        connect(view, &BrowserWebView::renderProcessGone, this,
                [this](const QString &reason) {
                    if (m_shown)
                        startFailed(reason);
                }),
    };
}

void BrowserScreenState::unsubscribe()
{
    for (const QMetaObject::Connection &subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
    m_subscriptions.clear();
}

void BrowserScreenState::onUrlChanged(const QString &url)
{
    if (!m_shown || url.isEmpty())
        return;
    // The page went to a file: that address is the link to download.
    if (downloadExtensionOf(url)) {
        // Returns with m_currentUrl unchanged, so the cookies are stored under the page that led
        // to the file and not under the file's address.
        handOffDetached(url, std::nullopt);
        return;
    }
    m_currentUrl = url;
    m_addressText = url;
    // The media found belonged to the page being left.
    m_detectedMediaUrl.reset();
    Q_EMIT changed();
}

void BrowserScreenState::onLoadState(BrowserWebView::LoadState state)
{
    if (!m_shown)
        return;
    m_loading = state == BrowserWebView::LoadState::loading;
    Q_EMIT changed();
    if (state == BrowserWebView::LoadState::completed)
        runDetached(afterNavigation(), QStringLiteral("BrowserScreenState.onLoadingState"));
}

QCoro::Task<void> BrowserScreenState::afterNavigation()
{
    // m_currentUrl is read only after the wait, so if the page moved on meanwhile, the newer
    // address is remembered.
    QPointer<BrowserScreenState> self(this);
    auto syncing = syncCookies();
    co_await std::move(syncing);
    // Kept whether or not the next opening starts there.
    if (self)
        m_browser.rememberBrowserUrl(m_currentUrl);
}

void BrowserScreenState::onHistoryChanged(bool canGoBack, bool canGoForward)
{
    if (!m_shown)
        return;
    m_canGoBack = canGoBack;
    m_canGoForward = canGoForward;
    Q_EMIT changed();
}

void BrowserScreenState::onWebMessage(const QJsonValue &message)
{
    if (!message.isObject())
        return;
    const QJsonObject object = message.toObject();
    const QJsonValue url = object.value(QLatin1String("url"));
    // Only a JSON true counts, not 1 or "true". This branch needs no m_shown check because handOff
    // makes it.
    if (object.value(QLatin1String("__kestroDownload")) == QJsonValue(true)) {
        if (!url.isString() || url.toString().isEmpty())
            return;
        const QJsonValue name = object.value(QLatin1String("name"));
        std::optional<QString> fileName;
        if (name.isString() && !name.toString().isEmpty())
            fileName = name.toString();
        handOffDetached(url.toString(), fileName);
        return;
    }
    if (object.value(QLatin1String("__kestroSniff")) == QJsonValue(true) && url.isString()
        && isSniffedMediaUrl(url.toString()) && m_shown) {
        // The latest media address replaces an earlier one.
        m_detectedMediaUrl = url.toString();
        Q_EMIT changed();
    }
}

void BrowserScreenState::handOffDetached(const QString &url, std::optional<QString> fileName)
{
    runDetached(handOff(url, std::move(fileName)), QStringLiteral("BrowserScreenState.handOff"));
}

// Takes its arguments by value: the coroutine goes on after the caller's references have ended.
QCoro::Task<void> BrowserScreenState::handOff(QString url, std::optional<QString> fileName)
{
    // One click can arrive both as a script message and as a navigation. The first sets
    // m_handedOff, which is not cleared again, so an opening gives at most one result.
    if (m_handedOff || !m_shown)
        co_return;
    // Set before the wait: a second hand-off meanwhile loses.
    m_handedOff = true;
    Q_EMIT changed();
    QPointer<BrowserScreenState> self(this);
    auto syncing = syncCookies();
    co_await std::move(syncing);
    // Closing the screen during the wait cancels the hand-off, and no result is set.
    if (!self || !m_shown)
        co_return;
    // Set before close(), whose `closed` signal may lead a listener to read it.
    m_result = BrowserResult{url, std::move(fileName), true};
    close();
}

QCoro::Task<void> BrowserScreenState::syncCookies()
{
    if (m_currentUrl.isEmpty() || !m_webView)
        co_return;
    QPointer<BrowserScreenState> self(this);
    // Both are taken before the wait: a navigation meanwhile would change m_currentUrl and file
    // these cookies under another site.
    const QString pageUrl = m_currentUrl;
    CookieStore *cookies = m_browser.services().cookies;
    try {
        auto running = m_webView->runScript(QStringLiteral("document.cookie"));
        const QJsonValue value = co_await std::move(running);
        if (!self || !cookies || !value.isString())
            co_return;
        const QString header = value.toString().trimmed();
        // An empty answer, or the text "null", leaves the stored cookies alone instead of
        // replacing them with nothing.
        if (!header.isEmpty() && header != QLatin1String("null"))
            cookies->setForSite(pageUrl, header);
    } catch (const std::exception &) {
        // A page that cannot be read leaves the stored cookies as they were.
    }
}

void BrowserScreenState::toggleDesktopMode()
{
    m_desktopMode = !m_desktopMode;
    Q_EMIT changed();
    if (m_shown && m_browser.services().controller)
        m_browser.services().controller->setBrowserDesktopMode(m_desktopMode);
    if (m_webView) {
        m_webView->setUserAgent(m_desktopMode ? desktopUserAgent() : mobileUserAgent());
        // The loaded page was fetched under the old user agent, so it has to be requested again.
        m_webView->reload();
    }
}

void BrowserScreenState::submitAddress(const QString &text)
{
    m_addressText = text;
    // Blank text gives no address, and the view stays where it is.
    const std::optional<QString> address = addressFromInput(text);
    // The bar keeps the typed text until the view reports where it went.
    if (address && m_webView)
        m_webView->navigate(*address);
}

void BrowserScreenState::goBack()
{
    if (m_webView)
        m_webView->goBack();
}

void BrowserScreenState::goForward()
{
    if (m_webView)
        m_webView->goForward();
}

void BrowserScreenState::reload()
{
    if (m_webView)
        m_webView->reload();
}

void BrowserScreenState::downloadDetected()
{
    if (m_detectedMediaUrl)
        handOffDetached(*m_detectedMediaUrl, std::nullopt);
}

void BrowserScreenState::dismissDetected()
{
    // The sniff script posts an address once per document, so the same document does not bring a
    // dismissed one back.
    m_detectedMediaUrl.reset();
    Q_EMIT changed();
}

void BrowserScreenState::close()
{
    if (!m_shown)
        return;
    // Cleared first, so a call to close() from one of the signals below returns at once.
    m_shown = false;
    // Ahead of setActive, so that events caused by freezing the page are not handled here.
    unsubscribe();
    if (m_webView)
        m_webView->setActive(false);
    Q_EMIT changed();
    Q_EMIT closed();
}

} // namespace kestro
