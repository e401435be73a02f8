/*
 * Loads pages in a hidden browser and brings back script results or the media addresses the pages
 * request. The page runs share one course: takePage claims a slot, openTakenPage fills it,
 * callbacks and timers write into a Run, and the coroutine waits on the Run's done event until a
 * result or the time limit ends the wait. Then endRun disposes of the page and releasePage returns
 * the slot, which keeps the count right for waiting runs. Stored cookies go in before the page
 * loads, and the address filters decide which requests count as media.
 */
#include "extractors/WebViewExtractor.h"

#include "core/stores/CookieStore.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>

namespace kestro {

// Muting comes first because browsers commonly refuse to start audible media without a user
// gesture. The empty catch swallows the rejected promise that play() returns in that case.
const QString WebViewExtractor::kMuteAndPlay = QStringLiteral(
    "document.querySelectorAll('video,audio').forEach(v => { v.muted = true; v.play().catch(()=>{}); });");

// The flag is kept apart from the callback because m_onCancel is set only while a collecting run
// has its page. A cancel that comes earlier is noticed when collectMediaUrls next tests
// isCancelled.
void HiddenRunCancel::cancel()
{
    m_cancelled = true;
    if (m_onCancel)
        m_onCancel();
}

namespace {

constexpr const char *kFacebookCdn = "fbcdn.net";
constexpr const char *kInstagramCdn = "cdninstagram.com";

// One run's page, poll and result. Callbacks hold it weakly: whatever
// arrives after the run ended finds it gone or over.
struct Run {
    std::unique_ptr<HiddenPage> page;
    QTimer poll;
    QTimer settle;
    engine::AsyncEvent done;
    bool over = false;
    std::optional<QString> result;
    QStringList found;

    // Ends only the waiting: the timers stop and the coroutine is woken. The page stays until
    // endRun.
    void finish()
    {
        poll.stop();
        settle.stop();
        done.set();
    }
};

// Gives -1 for a deadline that never expires, otherwise the milliseconds left, with 0 once it has
// passed.
int remainingMs(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
}

// Lets only http and https through, so blob: and data: addresses, which are of no use outside
// their page, are dropped.
bool isWebAddress(const QString &url)
{
    return url.size() <= WebViewExtractor::kMaxMediaUrl
        && (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
            || url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive));
}

// The path in lower case; the whole address when it does not parse.
QString lowerPath(const QString &url, const QUrl &parsed)
{
    return parsed.isValid() && !parsed.host().isEmpty() ? parsed.path().toLower() : url.toLower();
}

// Disposes of the page in every case; the page's own errors stay inside it.
void endRun(Run &run)
{
    // Set before the page is destroyed, so that a late callback which tests it does nothing during
    // the teardown.
    run.over = true;
    run.poll.stop();
    run.settle.stop();
    run.page.reset();
}

} // namespace

// The two deadlines do different work: until bounds the wait for a slot, while notAfter is tested
// once a slot is free. On true the caller owns one slot and must give it back through releasePage.
QCoro::Task<bool> WebViewExtractor::takePage(QDeadlineTimer until, QDeadlineTimer notAfter)
{
    while (m_openPages >= kMaxPages) {
        // The local copy keeps this event alive, since releasePage swaps the member for a new one.
        // With two runs waiting and one page released, both wake; the first raises the count to 2
        // again, and the second loops and waits on the new event.
        const std::shared_ptr<engine::AsyncEvent> freed = m_pageFreed;
        if (until.hasExpired() || !co_await freed->wait(remainingMs(until)))
            co_return false;
    }
    // The browser is tested again because setBrowser may have cleared it during the wait. Nothing
    // suspends between this test and the increment, so the slot found free is the one taken.
    if (notAfter.hasExpired() || !m_browser)
        co_return false;
    ++m_openPages;
    co_return true;
}

void WebViewExtractor::releasePage()
{
    // The count drops and the new event is in place before the old one is set, so a waiter that
    // resumes sees the free slot and, if it must wait again, does not pick up an event already
    // set.
    --m_openPages;
    // Every waiter looks again; the first to resume takes the page.
    const std::shared_ptr<engine::AsyncEvent> freed =
        std::exchange(m_pageFreed, std::make_shared<engine::AsyncEvent>());
    freed->set();
}

