/*
 * Connects the browser engine's side to the window's overlay stack. open() passes the settings and
 * itself as presenter to the browser and waits for the result, while present() puts the browser's
 * state on screen as an overlay. Closing can start from either the overlay or the state, and each
 * side tells the other. Clearing the browsing data is a separate path that ends in a message.
 */
#include "ui/main/browser/InAppBrowserPage.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "shell/BrowserScreenState.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace kestro {

InAppBrowserPage::InAppBrowserPage(InAppBrowser &browser, DownloadController &controller, WindowOverlays &overlays,
                                   MessageBarModel &messages, QObject *parent)
    : QObject(parent), m_browser(browser), m_controller(controller), m_overlays(overlays), m_messages(messages)
{
}

QCoro::Task<std::optional<BrowserPage::Link>> InAppBrowserPage::open(QString startUrl)
{
    const AppSettings &settings = m_controller.settings();
    // The settings are copied into the options here, so a change made while the browser is open
    // does not reach this session.
    InAppBrowser::OpenOptions options{.desktopMode = settings.browserDesktopMode,
                                      .homepage = settings.browserHomepage,
                                      .rememberLast = settings.browserRememberLast};
    // An empty address becomes no address at all, which leaves the choice of the first page to the
    // browser.
    auto opening = m_browser.openBrowser(*this, startUrl.isEmpty() ? std::nullopt : std::optional<QString>(startUrl),
                                         std::move(options));
    const std::optional<BrowserResult> result = co_await std::move(opening);
    if (!result)
        co_return std::nullopt;
    co_return Link{result->url, result->fileName};
}

void InAppBrowserPage::present(BrowserScreenState &state)
{
    // The overlay's callback may run after the state has been destroyed, so it holds a guarded
    // pointer rather than the reference.
    QPointer<BrowserScreenState> page(&state);
    const int id = m_overlays.open(QStringLiteral("BrowserPage"),
                                   {{QStringLiteral("page"), true}, // under the title bar
                                    {QStringLiteral("browser"), QVariant::fromValue<QObject *>(&state)},
                                    {QStringLiteral("host"), QVariant::fromValue<QObject *>(this)}},
                                   [page](const QVariant &) {
                                       // Escape, or the window clearing its overlays.
                                       if (page)
                                           page->close();
                                   });
    // When the state closes first, this removes the overlay, whose callback then calls close()
    // again. When the overlay ends first, its id is already gone and finish() does nothing.
    connect(&state, &BrowserScreenState::closed, this, [this, id] { m_overlays.finish(id); });
}

void InAppBrowserPage::openRuntimePage()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kRuntimePage)));
}

void InAppBrowserPage::clearBrowsingDataWithNotice()
{
    runDetached(clearWithNotice(), QStringLiteral("InAppBrowserPage.clearBrowsingDataWithNotice"));
}

QCoro::Task<bool> InAppBrowserPage::clearWithNotice()
{
    // This object may be destroyed while the clearing is awaited. The guard is checked before
    // m_messages is touched, and the result is still returned because it lives in the coroutine.
    QPointer<InAppBrowserPage> self(this);
    auto clearing = m_browser.clearAllBrowsingData();
    const bool cleared = co_await std::move(clearing);
    if (self && cleared)
        m_messages.showKey(QStringLiteral("browsingDataCleared"));
    co_return cleared;
}

} // namespace kestro
