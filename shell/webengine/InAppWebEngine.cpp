/*
 * Hosts web pages in QML items that share one lazily made browser profile, and connects them to
 * the C++ browser interface. The engine builds the item, gives it the view, its message object and
 * the profile, and installs the page scripts. From then on the view drives the item through
 * properties and invoked methods, and passes what is reported back to it on as signals. Scripts
 * are answered through numbered entries that match each result to its waiting coroutine.
 */
#include "shell/webengine/InAppWebEngine.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/engine/Await.h"
#include "core/texts/Localisation.h"
#include "core/webruntime/WebEngineRuntime.h"
#include "shell/BrowserPageScripts.h"
#include "shell/BrowserRules.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

namespace kestro {

namespace {

// The page scripts' way to the host, first in every document: the channel,
// which only their world can see, and window.__kestroPost over it.
QString channelScript()
{
    // The library's text comes first because the code after it needs QWebChannel. A message
    // normally waits until the channel is connected; with "now" it is sent at once or refused with
    // false, for callers that cannot wait.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    return QString::fromUtf8(library.readAll()) + QStringLiteral(R"JS(
;(function () {
  var host = null;
  var connected = new Promise(function (resolve) {
    try {
      new QWebChannel(qt.webChannelTransport, function (channel) {
        host = channel.objects.kestroBrowser;
        resolve(host);
      });
    } catch (e) {}
  });
  window.__kestroPost = function (message, now) {
    var text = JSON.stringify(message);
    if (now) {
      if (!host) return false;
      host.post(text);
      return true;
    }
    connected.then(function (h) { try { h.post(text); } catch (e) {} });
    return true;
  };
})();
)JS");
}

} // namespace

// ------------------------------------------------------------------ messages

