#pragma once

// The web view the in-app browser runs on, as a small interface: the real
// one is Qt WebEngine (shell/webengine), tests use a fake. The logic never
// sees the engine.

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// One page control with its history, scripts and messages. Its page
// scripts (sniffScript, then downloadClickScript) are in it from creation
// and run in every new document, frames included, apart from the page's
// own scripts.
class BrowserWebView : public QObject {
    Q_OBJECT
public:
    enum class LoadState {
        loading,
        completed
    };

    virtual void setUserAgent(const QString &userAgent) = 0;
    virtual void navigate(const QString &url) = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Runs `script` beside the page (it sees the document, not the page's
    // variables) and gives its result; throws kestro::Error when it cannot run.
    virtual QCoro::Task<QJsonValue> runScript(QString script) = 0;
    // Off while the browser screen is closed: the page is muted, hidden and
    // its lifecycle frozen; on again when it reopens.
    virtual void setActive(bool active) = 0;
    // Whether the page is loading now (a screen opened on a page that has
    // loaded hears no load state).
    virtual bool isLoading() const = 0;
    // What the screen places on itself; null for views that draw nothing.
    virtual QObject *item() { return nullptr; }

signals:
    // The main frame's address; also a navigation to a download file that
    // the view refused to load.
    void urlChanged(const QString &url);
    void loadStateChanged(kestro::BrowserWebView::LoadState state);
    void historyChanged(bool canGoBack, bool canGoForward);
    // What the page scripts posted, parsed from JSON.
    void webMessage(const QJsonValue &message);
    // A download the page started itself (an attachment behind a plain
    // address); the view has cancelled it.
    void downloadRequested(const QString &url, const QString &suggestedFileName);
    // The page's render process ended; the view shows nothing until replaced.
    void renderProcessGone(const QString &reason);
};

// Where views come from, and the browsing data they share.
class BrowserEngine {
public:
    virtual ~BrowserEngine() = default;
    // The engine's version when it can run here, none when it cannot (its
    // helper process is missing). Never starts the engine.
    virtual std::optional<QString> runtimeVersion() = 0;
    // A new view with the page scripts in it; throws kestro::Error when the
    // engine cannot start.
    virtual std::unique_ptr<BrowserWebView> createView() = 0;
    // Deletes the browser's cookies and cache, whether a view exists or not;
    // throws kestro::Error when that could not be done.
    virtual QCoro::Task<void> clearData() = 0;
    // Whether pages may run their scripts (the setting browserJavaScript).
    virtual void setJavaScriptEnabled(bool enabled) = 0;
};

} // namespace kestro
