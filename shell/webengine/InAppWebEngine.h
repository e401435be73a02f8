#pragma once

// The in-app browser's engine on Qt WebEngine: one persistent profile of its
// own (named, on disk, apart from the hidden page runs' profiles) and the
// Quick view the browser screen shows, made from BrowserWebView.qml.

#include "shell/BrowserWebView.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWebEngineProfile;

namespace kestro {

namespace engine {
class AsyncEvent;
}

class InAppWebEngine;

// What the page scripts' world may call: post one message.
class PageMessages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void post(const QString &json);
signals:
    void posted(const QJsonValue &message);
};

class InAppWebView : public BrowserWebView {
    Q_OBJECT
    Q_PROPERTY(bool javaScriptEnabled READ javaScriptEnabled NOTIFY javaScriptChanged)
public:
    InAppWebView(InAppWebEngine &engine, QQuickItem *item);
    ~InAppWebView() override;

    void setUserAgent(const QString &userAgent) override;
    void navigate(const QString &url) override;
    void reload() override;
    void goBack() override;
    void goForward() override;
    QCoro::Task<QJsonValue> runScript(QString script) override;
    void setActive(bool active) override;
    bool isLoading() const override;
    QObject *item() override;

    bool javaScriptEnabled() const;
    void setJavaScriptEnabled(bool) { Q_EMIT javaScriptChanged(); }
    PageMessages *messages() { return &m_messages; }

    // Called from the view's QML.
    Q_INVOKABLE void pageUrlChanged(const QString &url);
    Q_INVOKABLE void pageLoading(bool started);
    Q_INVOKABLE void pageHistory(bool canGoBack, bool canGoForward);
    Q_INVOKABLE bool isDownloadAddress(const QString &url) const;
    Q_INVOKABLE void pageDownload(QObject *request);
    Q_INVOKABLE void renderGone(int status, int exitCode);
    Q_INVOKABLE void scriptDone(int token, const QVariant &result);

signals:
    void javaScriptChanged();

private:
    friend class InAppWebEngine;
    struct Pending;
    InAppWebEngine &m_engine;
    QPointer<QQuickItem> m_item;
    PageMessages m_messages;
    QHash<int, std::shared_ptr<Pending>> m_pending;
    int m_nextToken = 1;
};

class InAppWebEngine : public QObject, public BrowserEngine {
    Q_OBJECT
public:
    struct Options {
        QString storageName = QStringLiteral("kestro-browser");
        QString storagePath;      // empty: the toolkit's place for a named profile
        int scriptLimitMs = 5000; // a page that never answers a script
    };

    // The QML engine of the window the views are shown in makes them; no
    // view is made before it is set.
    InAppWebEngine();
    explicit InAppWebEngine(Options options);
    ~InAppWebEngine() override;
    void setQmlEngine(QQmlEngine &qml);

    std::optional<QString> runtimeVersion() override;
    std::unique_ptr<BrowserWebView> createView() override;
    QCoro::Task<void> clearData() override;
    void setJavaScriptEnabled(bool enabled) override;
    bool javaScriptEnabled() const { return m_javaScript; }
    int scriptLimitMs() const { return m_options.scriptLimitMs; }

private:
    friend class InAppWebView;
    // Throws when the engine cannot run here.
    QQuickWebEngineProfile *profile();

    QPointer<QQmlEngine> m_qml;
    Options m_options;
    QQuickWebEngineProfile *m_profile = nullptr;
    QList<QPointer<InAppWebView>> m_views;
    bool m_javaScript = true;
};

} // namespace kestro