std::unique_ptr<HiddenPage> WebViewExtractor::openTakenPage(HiddenBrowser::PageOptions options)
{
    try {
        return m_browser->openPage(options);
    } catch (...) {
        releasePage();
        throw;
    }
}

QCoro::Task<std::optional<QString>> WebViewExtractor::runScript(QString pageUrl, QString script, ScriptOptions options)
{
    // The limit starts here, so seeding cookies and waiting for a slot use up part of it.
    const QDeadlineTimer until(m_timings.scriptLimitMs);
    if (!m_browser || options.notAfter.hasExpired())
        co_return std::nullopt;
    if (options.seedCookie) {
        auto seeding = seedCookies(pageUrl, *options.seedCookie);
        co_await std::move(seeding);
    }
    auto taking = takePage(until, options.notAfter);
    if (!co_await std::move(taking))
        co_return std::nullopt;

    auto run = std::make_shared<Run>();
    run->page = openTakenPage({.autoplay = options.allowAutoplay, .reportRequests = false});
    // The script's callback may arrive after the run has ended, so it holds the Run weakly. The
    // timer's own lambda can use the plain pointer, because the timer is a member of the Run and
    // goes with it. A shared pointer stored there would make the Run keep itself alive.
    const std::weak_ptr<Run> weak = run;
    Run *r = run.get();
    r->poll.setInterval(m_timings.scriptPollMs);
    QObject::connect(&r->poll, &QTimer::timeout, &r->poll, [r, weak, script, world = options.world] {
        if (r->result) {
            r->poll.stop();
            return;
        }
        r->page->runScript(script, world, [weak](std::optional<QString> value) {
            const auto run = weak.lock();
            if (!run || run->over || run->result || !value)
                return;
            // These values mean the page is not ready yet, or gave too much. Returning without a
            // result leaves the poll running, so the script is tried again at the next tick.
            if (value->isEmpty() || *value == QLatin1String("null") || *value == QLatin1String("undefined")
                || value->size() > kMaxScriptResult)
                return;
            run->result = std::move(value);
            run->finish();
        });
    });
    // Polling starts with the load, so the first script runs one interval later, 800 ms by
    // default. A further load restarts that interval.
    r->page->onLoaded = [r] { r->poll.start(); };
    r->page->load(QUrl(pageUrl));
    // Whether the wait ended by the event or by the limit makes no difference: on a timeout
    // r->result is simply still empty. The local shared pointer keeps the Run alive until it has
    // been returned.
    co_await r->done.wait(remainingMs(until));
    endRun(*r);
    releasePage();
    co_return r->result;
}

QCoro::Task<std::optional<QString>> WebViewExtractor::sniffMediaUrl(QString pageUrl, QDeadlineTimer notAfter)
{
    const QDeadlineTimer until(m_timings.sniffLimitMs);
    if (!m_browser || notAfter.hasExpired())
        co_return std::nullopt;
    auto taking = takePage(until, notAfter);
    if (!co_await std::move(taking))
        co_return std::nullopt;

    auto run = std::make_shared<Run>();
    run->page = openTakenPage({.autoplay = true, .reportRequests = true});
    Run *r = run.get();
    r->poll.setInterval(m_timings.playPollMs);
    // The script is repeated because players may be added to the page after it has loaded. Its
    // answer is ignored, as the address is expected from onRequest.
    QObject::connect(&r->poll, &QTimer::timeout, &r->poll, [r] {
        if (r->result)
            r->poll.stop();
        else
            r->page->runScript(kMuteAndPlay, ScriptWorld::isolated, [](std::optional<QString>) {});
    });
    r->page->onLoaded = [r] { r->poll.start(); };
    r->page->onRequest = [r](const QString &url) {
        // The first accepted address wins; once a result is stored, later requests are passed
        // over.
        if (r->result || r->over || !isWebAddress(url) || !isInstagramMediaUrl(url))
            return;
        r->result = url;
        r->finish();
    };
    r->page->load(QUrl(pageUrl));
    co_await r->done.wait(remainingMs(until));
    endRun(*r);
    releasePage();
    co_return r->result;
}

