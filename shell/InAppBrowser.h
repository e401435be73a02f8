#pragma once

// The in-app browser's service: the one shared web view that outlives every
// opening of the browser screen, opening the screen and what it hands back,
// the remembered last address, and clearing the browsing data.

#include "shell/BrowserRules.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class BrowserEngine;
class BrowserScreenState;
class BrowserWebView;
class CookieStore;
class DownloadController;
class Preferences;

// What a closed browser hands back to its caller.
struct BrowserResult {
    QString url;
    std::optional<QString> fileName; // the name the page suggested, never empty
    bool fromBrowser = true;
    bool operator==(const BrowserResult &) const = default;
};

// The caller's screen: shows the browser screen over itself. The screen
// ends with BrowserScreenState::close (its close button, or a hand-off);
// when the caller takes the screen away by other means it calls close too.
class BrowserScreenPresenter {
public:
    virtual ~BrowserScreenPresenter() = default;
    virtual void present(BrowserScreenState &state) = 0;
};

class InAppBrowser : public QObject {
    Q_OBJECT
public:
    struct Services {
        BrowserEngine *engine = nullptr;
        CookieStore *cookies = nullptr;           // where page cookies are copied; none copies nothing
        Preferences *preferences = nullptr;       // the last address; none remembers nothing
        DownloadController *controller = nullptr; // saves the desktop-mode switch; none saves nothing
    };

    static constexpr const char *kLastUrlKey = "kestro_last_browser_url";

    explicit InAppBrowser(Services services, QObject *parent = nullptr);
    ~InAppBrowser() override;

    struct OpenOptions {
        bool desktopMode = false;
        QString homepage = QStringLiteral("https://") + QLatin1String(kSearchHost) + QLatin1Char('/');
        bool rememberLast = true;
    };
    // Shows the browser at `url` (none or empty: the last address when
    // rememberLast and one is kept, else the home page) and completes when
    // it closes: with the link handed back, or none.
    QCoro::Task<std::optional<BrowserResult>> openBrowser(BrowserScreenPresenter &presenter, std::optional<QString> url,
                                                          OpenOptions options);

    // The kept address when it starts with "http"; none otherwise.
    std::optional<QString> lastBrowserUrl() const;
    // Keeps an address that starts with "http"; anything else is ignored.
    void rememberBrowserUrl(const QString &url);

    // Deletes the web view's cookies and cache (whether or not a view was
    // made this run) and the last address; true when the cookies and cache
    // went.
    QCoro::Task<bool> clearBrowsingData();
    // Also forgets the sites' stored sign-in cookies and tells the
    // controller's listeners; true as clearBrowsingData.
    QCoro::Task<bool> clearAllBrowsingData();

    // Drops the shared web view now (before the window that shows it goes).
    void dispose();

    // The shared web view, none until a screen first started it.
    BrowserWebView *sharedWebView() const { return m_shared.get(); }
    const Services &services() const { return m_services; }

private:
    friend class BrowserScreenState;
    // Makes the shared view when there is none; true when it was made now.
    // Throws what the engine throws.
    bool ensureSharedView();
    void dropSharedView();
    // Pages run their scripts as the setting browserJavaScript says.
    void applyJavaScriptSetting();

    Services m_services;
    std::unique_ptr<BrowserWebView> m_shared;
};

} // namespace kestro
