/*
 * Runs HTTP requests from inside a hidden web page and hands their results back to waiting
 * coroutines. Opening creates the page, its web channel and a bridge script, then loads the
 * address; each fetch afterwards injects a script that posts its result as JSON through the
 * channel. A request id ties the two halves together: the fetch parks a slot in a shared table
 * under that id, and the incoming message takes the slot out, fills it and wakes the coroutine.
 * Fetching needs a page, so opening comes first, and closing drops the page, the channel and the
 * host object.
 */
#include "core/pagefetch/WebViewFetcher.h"

#include "core/engine/EngineErrors.h"
#include "core/engine/HttpClient.h"
#include "core/hls/HlsDownloader.h"
#include "core/texts/Localisation.h"
#include "core/webruntime/WebEngineRuntime.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace kestro {

namespace {

// The channel, the bridge script and the fetch scripts must all use this one world:
// window.__kestroHost, set by the bridge, is visible to the fetch scripts only there.
constexpr auto kWorld = QWebEngineScript::ApplicationWorld;
// Registered on the channel and pasted into the bridge script as channel.objects.<name>, so it has
// to stay a valid JavaScript identifier.
const QString kHostName = QStringLiteral("kestroHost");

// Receives the isolated world's answers over the web channel.
class PageMessageHost : public QObject {
    Q_OBJECT
public:
    // The host is a child of the fetcher and so never outlives it, which is why a plain pointer is
    // enough.
    explicit PageMessageHost(WebViewFetcher *fetcher) : QObject(fetcher), m_fetcher(fetcher) { }
    // Must stay invokable: the web channel offers the method to the script as host.post.
    Q_INVOKABLE void post(const QString &json) { m_fetcher->onMessage(json); }

private:
    WebViewFetcher *m_fetcher;
};

// Runs in the isolated world at every document start: connects to the
// channel, which only this world can see, and keeps the host for the fetches.
QString bridgeScript()
{
    // Qt's own client library comes first because the function after it needs its QWebChannel
    // constructor. The arg() call binds to our literal alone, so percent signs in the library text
    // are left as they are.
    QFile lib(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    lib.open(QIODevice::ReadOnly);
    return QString::fromUtf8(lib.readAll())
        + QStringLiteral(R"JS(
;(function () {
  window.__kestroHost = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) { resolve(channel.objects.%1); });
  });
})();
)JS")
              .arg(kHostName);
}

QString jsString(const QString &text)
{
    // A JSON array of one string, unwrapped: a JavaScript string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The text a"b becomes ["a\"b"] as an array; dropping the first and last byte leaves "a\"b",
    // quoted and escaped.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString fetchScript(const QString &id, const QString &url, bool asBase64, const std::optional<QString> &range)
{
    // The options are built apart because the Range header is present only when a range was asked
    // for; either way the request carries no cookies.
    const QString options = range
        ? QStringLiteral("{credentials: 'omit', headers: {'Range': %1}}").arg(jsString(*range))
        : QStringLiteral("{credentials: 'omit'}");
    // Every outcome inside the try block ends in one post: b64, text or error. The bytes are
    // turned into a string in slices of 0x8000, because passing a whole segment as call arguments
    // would exceed the engine's limit; 70000 bytes take three slices. The four values go in
    // through one arg() call, so an escape such as %2F in the address is not mistaken for a
    // placeholder.
    return QStringLiteral(R"JS(
(async function () {
  const id = %1;
  const host = await window.__kestroHost;
  const post = function (message) { message.__kestro = true; message.id = id; host.post(JSON.stringify(message)); };
  try {
    const answer = await fetch(%2, %3);
    if (!answer.ok) { post({error: 'HTTP ' + answer.status}); return; }
    if (%4) {
      const bytes = new Uint8Array(await answer.arrayBuffer());
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000)
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      post({b64: btoa(binary)});
    } else {
      post({text: await answer.text()});
    }
  } catch (e) {
    post({error: String(e)});
  }
})();
)JS")
        .arg(jsString(id), jsString(url), options, asBase64 ? QStringLiteral("true") : QStringLiteral("false"));
}

// An answer "HTTP 404" for an address on host cdn gives "HTTP 404 [cdn]".
[[noreturn]] void failFetch(const QString &error, const QString &url)
{
    throw EngineError(error + QStringLiteral(" [") + QUrl(url).host() + QLatin1Char(']'));
}

} // namespace

WebViewFetcher::WebViewFetcher(QObject *parent) : QObject(parent) { }

WebViewFetcher::~WebViewFetcher()
{
    release();
}

// Used by both close() and the destructor; a second run finds null pointers and does nothing.
// Waiting slots are left alone, so a fetch still open ends at its answer limit.
void WebViewFetcher::release()
{
    // Answers still on their way find no host.
    if (m_channel && m_host)
        m_channel->deregisterObject(m_host);
    if (m_page)
        m_page->deleteLater();
    if (m_channel)
        m_channel->deleteLater();
    if (m_host)
        m_host->deleteLater();
    // deleteLater() leaves the objects alive until the event loop runs, so the pointers are
    // cleared by hand; a fetch after this fails at once on the missing page.
    m_page = nullptr;
    m_channel = nullptr;
    m_host = nullptr;
}