QCoro::Task<QStringList> WebViewExtractor::collectMediaUrls(QString pageUrl,
                                                            std::function<bool(const QString &)> filter, int limitMs,
                                                            CollectOptions options)
{
    const QDeadlineTimer until(limitMs);
    const std::shared_ptr<HiddenRunCancel> cancel = options.cancel;
    if (!m_browser || options.notAfter.hasExpired() || (cancel && cancel->isCancelled()))
        co_return {};
    if (options.seedCookie) {
        auto seeding = seedCookies(pageUrl, *options.seedCookie);
        co_await std::move(seeding);
    }
    auto taking = takePage(until, options.notAfter);
    if (!co_await std::move(taking))
        co_return {};
    // A cancel may have come during the seeding or the wait for a slot. The slot is already
    // counted by now, so it has to be released before leaving.
    if (cancel && cancel->isCancelled()) {
        releasePage();
        co_return {};
    }

    auto run = std::make_shared<Run>();
    run->page = openTakenPage({.autoplay = true, .reportRequests = true});
    Run *r = run.get();
    const QString script = options.script.value_or(kMuteAndPlay);
    r->poll.setInterval(m_timings.playPollMs);
    QObject::connect(&r->poll, &QTimer::timeout, &r->poll,
                     [r, script] { r->page->runScript(script, ScriptWorld::isolated, [](std::optional<QString>) {}); });
    // The first address starts this timer and later ones do not restart it. With 5000 ms, a first
    // address at 3 s ends the run at 8 s, even if another arrives at 7 s, unless the overall limit
    // comes first.
    r->settle.setSingleShot(true);
    r->settle.setInterval(options.settleMs < 0 ? m_timings.settleMs : options.settleMs);
    QObject::connect(&r->settle, &QTimer::timeout, &r->settle, [r] { r->finish(); });
    r->page->onLoaded = [r] { r->poll.start(); };
    r->page->onRequest = [r, filter](const QString &url) {
        // Testing done as well as over keeps the list from growing between finish and the moment
        // the coroutine resumes. The caller's filter runs only on addresses that passed the
        // cheaper tests before it.
        if (r->over || r->done.isSet() || r->found.size() >= kMaxMediaUrls || !isWebAddress(url) || !filter(url)
            || r->found.contains(url))
            return;
        r->found.append(url);
        if (r->found.size() == 1)
            r->settle.start();
    };
    if (cancel) {
        // Held weakly so that a cancel object the caller keeps does not prolong the life of the
        // Run or its page.
        const std::weak_ptr<Run> weak = run;
        cancel->m_onCancel = [weak] {
            if (const auto live = weak.lock())
                live->finish();
        };
    }
    r->page->load(QUrl(pageUrl));
    co_await r->done.wait(remainingMs(until));
    // Detached before the teardown, so a later cancel only sets the flag.
    if (cancel)
        cancel->m_onCancel = nullptr;
    endRun(*r);
    releasePage();
    co_return r->found;
}

QCoro::Task<> WebViewExtractor::seedCookies(QString pageUrl, QString storedCookie)
{
    const QUrl url(pageUrl);
    if (!m_browser || storedCookie.trimmed().isEmpty() || url.host().isEmpty())
        co_return;
    const QString site = CookieStore::siteKey(url.host());
    // Writing the same header again would overwrite values the pages have since changed, so only a
    // different header for the site goes further.
    if (m_seeded.value(site) == storedCookie)
        co_return;
    QList<BrowserCookie> cookies;
    for (const QString &piece : storedCookie.split(QLatin1Char(';'))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        // Skips pieces with no equals sign or nothing before it. Only the first sign splits, so
        // a=b=c gives the name a and the value b=c.
        if (eq <= 0)
            continue;
        const QString name = piece.left(eq).trimmed();
        const QString value = piece.mid(eq + 1).trimmed();
        if (name.isEmpty() || value.isEmpty())
            continue;
        // The leading dot makes each cookie valid for the site's subdomains too, whichever host
        // the page address names.
        cookies.append({.name = name,
                        .value = value,
                        .domain = QLatin1Char('.') + site,
                        .path = QStringLiteral("/"),
                        .secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0});
    }
    // Recorded before the write suspends, so another run with the same header does not write the
    // pairs a second time meanwhile.
    m_seeded.insert(site, storedCookie);
    if (cookies.isEmpty())
        co_return;
    try {
        auto writing = m_browser->writeCookies(url, std::move(cookies));
        co_await std::move(writing);
    } catch (const std::exception &) {
    }
}

