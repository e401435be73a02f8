/*
 * Takes a web address to a MediaInfo by picking the extractor of its platform key. extract() wraps
 * one call's address, cookie, browser and deadline in an ExtractionRun, dispatch() hands that run
 * to the installed extractor or falls back to Open Graph tags, and other standard exceptions come
 * out as an AppError. Page reads pass from fetchPage through readPage to readAnswer, which shares
 * one time limit between the answer's head and body and then decodes the text. A run only points
 * to its SiteExtractor, which therefore has to outlive it.
 */
#include "extractors/SiteExtractor.h"

#include "core/base/AppError.h"
#include "core/engine/HttpClient.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cctype>
#include <cmath>

namespace kestro {

// m_host is worked out from m_url because the parameter has been moved away by then. Members are
// initialised in declaration order, so m_url has to stay declared before m_host.
ExtractionRun::ExtractionRun(SiteExtractor &sites, QString url, std::optional<QString> cookie,
                             WebViewExtractor *webView, QDeadlineTimer deadline)
    : m_sites(&sites), m_url(std::move(url)), m_host(QUrl(m_url).host().toLower()), m_webView(webView),
      m_deadline(deadline)
{
    // An empty cookie counts as none, so a set m_cookie holds some text.
    if (cookie && !cookie->isEmpty())
        m_cookie = std::move(cookie);
    // webView() dereferences m_webView unchecked, so it must not stay null. The shared_ptr also
    // keeps this object alive in copies of the run, whose m_webView points to the same one.
    if (!m_webView) {
        m_noBrowser = std::make_shared<WebViewExtractor>();
        m_webView = m_noBrowser.get();
    }
}

std::optional<QString> ExtractionRun::cookieFor(const QUrl &target) const
{
    return m_cookie && cookieAllowed(target) ? m_cookie : std::nullopt;
}

const ExtractorConfig &ExtractionRun::config() const
{
    return m_sites->config();
}

bool ExtractionRun::cookieAllowed(const QUrl &target) const
{
    // The scheme tested is the target's, not the run's: a run started from an http address may
    // still send its cookie to https hosts of the site. A run address without a host allows no
    // target.
    return target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !m_host.isEmpty()
        && isSameSite(m_host, target.host());
}

HeaderList ExtractionRun::withSiteCookies(HeaderList headers, const QUrl &target) const
{
    if (!m_cookie || !cookieAllowed(target))
        return headers;
    // The cookie joins an existing Cookie header, whatever the case of its name, instead of adding
    // a second one: "a=1" with a stored "b=2" becomes "a=1; b=2".
    for (auto &[name, value] : headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        value = value.isEmpty() ? m_cookie->toUtf8() : value + "; " + m_cookie->toUtf8();
        return headers;
    }
    headers.append({QByteArray("Cookie"), m_cookie->toUtf8()});
    return headers;
}

SiteExtractor::SiteExtractor(const ExtractorConfig &config) : m_config(config)
{
    // These go in first, so a later setExtractor() with the same key replaces the built-in one.
    for (const SiteEntry &entry : siteExtractors())
        setExtractor(QString::fromLatin1(entry.key), entry.extract);
}

void SiteExtractor::setExtractor(const QString &key, Extractor extractor)
{
    // An empty function uninstalls the key, after which dispatch() reads its addresses with
    // extractOpenGraph().
    if (extractor)
        m_extractors.insert(key, std::move(extractor));
    else
        m_extractors.remove(key);
}

QCoro::Task<MediaInfo> SiteExtractor::extract(QString url, std::optional<QString> cookie, QDeadlineTimer deadline)
{
    const auto key = platformForUrl(url);
    if (!key)
        throw AppError(kestro::uiText("errUnsupportedUrl"));
    // The run lives in this coroutine's frame and extractors get it by reference, so it lasts
    // until the awaited dispatch ends. Work that goes on longer needs its own copy, such as the
    // one cookieRule() makes.
    ExtractionRun run(*this, url, std::move(cookie), &m_webView, deadline);
    std::optional<QString> failure;
    try {
        auto running = dispatch(run, *key);
        co_return co_await std::move(running);
    } catch (const AppError &) {
        // Wrapped like the failures below, these would get the general errExtractionFailed prefix
        // on top of their own text.
        throw;
    } catch (const std::exception &e) {
        failure = userMessage(e);
    }
    throw AppError(kestro::uiText("errExtractionFailed") + QStringLiteral(": ") + *failure);
}

QCoro::Task<MediaInfo> SiteExtractor::dispatch(ExtractionRun &run, QString key)
{
    if (const auto it = m_extractors.constFind(key); it != m_extractors.constEnd()) {
        // The function is copied out of the map because it must last through the await:
        // setExtractor() may change the map meanwhile, and a lambda coroutine reads its captures
        // from the function object.
        const Extractor extractor = *it;
        auto running = extractor(run);
        co_return co_await std::move(running);
    }
    // Of the keys in siteTable(), "og" and "rumble" have no entry in siteExtractors() and land
    // here.
    auto running = extractOpenGraph(run.url(), key);
    co_return co_await std::move(running);
}

QCoro::Task<PageAnswer> SiteExtractor::readPage(QString url, HeaderList headers, int timeoutMs,
                                                std::function<bool(const QUrl &)> cookieAllowed)
{
    ExtractorHttp::Request request;
    request.url = QUrl(url);
    request.headers = std::move(headers);
    request.headTimeoutMs = timeoutMs;
    request.cookieAllowed = std::move(cookieAllowed);
    auto reading = readAnswer(std::move(request));
    co_return co_await std::move(reading);
}

QCoro::Task<PageAnswer> SiteExtractor::readAnswer(ExtractorHttp::Request request)
{
    const qint64 cap = m_config.pageCap;
    // The clock starts before sending, so the body gets only what the head left over: of 20000 ms
    // with 5000 spent on the head, about 15000 remain. A negative limit means none and is passed
    // on as -1. The limit has to be read before the request is moved away.
    const QDeadlineTimer deadline =
        request.headTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(request.headTimeoutMs);
    ExtractorHttp http(m_config.hostMap);
    auto sending = http.send(std::move(request));
    HttpAnswer answer = co_await std::move(sending);
    auto reading = ExtractorHttp::readBody(answer, cap, deadline.isForever() ? -1 : int(deadline.remainingTime()));
    const QByteArray body = co_await std::move(reading);
    PageAnswer page;
    // The status is handed on unjudged, so a caller that cares about error pages must look at it.
    page.status = answer.status;
    page.url = answer.url;
    page.headers = answer.headers;
    page.body = decodePage(body, answer.header(QStringLiteral("content-type")));
    co_return page;
}

QCoro::Task<std::optional<PageAnswer>> SiteExtractor::fetchPage(QString url, HeaderList headers, int timeoutMs,
                                                                std::function<bool(const QUrl &)> cookieAllowed)
{
    // A negative value asks for the configured default here; passed on as it is, readAnswer()
    // would take it as no limit.
    if (timeoutMs < 0)
        timeoutMs = m_config.pageMs;
    try {
        auto reading = readPage(std::move(url), std::move(headers), timeoutMs, std::move(cookieAllowed));
        // The await has to stay inside the try. The task hands over its exception when awaited, so
        // returning the task itself would let the error past the handler.
        co_return co_await std::move(reading);
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

namespace {

// The charset of the first <meta> tag that names one. Each tag is searched
// up to its ">" and the scan goes on after it, so every byte is looked at a
// bounded number of times whatever the head holds.
std::optional<QString> metaCharset(const QByteArray &head)
{
    // The pattern needs no case option because it runs on the lower-cased copy, which also makes
    // the returned name lower case.
    static const QRegularExpression charsetIn(QStringLiteral(R"re(charset\s*=\s*["']?([A-Za-z0-9_.:-]+))re"));
    const QByteArray lower = head.toLower();
    qsizetype from = 0;
    while (true) {
        const qsizetype start = lower.indexOf("<meta", from);
        if (start < 0)
            return std::nullopt;
        const qsizetype after = start + 5;
        // A longer tag name such as "metadata" is not a meta tag, so the scan moves on behind the
        // matched letters.
        if (after < lower.size() && (std::isalnum(uchar(lower[after])) || lower[after] == '_' || lower[after] == '-')) {
            from = after;
            continue;
        }
        // An unclosed tag runs to the end of the head. The next search then starts at the end,
        // finds nothing and ends the loop.
        qsizetype end = lower.indexOf('>', after);
        if (end < 0)
            end = lower.size();
        // A "<meta" inside this tag ends at the same ">": its text is a part of this one.
        if (auto hit = SiteExtractor::firstMatch(QString::fromLatin1(lower.mid(after, end - after)), charsetIn))
            return hit;
        from = end;
    }
}

} // namespace

QString SiteExtractor::decodePage(const QByteArray &body, const std::optional<QString> &contentType)
{
    static const QRegularExpression headerCharset(QStringLiteral(R"re(charset\s*=\s*["']?([A-Za-z0-9_.:-]+))re"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString charset;
    if (contentType) {
        if (const auto m = headerCharset.match(*contentType); m.hasMatch())
            charset = m.captured(1);
    }
    // JSON is not searched for a meta tag, since one inside a string value would be data and not a
    // declaration. Parameters are cut off first: "application/json; charset=x" compares as
    // "application/json".
    const bool isJson = contentType
        && contentType->section(QLatin1Char(';'), 0, 0).trimmed().toLower() == QLatin1String("application/json");
    if (charset.isEmpty() && !isJson) {
        // The declaration sits near the top of a page.
        charset = metaCharset(body.left(64 * 1024)).value_or(QString());
    }
    // An unknown charset name gives an invalid decoder and falls back to UTF-8. When that name
    // came from the header, the meta tag is not consulted, as that step runs only for an empty
    // name.
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(body);
}

QCoro::Task<MediaInfo> SiteExtractor::extractOpenGraph(QString link, QString key)
{
    const HeaderList headers = {{"User-Agent", UserAgent::CRAWLER_SHORT}, {"Accept", "text/html"}};
    auto reading = readPage(link, headers, m_config.openGraphMs);
    const PageAnswer page = co_await std::move(reading);
    const QString &html = page.body;
    // Attribute values: entities decoded; a video address only counts when it is a web address.
    auto first = [&html](std::initializer_list<const char *> patterns, bool web) -> std::optional<QString> {
        for (const char *p : patterns) {
            auto hit = firstMatch(html, QString::fromLatin1(p));
            if (hit)
                hit = decodeHtmlEntities(*hit);
            // A hit that is no web address does not end the search; the next pattern gets its
            // turn.
            if (hit && (!web || webUrl(hit)))
                return hit;
        }
        return std::nullopt;
    };
    // Order is preference, the secure address first. Each pattern expects property directly before
    // content, both in double quotes.
    const auto video = first({R"re(<meta property="og:video:secure_url" content="([^"]+)")re",
                              R"re(<meta property="og:video:url" content="([^"]+)")re",
                              R"re(<meta property="og:video" content="([^"]+)")re"},
                             true);
    const auto title =
        first({R"re(<meta property="og:title" content="([^"]+)")re", R"re(<title>([^<]+)</title>)re"}, false);
    const auto thumbnail = first({R"re(<meta property="og:image:secure_url" content="([^"]+)")re",
                                  R"re(<meta property="og:image" content="([^"]+)")re"},
                                 true);
    // Only the video is required: the title has a fixed fallback and the thumbnail may be missing.
    if (!video)
        throw AppError(kestro::uiText("errExtractionFailed"));

    // The ending is looked for anywhere in the address, so "clip.webm?t=1" still gives webm. The
    // first hit wins, and an address with none of them counts as mp4.
    const QString ext = video->contains(QLatin1String(".mp4")) ? QStringLiteral("mp4")
        : video->contains(QLatin1String(".webm"))              ? QStringLiteral("webm")
        : video->contains(QLatin1String(".m3u8"))              ? QStringLiteral("m3u8")
                                                               : QStringLiteral("mp4");
    SocialResult result;
    result.add(avFormat(key + QStringLiteral("_video"), ext), video);
    co_return result.build(
        fallbackId(link), key, title.value_or(QStringLiteral("Video")),
        MediaInfo::SocialExtras{.thumbnail = thumbnail, .duration = {}, .uploader = {}, .viewCount = {}});
}

std::optional<QString> SiteExtractor::firstMatch(const QString &text, const QString &pattern)
{
    return firstMatch(text, QRegularExpression(pattern));
}

std::optional<QString> SiteExtractor::firstMatch(const QString &text, const QRegularExpression &pattern)
{
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // A group 1 that took no part in the match gives an empty string, not none.
    return m.captured(1);
}

std::optional<QString> SiteExtractor::cleanTitle(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression invisible(QStringLiteral("[\u200B-\u200F\u202A-\u202E\u2066-\u2069]"));
    // This matches a backslash followed by a letter, two characters of text, not a real line
    // break.
    static const QRegularExpression escapedBreak(QStringLiteral(R"re(\\[nrt])re"));
    static const QRegularExpression spaces(QStringLiteral(R"re(\s+)re"));
    // Turns "1,234 likes, 56 comments - someone on May 1: Hello" into "Hello".
    static const QRegularExpression likesLead(
        QStringLiteral(R"re(^[\d.,]+[KM]?\s+likes?,\s*[\d.,]+[KM]?\s+comments?\s*-\s*[^:]+:\s*)re"),
        QRegularExpression::CaseInsensitiveOption);
    // Turns "1.2M views · 3K reactions | Title" into "Title". A closing separator is required, so
    // a title like "5 comments that matter" stays whole.
    static const QRegularExpression counterLead(
        QStringLiteral(
            R"re(^[\d.,]+\s*[KMB]?\s*(?:views?|reactions?|comments?|shares?|likes?))re"
            R"re((?:\s*[·•,]\s*[\d.,]+\s*[KMB]?\s*(?:views?|reactions?|comments?|shares?|likes?))*\s*[·•|]\s*)re"),
        QRegularExpression::CaseInsensitiveOption);
    // The order matters: entities are decoded first so that later steps see the real characters,
    // and escaped breaks become spaces before runs of spaces are merged.
    QString t = decodeHtmlEntities(*text);
    t.remove(invisible);
    t.replace(escapedBreak, QStringLiteral(" "));
    t.replace(spaces, QStringLiteral(" "));
    if (const auto m = likesLead.match(t); m.hasMatch())
        t.remove(0, m.capturedLength());
    // This works on what the previous step left, so a title may lose both kinds of lead.
    if (const auto m = counterLead.match(t); m.hasMatch())
        t.remove(0, m.capturedLength());
    t = t.trimmed();
    // A text made only of counters and marks ends up as none, which lets callers use their own
    // fallback.
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

QString SiteExtractor::formatViewCount(qint64 count)
{
    const QString suffix = kestro::uiText("viewsSuffix");
    // One decimal is kept: 1500000 gives "1.5M".
    if (count >= 1'000'000)
        return QString::number(double(count) / 1'000'000.0, 'f', 1) + QStringLiteral("M ") + suffix;
    if (count < 1000)
        return QString::number(count) + QLatin1Char(' ') + suffix;
    // Counts from 1000 up to below a million arrive here and are rounded to whole thousands: 1499
    // gives "1K", 1500 gives "2K".
    return QString::number(std::llround(double(count) / 1000.0)) + QStringLiteral("K ") + suffix;
}

} // namespace kestro
