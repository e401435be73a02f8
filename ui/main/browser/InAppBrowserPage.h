#pragma once

// The in-app browser as the window opens it: pushed as a page over the
// current screen, started with the browser settings, and the settings
// sheet's clearing of the browsing data with its notice.

#include "shell/InAppBrowser.h"
#include "ui/main/browser/BrowserPage.h"

#include <QObject>

namespace kestro {

class DownloadController;
class MessageBarModel;
class WindowOverlays;

class InAppBrowserPage : public QObject, public BrowserPage, public BrowserScreenPresenter {
    Q_OBJECT
public:
    // Where the missing-engine view's button leads: the package that holds
    // the engine's helper process.
    static constexpr const char *kRuntimePage = "https://packages.debian.org/bookworm/libqt6webenginecore6-bin";

    InAppBrowserPage(InAppBrowser &browser, DownloadController &controller, WindowOverlays &overlays,
                     MessageBarModel &messages, QObject *parent = nullptr);

    // With the settings browserDesktopMode, browserHomepage and browserRememberLast.
    QCoro::Task<std::optional<Link>> open(QString startUrl) override;
    void present(BrowserScreenState &state) override;

    Q_INVOKABLE void openRuntimePage();
    // "browsingDataCleared" for 4 seconds, only when the data went.
    Q_INVOKABLE void clearBrowsingDataWithNotice();
    QCoro::Task<bool> clearWithNotice();

private:
    InAppBrowser &m_browser;
    DownloadController &m_controller;
    WindowOverlays &m_overlays;
    MessageBarModel &m_messages;
};

} // namespace kestro