// A failed read gives none just as an empty store does, so callers have one case to handle.
QCoro::Task<std::optional<QString>> WebViewExtractor::cookieHeaderFor(QString pageUrl)
{
    if (!m_browser)
        co_return std::nullopt;
    QList<QPair<QString, QString>> cookies;
    try {
        auto reading = m_browser->cookiesFor(QUrl(pageUrl));
        cookies = co_await std::move(reading);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (cookies.isEmpty())
        co_return std::nullopt;
    QStringList pairs;
    for (const auto &[name, value] : cookies)
        pairs << name + QLatin1Char('=') + value;
    co_return pairs.join(QStringLiteral("; "));
}

bool isInstagramMediaUrl(const QString &url)
{
    const QString lower = url.toLower();
    if (!lower.contains(QLatin1String(kFacebookCdn)) && !lower.contains(QLatin1String(kInstagramCdn)))
        return false;
    // Each of these marks is enough by itself, so an address with /o1/v/ passes even if the word
    // tested last does not occur in it.
    if (lower.contains(QLatin1String(".mp4")) || lower.contains(QLatin1String("bytestart"))
        || lower.contains(QLatin1String("/o1/v/")))
        return true;
    return lower.contains(QLatin1String("video"));
}

bool isTikTokMediaUrl(const QString &url)
{
    // Anchored at the end and matched against the lower-case path alone, so /a.JPG?x=.mp4 still
    // counts as a picture.
    static const QRegularExpression picture(QStringLiteral(R"re(\.(jpe?g|png|webp|gif|heic|bmp|ico)$)re"));
    const QUrl parsed(url);
    const QString host = parsed.host().toLower();
    bool known = false;
    for (const char *part : {"tiktok", "ibyteimg", "bytetcdn", "bytecdn"})
        known = known || host.contains(QLatin1String(part));
    if (!known)
        return false;
    const QString path = lowerPath(url, parsed);
    if (picture.match(path).hasMatch())
        return false;
    if (path.endsWith(QLatin1String(".mp4")) || path.contains(QLatin1String("/play/"))
        || path.contains(QLatin1String("/video/tos/")))
        return true;
    // This mark sits in the query, so the whole address is searched. Pictures were refused above,
    // so a .png path stays out even with it.
    return url.toLower().contains(QLatin1String("mime_type=video_mp4"));
}

bool isFacebookMediaUrl(const QString &url)
{
    static const QRegularExpression picture(QStringLiteral(R"re(\.(jpe?g|png|webp|gif|heic|bmp)$)re"));
    static const QRegularExpression pictureRendition(QStringLiteral(R"re(stp=dst-(jpg|webp|png))re"));
    const QString lower = url.toLower();
    if (!lower.contains(QLatin1String(kFacebookCdn)))
        return false;
    const QUrl parsed(url);
    const QString path = lowerPath(url, parsed);
    // The extension is looked for in the path, but the rendition mark is a query parameter and
    // needs the whole address. Both come before the media tests, so a picture on a host starting
    // with "video" is refused.
    if (picture.match(path).hasMatch() || pictureRendition.match(lower).hasMatch())
        return false;
    const bool parses = parsed.isValid() && !parsed.host().isEmpty();
    // The address must parse here, because lowerPath otherwise returns the whole address and a
    // mark in its query would pass for one in the path.
    const bool media = parses
        && (path.endsWith(QLatin1String(".mp4")) || path.contains(QLatin1String("/o1/v/"))
            || parsed.host().toLower().startsWith(QLatin1String("video")));
    if (!media)
        return false;
    // Sound-only tracks can look just like video up to this point. An address without a readable
    // tag is accepted; only a tag that mentions audio rules it out.
    const auto tag = facebookEfgTag(url);
    return !tag || !tag->contains(QLatin1String("audio"));
}

std::optional<QString> facebookEfgTag(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return std::nullopt;
    QString efg = QUrlQuery(parsed).queryItemValue(QStringLiteral("efg"), QUrl::FullyDecoded);
    if (efg.isEmpty())
        return std::nullopt;
    // The value may use the URL-safe Base64 alphabet and lack its padding, while the strict
    // decoder below expects the standard one. Ten characters, for example, get two equals signs to
    // reach twelve.
    efg.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (efg.size() % 4 != 0)
        efg += QLatin1Char('=');
    const auto decoded = QByteArray::fromBase64Encoding(efg.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    // Bytes that are not valid UTF-8 count as no tag, so garbled text is not searched for words.
    if (utf8.hasError())
        return std::nullopt;
    return text.toLower();
}

} // namespace kestro
