#pragma once

// A web view and engine that load nothing: they record what the browser
// logic asked of them and let the caller play the page's events. For tests
// and for still pictures of the browser screen.

#include "core/base/AppError.h"
#include "shell/BrowserWebView.h"

#include <QStringList>
#include <functional>

namespace kestro {

class FakeWebView : public BrowserWebView {
    Q_OBJECT
public:
    void setUserAgent(const QString &userAgent) override { userAgents << userAgent; }
    void navigate(const QString &url) override { navigations << url; }
    void reload() override { ++reloads; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    QCoro::Task<QJsonValue> runScript(QString script) override
    {
        scripts << script;
        if (scriptFails)
            throw Error(QStringLiteral("script failed"));
        co_return scriptResult;
    }
    void setActive(bool active) override { activity << active; }
    bool isLoading() const override { return loading; }
    QObject *item() override { return viewItem; }

    QStringList userAgents;
    QStringList navigations;
    QStringList scripts;
    QList<bool> activity;
    int reloads = 0;
    int backs = 0;
    int forwards = 0;
    QJsonValue scriptResult = QString();
    bool scriptFails = false;
    bool loading = false;
    QObject *viewItem = nullptr;
};

class FakeBrowserEngine : public BrowserEngine {
public:
    std::optional<QString> runtimeVersion() override { return version; }
    std::unique_ptr<BrowserWebView> createView() override
    {
        if (createFailure)
            throw Error(*createFailure);
        auto view = std::make_unique<FakeWebView>();
        views << view.get();
        if (onCreate)
            onCreate(*view);
        return view;
    }
    QCoro::Task<void> clearData() override
    {
        ++clears;
        if (clearFails)
            throw Error(QStringLiteral("profile busy"));
        co_return;
    }
    void setJavaScriptEnabled(bool enabled) override { javaScript = enabled; }

    std::optional<QString> version = QStringLiteral("108.0.5359.220");
    std::optional<QString> createFailure;
    std::function<void(FakeWebView &)> onCreate;
    QList<FakeWebView *> views; // every view made, newest last (may be gone)
    int clears = 0;
    bool clearFails = false;
    bool javaScript = true;
};

} // namespace kestro