void WebViewFetcher::install(HlsDownloader &downloader)
{
    // Each call makes a new fetcher without a parent, so the unique_ptr is its only owner.
    downloader.setPageFetcherFactory([] { return std::make_unique<WebViewFetcher>(); });
}

QCoro::Task<> WebViewFetcher::open(QString pageUrl)
{
    // The fetcher may be destroyed while this coroutine waits; members may be touched after the
    // wait only if this is still set.
    QPointer<WebViewFetcher> self(this);
    const QUrl url(pageUrl);
    if (!isHttpUrl(url))
        throw EngineError(kestro::uiText("errBadUrl"));
    // The engine would end the whole program where it cannot start.
    if (const auto refusal = webEngineStartRefusal())
        throw AppError(*refusal); // no try would fare better

    // Never shown: a page without a view.
    auto *page = new QWebEnginePage;
    auto *channel = new QWebChannel;
    auto *host = new PageMessageHost(this);
    channel->registerObject(kHostName, host);
    // Registered for the isolated world alone: the page's scripts get no transport.
    page->setWebChannel(channel, kWorld);

    // Inserted before load(), so that the first document already gets the bridge.
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("kestro-bridge"));
    bridge.setWorldId(kWorld);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(bridgeScript());
    page->scripts().insert(bridge);

    // Stored before the wait, so that release() can find the objects while the page is still
    // loading.
    m_page = page;
    m_channel = channel;
    m_host = host;

    // Shared by the coroutine and the signal handler, so neither depends on the other still being
    // there.
    auto loaded = std::make_shared<engine::AsyncEvent>();
    auto ok = std::make_shared<bool>(false);
    const auto connection = connect(page, &QWebEnginePage::loadFinished, page, [loaded, ok](bool success) {
        *ok = success;
        loaded->set();
    });
    // The handler is connected before the load starts, so the signal cannot be missed.
    page->load(url);
    const bool finished = co_await loaded->wait(m_timings.loadLimitMs);
    QObject::disconnect(connection);
    if (!self)
        co_return;
    // A page still loading after the limit is used as it stands; one that
    // failed to load leaves only an error page to fetch from.
    if (finished && !*ok)
        throw EngineError(kestro::uiText("errExtractionFailed"));
}

// The 16 random bytes become 32 hex digits, so the first id is "f0-" followed by those digits.
QString WebViewFetcher::nextRequestId()
{
    // The counter keeps ids distinct; the random part keeps a page script from guessing them.
    quint32 nonce[4];
    QRandomGenerator::system()->fillRange(nonce);
    QByteArray random(reinterpret_cast<const char *>(nonce), sizeof nonce);
    return QStringLiteral("f%1-%2").arg(m_nextId++).arg(QString::fromLatin1(random.toHex()));
}

QCoro::Task<QJsonObject> WebViewFetcher::fetch(QString url, bool asBase64, std::optional<QString> range)
{
    QPointer<WebViewFetcher> self(this);
    if (!m_page)
        throw EngineError(kestro::uiText("errExtractionFailed"));
    const QString id = nextRequestId();
    auto slot = std::make_shared<Slot>();
    // The slot is entered before the script starts, so an answer always has a place to go. The
    // coroutine keeps its own share, and the slot survives its removal from the table.
    m_pending.insert(id, slot);
    m_page->runJavaScript(fetchScript(id, url, asBase64, range), kWorld);

    const bool answered = co_await slot->answered.wait(m_timings.answerLimitMs);
    // After a timeout this drops the slot, and a late answer then finds no entry in onMessage().
    if (self)
        self->m_pending.remove(id);
    // Shaped like an error posted by the page, so the callers treat both alike.
    if (!answered)
        co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("timeout")}};
    co_return slot->answer;
}

QCoro::Task<QByteArray> WebViewFetcher::fetchBytes(QString url, std::optional<QString> range)
{
    // From here on only the local answer and address are used, so this works even if the fetcher
    // went away during the wait.
    const QJsonObject answer = co_await fetch(url, true, range);
    if (answer.contains(QLatin1String("error")))
        failFetch(answer.value(QLatin1String("error")).toVariant().toString(), url);
    co_return QByteArray::fromBase64(answer.value(QLatin1String("b64")).toString().toLatin1());
}

QCoro::Task<QString> WebViewFetcher::fetchText(QString url)
{
    const QJsonObject answer = co_await fetch(url, false, std::nullopt);
    if (answer.contains(QLatin1String("error")))
        failFetch(answer.value(QLatin1String("error")).toVariant().toString(), url);
    co_return answer.value(QLatin1String("text")).toString();
}

void WebViewFetcher::onMessage(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject message = doc.object();
    const QJsonValue marker = message.value(QLatin1String("__kestro"));
    const QJsonValue id = message.value(QLatin1String("id"));
    // The marker has to be the boolean true; the text "true" is ignored.
    if (!marker.isBool() || !marker.toBool() || !id.isString())
        return;
    // Taking the slot out means a second message with the same id is ignored.
    const std::shared_ptr<Slot> slot = m_pending.take(id.toString());
    if (!slot)
        return;
    // The answer goes in before the event is set, because the woken coroutine reads it.
    slot->answer = message;
    slot->answered.set();
}

QCoro::Task<> WebViewFetcher::close()
{
    release();
    co_return;
}

} // namespace kestro

#include "WebViewFetcher.moc"
