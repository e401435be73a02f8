/*
 * Serves hidden pages from one profile built on first use, and keeps its own list of that
 * profile's cookies. openPage and writeCookies both go through profile(), which installs the
 * request block, the download refusal and the cookie signals before anything loads. Those signals
 * keep m_cookies in step with the store. cookiesFor reads only that list, and writeCookies polls
 * it to learn that its cookies have arrived.
 */
#include "extractors/webengine/WebEngineBrowser.h"

#include "core/base/AppError.h"
#include "core/engine/Await.h"
#include "core/webruntime/WebEngineRuntime.h"
#include "extractors/WebViewExtractor.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace kestro {

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

// Judges the host text alone and looks nothing up: the localhost names first, then an IP literal
// against Qt's address classes and a list of subnets. A URL without a host is not local.
bool WebEngineBrowser::isLocalAddress(const QUrl &url)
{
    QString host = url.host().toLower();
    // A fully qualified name may end in a dot, so "localhost." has to compare equal to
    // "localhost".
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const QHostAddress v4(address.toIPv4Address(&mapped));
        if (mapped)
            address = v4;
    }
    if (address.isLoopback() || address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6
        || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast())
        return true;
    for (const char *subnet : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "0.0.0.0/8"}) {
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(subnet))))
            return true;
    }
    return false;
}

// Blocks what the hidden pages may not reach, for every request of the profile.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (WebEngineBrowser::isLocalAddress(info.requestUrl()))
            info.block(true);
    }
};

namespace {

// Reports a page's requests, after the same block.
class RequestReporter : public QWebEngineUrlRequestInterceptor {
public:
    explicit RequestReporter(QObject *parent, std::function<void(const QString &)> report)
        : QWebEngineUrlRequestInterceptor(parent), m_report(std::move(report))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (WebEngineBrowser::isLocalAddress(url)) {
            info.block(true);
            return;
        }
        // The report is queued, so the callback runs later from the event loop and not inside the
        // interception. With this as context, a report still waiting is dropped when the reporter
        // is destroyed.
        if (isWebScheme(url))
            QMetaObject::invokeMethod(
                this, [this, text = url.toString()] { m_report(text); }, Qt::QueuedConnection);
    }

private:
    std::function<void(const QString &)> m_report;
};

class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
    {
        // Each permission request is answered at once with a denial, as no user is there to
        // decide.
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
        });
    }

protected:
    // Refuses by scheme and by address, so a page can move neither to a file: or data: URL nor to
    // a local host.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        return isWebScheme(url) && !WebEngineBrowser::isLocalAddress(url);
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

// Ties a GuardedPage to the HiddenPage callbacks. onRequest and onLoaded are tested when the event
// comes, so they may be set after construction or left empty.
class EnginePage : public QObject, public HiddenPage {
public:
    EnginePage(QWebEngineProfile *profile, HiddenBrowser::PageOptions options)
    {
        m_page = new GuardedPage(profile, this);
        QWebEngineSettings *s = m_page->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        // The setting is the inverse of the option: autoplay true means that no user gesture is
        // required.
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, !options.autoplay);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        m_page->setAudioMuted(true);
        if (options.reportRequests) {
            m_page->setUrlRequestInterceptor(new RequestReporter(this, [this](const QString &url) {
                if (onRequest)
                    onRequest(url);
            }));
        }
        // The success flag is ignored, so onLoaded also runs after a failed load.
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) {
            if (onLoaded)
                onLoaded();
        });
    }
    ~EnginePage() override
    {
        // The interceptor and page go with this object; nothing of theirs calls back after.
        m_page->disconnect(this);
        // The order matters: signals are cut first, then the page lets go of the reporter, then it
        // is deleted while this object's members still exist. The reporter is a child of this
        // object and goes last, in the QObject destructor.
        m_page->setUrlRequestInterceptor(nullptr);
        delete m_page;
    }

    void load(const QUrl &url) override
    {
        // Another scheme is dropped silently: no load starts, so no onLoaded follows from this
        // call.
        if (isWebScheme(url))
            m_page->load(url);
    }

    void runScript(const QString &script, ScriptWorld world, std::function<void(std::optional<QString>)> done) override
    {
        // The main world shares its JavaScript variables with the page's own scripts. The
        // application world sees the same DOM but keeps its variables apart.
        const quint32 worldId =
            world == ScriptWorld::page ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
        // The answer comes asynchronously, perhaps after this object is gone. In that case done is
        // not called.
        QPointer<QObject> alive(this);
        m_page->runJavaScript(script, worldId, [alive, done = std::move(done)](const QVariant &value) {
            if (!alive)
                return;
            // Only a text counts, and only one of bounded size: the page may answer anything.
            if (value.typeId() != QMetaType::QString) {
                done(std::nullopt);
                return;
            }
            QString text = value.toString();
            // The size counts UTF-16 units, and a text of exactly the limit still passes. A longer
            // one is given up whole, not cut.
            done(text.size() > WebViewExtractor::kMaxScriptResult ? std::nullopt : std::optional(std::move(text)));
        });
    }