void PageMessages::post(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Text that does not parse is dropped. A parsed document holds an object or an array, so what
    // is not an object below is an array.
    if (error.error != QJsonParseError::NoError)
        return;
    Q_EMIT posted(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
}

// ---------------------------------------------------------------------- view

struct InAppWebView::Pending {
    engine::AsyncEvent done;
    QJsonValue result;
};

InAppWebView::InAppWebView(InAppWebEngine &engine, QQuickItem *item) : m_engine(engine), m_item(item)
{
    connect(&m_messages, &PageMessages::posted, this, &BrowserWebView::webMessage);
}

InAppWebView::~InAppWebView()
{
    // The item may be gone already, or never have been set when createView failed. Otherwise it is
    // taken out of the scene and deleted here, since createView gave C++ the ownership.
    if (m_item) {
        m_item->setParentItem(nullptr);
        delete m_item.data();
    }
}

QObject *InAppWebView::item()
{
    return m_item;
}

bool InAppWebView::javaScriptEnabled() const
{
    // Read from the engine, so a view made after the setting changed reports the current choice.
    return m_engine.javaScriptEnabled();
}

void InAppWebView::setUserAgent(const QString &userAgent)
{
    // One view in the profile: its identity is the view's.
    if (m_engine.m_profile)
        m_engine.m_profile->setHttpUserAgent(userAgent);
}

void InAppWebView::navigate(const QString &url)
{
    if (m_item)
        m_item->setProperty("url", QUrl(url));
}

void InAppWebView::reload()
{
    if (m_item)
        QMetaObject::invokeMethod(m_item, "reload");
}

void InAppWebView::goBack()
{
    if (m_item)
        QMetaObject::invokeMethod(m_item, "goBack");
}

void InAppWebView::goForward()
{
    if (m_item)
        QMetaObject::invokeMethod(m_item, "goForward");
}

QCoro::Task<QJsonValue> InAppWebView::runScript(QString script)
{
    if (!m_item)
        throw Error(QStringLiteral("the page is gone"));
    // The view can be destroyed during the wait, so its members are touched afterwards only if
    // this pointer still holds.
    QPointer<InAppWebView> self(this);
    const int token = m_nextToken++;
    auto pending = std::make_shared<Pending>();
    // Entered before the script is sent, so an answer that comes back during the call already
    // finds its entry.
    m_pending.insert(token, pending);
    QMetaObject::invokeMethod(m_item, "evaluate", Q_ARG(QVariant, script), Q_ARG(QVariant, token));
    auto waiting = pending->done.wait(m_engine.scriptLimitMs());
    const bool answered = co_await std::move(waiting);
    // After a timeout this removes the entry, and a late answer then finds nothing in scriptDone.
    // After a normal answer it is already gone.
    if (self)
        m_pending.remove(token);
    if (!answered)
        throw Error(QStringLiteral("the page did not answer the script"), ErrorKind::transient);
    co_return pending->result;
}

void InAppWebView::scriptDone(int token, const QVariant &result)
{
    // Taking the entry out means a token is answered once; an unknown or expired one gives a null
    // pointer and is ignored.
    const std::shared_ptr<Pending> pending = m_pending.take(token);
    if (!pending)
        return;
    // The result is stored before the event is set, because the waiting coroutine reads it as soon
    // as it resumes.
    pending->result = QJsonValue::fromVariant(result);
    pending->done.set();
}

void InAppWebView::setActive(bool active)
{
    if (!m_item)
        return;
    // A page may only be frozen while it is hidden.
    if (!active) {
        m_item->setParentItem(nullptr);
        m_item->setVisible(false);
    }
    m_item->setProperty("audioMuted", !active);
    // On the way back the page is made active before it is shown. The parent item removed above is
    // not restored here, so whoever shows the view has to place item() in the scene again.
    m_item->setProperty("lifecycleState", active ? 0 : 1); // Active, Frozen
    if (active)
        m_item->setVisible(true);
}

bool InAppWebView::isLoading() const
{
    return m_item && m_item->property("loading").toBool();
}

void InAppWebView::pageUrlChanged(const QString &url)
{
    Q_EMIT urlChanged(url);
}

void InAppWebView::pageLoading(bool started)
{
    // The end of a load is reported as completed whatever its result, as the flag carries no more
    // than started or not.
    Q_EMIT loadStateChanged(started ? LoadState::loading : LoadState::completed);
}

void InAppWebView::pageHistory(bool canGoBack, bool canGoForward)
{
    Q_EMIT historyChanged(canGoBack, canGoForward);
}

bool InAppWebView::isDownloadAddress(const QString &url) const
{
    return downloadExtensionOf(url).has_value();
}

void InAppWebView::pageDownload(QObject *request)
{
    auto *download = qobject_cast<QWebEngineDownloadRequest *>(request);
    if (!download)
        return;
    // Our own transfer fetches it; the engine's is stopped.
    const QString url = download->url().toString();
    // Address and name are read before the request is cancelled. A "blob:" or "data:" download is
    // cancelled too but not announced, since only web addresses are passed on.
    const QString name = download->suggestedFileName();
    download->cancel();
    if (url.startsWith(QLatin1String("http:"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        Q_EMIT downloadRequested(url, name);
}

void InAppWebView::renderGone(int status, int exitCode)
{
    logLine(
        QStringLiteral("In-app browser: the page's process ended (status %1, exit code %2)").arg(status).arg(exitCode));
    Q_EMIT renderProcessGone(uiText(webPageGoneKey(status)));
}

// -------------------------------------------------------------------- engine

InAppWebEngine::InAppWebEngine() : InAppWebEngine(Options{}) { }

InAppWebEngine::InAppWebEngine(Options options) : m_options(std::move(options)) { }

InAppWebEngine::~InAppWebEngine() = default;

void InAppWebEngine::setQmlEngine(QQmlEngine &qml)
{
    m_qml = &qml;
}

std::optional<QString> InAppWebEngine::runtimeVersion()
{
    return webEngineRuntimeVersion();
}

QQuickWebEngineProfile *InAppWebEngine::profile()
{
    // Made on first use and then shared by all views. The checks below come before the creation,
    // so a refusal leaves the pointer empty and the next call tries again.
    if (m_profile)
        return m_profile;
    if (!webEngineRuntimeVersion())
        throw Error(QStringLiteral("Qt WebEngine's helper process was not found at ") + webEngineHelperPath());
    if (const auto refusal = webEngineSandboxRefusal(WebEngineStartFacts::current()))
        throw AppError(*refusal);
    m_profile = new QQuickWebEngineProfile(this);
    m_profile->setStorageName(m_options.storageName);
    // With no path given, the engine's default places for the storage name are used.
    if (!m_options.storagePath.isEmpty()) {
        m_profile->setPersistentStoragePath(m_options.storagePath + QStringLiteral("/storage"));
        m_profile->setCachePath(m_options.storagePath + QStringLiteral("/cache"));
    }
    // A profile off the record keeps its data in memory, so the stored cookies and disk cache
    // chosen below depend on this being false.
    m_profile->setOffTheRecord(false);
    m_profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::AllowPersistentCookies);
    m_profile->setHttpCacheType(QQuickWebEngineProfile::DiskHttpCache);
    m_profile->setSpellCheckEnabled(false);
    return m_profile;
}

std::unique_ptr<BrowserWebView> InAppWebEngine::createView()
{
    // setQmlEngine must have been called first, because the component is created in that engine.
    if (!m_qml)
        throw Error(QStringLiteral("the web view has no window to be shown in"));
    QQuickWebEngineProfile *shared = profile();
    QQmlComponent component(m_qml, QUrl(QStringLiteral("qrc:/kestro/browser/BrowserWebView.qml")));
    // The view is made before its item, as the item takes the view and its messages as initial
    // properties. m_item is filled in further down, and if something throws before that, the
    // unique pointer still cleans up the view.
    auto view = std::make_unique<InAppWebView>(*this, nullptr);
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("host"), QVariant::fromValue<QObject *>(view.get())},
         {QStringLiteral("messages"), QVariant::fromValue<QObject *>(view->messages())},
         {QStringLiteral("profile"), QVariant::fromValue(shared)}});
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        throw Error(QStringLiteral("the web view could not be made: ") + component.errorString());
    }
    // Without this the QML engine could collect the item while the view still uses it.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    view->m_item = item;
    const std::pair<const char *, QString> scripts[] = {
        {"kestro-channel", channelScript()},
        {"kestro-sniff", sniffScript()},
        {"kestro-download-click", downloadClickScript()},
    };
    // Installed before the view is handed out, so they are in place for the first navigate. The
    // channel goes first because it defines the function the page scripts post through.
    for (const auto &[name, source] : scripts)
        QMetaObject::invokeMethod(item, "addScript", Q_ARG(QVariant, QString::fromLatin1(name)),
                                  Q_ARG(QVariant, source));
    // Entries of destroyed views have turned null; dropping them here keeps the list from growing
    // with each view made.
    m_views.removeAll(nullptr);
    m_views << view.get();
    return view;
}

QCoro::Task<void> InAppWebEngine::clearData()
{
    QQuickWebEngineProfile *shared = profile();
    shared->cookieStore()->deleteAllCookies();
    // When the cache is cleared the engine swaps its network stack, later and
    // without a word, and a page still loading then never ends. The old stack
    // writes the cache's index as it goes, which tells the swap is over; an
    // engine with no index yet swaps within moments.
    QFileSystemWatcher index;
    // The watch starts before the clearing so that the change cannot be missed. A directory that
    // does not exist is not added, which leaves the list empty and selects the fixed wait of one
    // second.
    index.addPath(shared->cachePath() + QStringLiteral("/Cache/Cache_Data/index-dir"));
    shared->clearHttpCache();
    if (index.directories().isEmpty())
        co_await QCoro::sleepFor(std::chrono::seconds(1));
    else
        co_await qCoro(&index, &QFileSystemWatcher::directoryChanged, std::chrono::seconds(2));
    co_return;
}

void InAppWebEngine::setJavaScriptEnabled(bool enabled)
{
    m_javaScript = enabled;
    for (const QPointer<InAppWebView> &view : std::as_const(m_views))
        if (view)
            view->setJavaScriptEnabled(enabled);
}

} // namespace kestro
