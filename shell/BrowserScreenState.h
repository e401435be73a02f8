#pragma once

// The browser screen's state and operations over the shared web view: the
// start and its failures, the address bar, history, the page scripts'
// messages, the detected media, the cookie copy and the one hand-off.

#include "shell/BrowserWebView.h"
#include "shell/InAppBrowser.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class BrowserScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool webView2Missing READ webView2Missing NOTIFY changed)
    Q_PROPERTY(QString startError READ startErrorText NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString currentUrl READ currentUrl NOTIFY changed)
    Q_PROPERTY(QString addressText READ addressText NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(bool desktopMode READ desktopMode NOTIFY changed)
    Q_PROPERTY(QString detectedMediaUrl READ detectedMediaText NOTIFY changed)
    Q_PROPERTY(bool handedOff READ handedOff NOTIFY changed)
    Q_PROPERTY(QObject *viewItem READ viewItem NOTIFY changed)
public:
    // The page as opened: where it starts, whether the caller named that
    // address, and the starting mode.
    struct Page {
        QString startUrl;
        bool hasGivenUrl = false;
        bool desktopMode = false;
    };

    BrowserScreenState(InAppBrowser &browser, Page page, QObject *parent = nullptr);
    ~BrowserScreenState() override;

    bool loading() const { return m_loading; }
    bool ready() const { return m_ready; }
    bool webView2Missing() const { return m_webView2Missing; }
    // Why the page could not be shown; a reason the engine gives by text key
    // reads in the language of the moment.
    std::optional<QString> startError() const;
    QString startErrorText() const { return startError().value_or(QString()); }
    bool failed() const { return m_startError.has_value(); }
    const QString &currentUrl() const { return m_currentUrl; }
    const QString &addressText() const { return m_addressText; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }
    bool desktopMode() const { return m_desktopMode; }
    const std::optional<QString> &detectedMediaUrl() const { return m_detectedMediaUrl; }
    QString detectedMediaText() const { return m_detectedMediaUrl.value_or(QString()); }
    bool handedOff() const { return m_handedOff; }
    QObject *viewItem() const;
    BrowserWebView *webView() const { return m_webView; }
    // The page is on screen: it has not closed.
    bool shown() const { return m_shown; }
    const std::optional<BrowserResult> &result() const { return m_result; }

    // Takes the shared web view (made when there is none), sets its user
    // agent, listens to it and loads the start address when the caller gave
    // one or the view is new. A failure leaves the missing-runtime state
    // when the engine cannot run here, else the start error.
    void start();
    Q_INVOKABLE void retry();

    void onUrlChanged(const QString &url);
    void onLoadState(BrowserWebView::LoadState state);
    void onHistoryChanged(bool canGoBack, bool canGoForward);
    void onWebMessage(const QJsonValue &message);
    // Closes the page with `url` unless a link was already handed back.
    QCoro::Task<void> handOff(QString url, std::optional<QString> fileName);
    // Copies the cookies the page's scripts can read into the cookie store.
    QCoro::Task<void> syncCookies();

    Q_INVOKABLE void toggleDesktopMode();
    Q_INVOKABLE void submitAddress(const QString &text);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void downloadDetected();
    Q_INVOKABLE void dismissDetected();
    // Ends the page (the close button, or the hand-off); the shared view
    // stays, muted and frozen, for the next opening.
    Q_INVOKABLE void close();

signals:
    void changed();
    void closed();

private:
    void subscribe();
    void unsubscribe();
    void startFailed(const QString &error);
    QCoro::Task<void> afterNavigation();
    void handOffDetached(const QString &url, std::optional<QString> fileName);

    InAppBrowser &m_browser;
    Page m_page;
    QPointer<BrowserWebView> m_webView;
    QList<QMetaObject::Connection> m_subscriptions;
    bool m_loading = true;
    bool m_ready = false;
    bool m_webView2Missing = false;
    std::optional<QString> m_startError;
    std::optional<QString> m_startErrorKey; // when the error is one of the engine's reasons
    QString m_currentUrl;
    QString m_addressText;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_desktopMode = false;
    std::optional<QString> m_detectedMediaUrl;
    bool m_handedOff = false;
    bool m_shown = true;
    std::optional<BrowserResult> m_result;
};

} // namespace kestro