private:
    QWebEnginePage *m_page;
};

bool domainMatches(const QString &host, const QString &domain)
{
    // A leading dot covers the domain and its subdomains: ".example.com" matches "example.com" and
    // "a.example.com" but not "badexample.com", because the dot stays in the suffix test. Without
    // the dot only the same host matches.
    if (domain.startsWith(QLatin1Char('.')))
        return host == domain.mid(1) || host.endsWith(domain);
    return host == domain;
}

} // namespace

WebEngineBrowser::WebEngineBrowser(QByteArray userAgent, QObject *parent)
    : QObject(parent), m_userAgent(std::move(userAgent))
{
}

WebEngineBrowser::~WebEngineBrowser()
{
    // The guard and the profile are both children of this object, so the profile lets go of the
    // guard before either is destroyed.
    if (m_profile)
        m_profile->setUrlRequestInterceptor(nullptr);
}

// Builds the profile on the first call and returns the same one afterwards. On a refusal it throws
// with m_profile still null, so the next call asks again.
QWebEngineProfile *WebEngineBrowser::profile()
{
    if (m_profile)
        return m_profile;
    // The engine would end the whole program where it cannot start.
    if (const auto refusal = webEngineStartRefusal())
        throw AppError(*refusal);
    // No storage name: off the record, nothing written to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpUserAgent(QString::fromUtf8(m_userAgent));
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setSpellCheckEnabled(false);
    m_guard = new RequestGuard(this);
    m_profile->setUrlRequestInterceptor(m_guard);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });

    QWebEngineCookieStore *store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        // A cookie with the same name, domain and path replaces the earlier one, so the list holds
        // one entry for each identity.
        m_cookies.removeIf([&cookie](const QNetworkCookie &c) { return c.hasSameIdentifier(cookie); });
        m_cookies.append(cookie);
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie &cookie) {
        m_cookies.removeIf([&cookie](const QNetworkCookie &c) { return c.hasSameIdentifier(cookie); });
    });
    // Loading reports stored cookies through cookieAdded, so it has to come after the connections
    // above.
    store->loadAllCookies();
    return m_profile;
}

std::unique_ptr<HiddenPage> WebEngineBrowser::openPage(PageOptions options)
{
    // The page uses the browser's profile, so it must be destroyed before the browser is. An
    // AppError from profile() passes to the caller.
    return std::make_unique<EnginePage>(profile(), options);
}

// Filters m_cookies without starting the engine, so the result is empty while no profile exists.
QCoro::Task<QList<QPair<QString, QString>>> WebEngineBrowser::cookiesFor(QUrl url)
{
    const QString host = url.host().toLower();
    const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QPair<QString, QString>> found;
    for (const QNetworkCookie &c : m_cookies) {
        // A cookie is skipped if its domain or path does not fit, if it is secure and the URL is
        // not https, or if it has expired. Session cookies carry no expiry date, so the date is
        // tested only for the others.
        if (!domainMatches(host, c.domain().toLower())
            || !path.startsWith(c.path().isEmpty() ? QStringLiteral("/") : c.path()) || (c.isSecure() && !secure)
            || (!c.isSessionCookie() && c.expirationDate() < now))
            continue;
        found.append({QString::fromUtf8(c.name()), QString::fromUtf8(c.value())});
    }
    co_return found;
}

QCoro::Task<> WebEngineBrowser::writeCookies(QUrl pageUrl, QList<BrowserCookie> cookies)
{
    // The browser may be destroyed while this coroutine sleeps, so self is tested again after each
    // wait, before m_cookies is read.
    QPointer<WebEngineBrowser> self(this);
    QWebEngineCookieStore *store = profile()->cookieStore();
    QList<QNetworkCookie> written;
    for (const BrowserCookie &c : cookies) {
        QNetworkCookie cookie(c.name.toUtf8(), c.value.toUtf8());
        cookie.setDomain(c.domain);
        cookie.setPath(c.path);
        cookie.setSecure(c.secure);
        store->setCookie(cookie, pageUrl);
        written.append(cookie);
    }
    // The store reports each one once it holds it; the page load that follows must carry them.
    const QDeadlineTimer until(kCookieWriteLimitMs);
    // Compares name, value and domain, so an older cookie of the same name with another value does
    // not count as written. An empty list counts as held at once.
    auto held = [&self, &written] {
        for (const QNetworkCookie &w : written) {
            const bool found =
                std::any_of(self->m_cookies.cbegin(), self->m_cookies.cend(), [&w](const QNetworkCookie &c) {
                    return c.name() == w.name() && c.value() == w.value() && c.domain() == w.domain();
                });
            if (!found)
                return false;
        }
        return true;
    };
    // Checks about every 20 ms until the limit. Running out of time raises no error: the caller
    // simply continues.
    while (self && !held() && !until.hasExpired())
        co_await engine::sleepMs(20);
}

} // namespace kestro
