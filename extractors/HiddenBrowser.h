#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Where a script runs: a world of its own that shares only the document with
// the page (the page cannot replace what the script calls), or the page's
// own world, needed to read the page's variables; a result from there is
// untrusted text.
enum class ScriptWorld {
    isolated,
    page
};

// One hidden page: never shown, disposed of by destroying it. Callbacks
// arrive on the event loop and never after the page is gone.
class HiddenPage {
public:
    virtual ~HiddenPage() = default;

    // Each time the page has finished loading, a later navigation included.
    std::function<void()> onLoaded;
    // Each request the page makes (when the page reports them); it goes on unchanged.
    std::function<void(const QString &url)> onRequest;

    virtual void load(const QUrl &url) = 0;
    // `done` gets the script's result when it is a text, else none (another
    // type, a script error); it is not called once the page is gone.
    virtual void runScript(const QString &script, ScriptWorld world,
                           std::function<void(std::optional<QString>)> done) = 0;
};

// A cookie written into the hidden browser's store.
struct BrowserCookie {
    QString name;
    QString value;
    QString domain;
    QString path = QStringLiteral("/");
    bool secure = false;
};

// The hidden browser: pages with their settings, and the cookie store they share.
class HiddenBrowser {
public:
    virtual ~HiddenBrowser() = default;

    struct PageOptions {
        bool autoplay = false;       // media may play without a user gesture
        bool reportRequests = false; // onRequest gets every request
    };
    virtual std::unique_ptr<HiddenPage> openPage(PageOptions options) = 0;

    // The store's cookies that a request to `url` would carry, as name and value.
    virtual QCoro::Task<QList<QPair<QString, QString>>> cookiesFor(QUrl url) = 0;
    // Writes the cookies for pages of `pageUrl`; done when the store holds them.
    virtual QCoro::Task<> writeCookies(QUrl pageUrl, QList<BrowserCookie> cookies) = 0;
};

} // namespace kestro
