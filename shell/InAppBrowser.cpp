/*
 * Opens the browser screen as one awaitable call and looks after the web view that successive
 * screens share. openBrowser picks the start address, lends a BrowserScreenState to the caller's
 * presenter and sleeps until that state reports closed, then reads the result from it. The view is
 * made on demand by ensureSharedView and goes with dispose, dropSharedView or this object. A
 * missing service switches its own part off, except that ensureSharedView throws when there is no
 * engine.
 */
#include "shell/InAppBrowser.h"

#include "controller/DownloadController.h"
#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/engine/Await.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "shell/BrowserScreenState.h"
#include "shell/BrowserWebView.h"

#include <QPointer>

namespace kestro {

InAppBrowser::InAppBrowser(Services services, QObject *parent) : QObject(parent), m_services(services)
{
    // The controller may still hold this callback after the browser is gone; the QPointer then
    // reads null and nothing runs.
    if (m_services.controller && m_services.engine)
        m_services.controller->onSettingSet(&AppSettings::browserJavaScript, [self = QPointer<InAppBrowser>(this)] {
            if (self)
                self->applyJavaScriptSetting();
        });
}

void InAppBrowser::applyJavaScriptSetting()
{
    if (m_services.controller && m_services.engine)
        m_services.engine->setJavaScriptEnabled(m_services.controller->settings().browserJavaScript);
}

// Defaulted here because the unique_ptr needs the complete BrowserWebView, which the header only
// declares.
InAppBrowser::~InAppBrowser() = default;

QCoro::Task<std::optional<BrowserResult>> InAppBrowser::openBrowser(BrowserScreenPresenter &presenter,
                                                                    std::optional<QString> url, OpenOptions options)
{
    const bool hasGivenUrl = url && !url->isEmpty();
    QString startUrl;
    if (hasGivenUrl)
        startUrl = *url;
    else if (options.rememberLast)
        startUrl = lastBrowserUrl().value_or(options.homepage);
    else
        startUrl = options.homepage;

    // Lives in this coroutine's frame, so the presenter may use its reference only until
    // openBrowser completes.
    BrowserScreenState state(*this,
                             {.startUrl = startUrl, .hasGivenUrl = hasGivenUrl, .desktopMode = options.desktopMode});
    engine::AsyncEvent closed;
    // Connected before present and start, so that a close during either one still sets the event.
    connect(&state, &BrowserScreenState::closed, &state, [&closed] { closed.set(); });
    presenter.present(state);
    state.start();
    auto waiting = closed.wait();
    co_await std::move(waiting);
    co_return state.result();
}

std::optional<QString> InAppBrowser::lastBrowserUrl() const
{
    if (!m_services.preferences)
        return std::nullopt;
    const std::optional<QString> url = m_services.preferences->string(QLatin1String(kLastUrlKey));
    if (!url || !url->startsWith(QLatin1String("http")))
        return std::nullopt;
    return url;
}

void InAppBrowser::rememberBrowserUrl(const QString &url)
{
    if (m_services.preferences && url.startsWith(QLatin1String("http")))
        m_services.preferences->setString(QLatin1String(kLastUrlKey), url);
}

QCoro::Task<bool> InAppBrowser::clearBrowsingData()
{
    QPointer<InAppBrowser> self(this);
    bool cleared = false;
    if (m_services.engine) {
        try {
            auto clearing = m_services.engine->clearData();
            co_await std::move(clearing);
            cleared = true;
        } catch (const std::exception &e) {
            logFailure(QStringLiteral("InAppBrowser.clearBrowsingData"), errorText(e));
        }
    }
    // The address goes even when the engine is missing or failed to clear; the returned value
    // speaks for the engine's data alone.
    if (self && m_services.preferences)
        m_services.preferences->remove(QLatin1String(kLastUrlKey));
    co_return cleared;
}

QCoro::Task<bool> InAppBrowser::clearAllBrowsingData()
{
    QPointer<InAppBrowser> self(this);
    auto clearing = clearBrowsingData();
    const bool cleared = co_await std::move(clearing);
    if (!self)
        co_return cleared;
    if (m_services.cookies)
        m_services.cookies->clearAll();
    if (m_services.controller)
        m_services.controller->notifyAll();
    co_return cleared;
}

bool InAppBrowser::ensureSharedView()
{
    if (m_shared)
        return false;
    if (!m_services.engine)
        throw Error(QStringLiteral("no web engine in this build"), ErrorKind::permanent);
    // Comes before createView, so the engine already has the script setting when the view is made.
    applyJavaScriptSetting();
    m_shared = m_services.engine->createView();
    return true;
}

void InAppBrowser::dispose()
{
    m_shared.reset();
}

// release() empties m_shared at once, so ensureSharedView can make a new view while the old one
// waits for its deletion.
void InAppBrowser::dropSharedView()
{
    // The screen may still hold its item for a moment: the view goes later.
    if (BrowserWebView *view = m_shared.release())
        view->deleteLater();
}

} // namespace kestro
