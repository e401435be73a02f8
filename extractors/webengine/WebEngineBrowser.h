#pragma once

#include "extractors/HiddenBrowser.h"

#include <QList>
#include <QNetworkCookie>
#include <QObject>

class QWebEngineProfile;

namespace kestro {

class RequestGuard;

// The hidden browser on Qt WebEngine: one off-the-record profile of its own
// (cookies in memory only, never the in-app browser's), whose pages
//  - refuse navigations to anything but http(s), pop-ups, downloads and permissions;
//  - never reach loopback, private or link-local addresses (the extension
//    bridge listens on 127.0.0.1);
//  - get no web channel or host object.
// The engine starts with the first page: it needs a QGuiApplication with
// shared OpenGL contexts by then.
class WebEngineBrowser : public QObject, public HiddenBrowser {
    Q_OBJECT
public:
    explicit WebEngineBrowser(QByteArray userAgent, QObject *parent = nullptr);
    ~WebEngineBrowser() override;

    std::unique_ptr<HiddenPage> openPage(PageOptions options) override;
    QCoro::Task<QList<QPair<QString, QString>>> cookiesFor(QUrl url) override;
    QCoro::Task<> writeCookies(QUrl pageUrl, QList<BrowserCookie> cookies) override;

    // A request the hidden pages may not make: a host that is a loopback,
    // private, link-local or unspecified address, or a name for this machine.
    static bool isLocalAddress(const QUrl &url);

    static constexpr int kCookieWriteLimitMs = 3000;

private:
    QWebEngineProfile *profile();

    QByteArray m_userAgent;
    QWebEngineProfile *m_profile = nullptr;
    RequestGuard *m_guard = nullptr;
    QList<QNetworkCookie> m_cookies; // the store's cookies as it reported them
};

} // namespace kestro
