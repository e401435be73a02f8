/*
 * Lists the sites that have their own extractor and gives those extractors their request helpers.
 * The constructor of SiteExtractor installs the table. siteGet lets transport errors through,
 * while sitePage turns them into an empty result; both take their limit from siteLimitMs. Of the
 * helpers, only sitePage adds the run's cookie.
 */
#include "extractors/Sites.h"

#include "extractors/ExtractorHttp.h"

#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"

namespace kestro {

const QList<SiteEntry> &siteExtractors()
{
    // A key that siteTable() does not use would not be reached through SiteExtractor::extract.
    static const QList<SiteEntry> table = {
        {"reddit", extractReddit},           {"twitter", extractTwitter},       {"twitch", extractTwitch},
        {"soundcloud", extractSoundCloud},   {"streamable", extractStreamable}, {"bilibili", extractBilibili},
        {"dailymotion", extractDailymotion}, {"telegram", extractTelegram},     {"snapchat", extractSnapchat},
        {"pinterest", extractPinterest},     {"imgur", extractImgur},           {"odysee", extractOdysee},
        {"facebook", extractFacebook},       {"instagram", extractInstagram},   {"threads", extractThreads},
        {"tiktok", extractTikTok},           {"vimeo", extractVimeo},
    };
    return table;
}

int siteLimitMs(const ExtractionRun &run, int seconds)
{
    // 20 seconds at a scale of 2 give 40000 ms. Seconds should not be negative: readAnswer() takes
    // a negative limit as none, fetchPage() as its default.
    return int(seconds * 1000 * run.config().siteTimeScale);
}

QCoro::Task<PageAnswer> siteGet(ExtractionRun &run, QString url, HeaderList headers, int seconds)
{
    auto reading = run.sites().readPage(std::move(url), std::move(headers), siteLimitMs(run, seconds));
    co_return co_await std::move(reading);
}

std::function<bool(const QUrl &)> cookieRule(const ExtractionRun &run)
{
    // The run is captured by value because the rule may be asked after the extractor and its run
    // are gone.
    return [run](const QUrl &target) { return run.cookieAllowed(target); };
}

QCoro::Task<std::optional<PageAnswer>> sitePage(const ExtractionRun &run, QString url, HeaderList headers, int seconds,
                                                bool withCookie)
{
    // The headers are built before url is moved away below. This checks the first address; the
    // rule passed along covers the request from there on.
    if (withCookie)
        headers = run.withSiteCookies(std::move(headers), QUrl(url));
    return run.sites().fetchPage(std::move(url), std::move(headers), siteLimitMs(run, seconds),
                                 withCookie ? cookieRule(run) : std::function<bool(const QUrl &)>());
}

QCoro::Task<QString> resolveShortLink(ExtractionRun &run, QString link, QByteArray userAgent)
{
    ExtractorHttp http(run.config().hostMap);
    ExtractorHttp::Request request;
    request.url = QUrl(link);
    // No site cookie is sent along the chain.
    request.headers = {{"User-Agent", std::move(userAgent)}};
    request.headTimeoutMs = siteLimitMs(run, 10);
    auto resolving = http.resolveRedirects(std::move(request));
    co_return (co_await std::move(resolving)).url.toString();
}

void failWith(const char *key, const QString &suffix)
{
    // SiteExtractor::extract rethrows an AppError unchanged, so this text reaches its caller as
    // written.
    throw AppError(kestro::uiText(key) + suffix);
}

} // namespace kestro
