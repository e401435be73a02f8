/*
 * Gets a TikTok video by two routes that run side by side: the item record embedded in the page,
 * and a hidden web view that collects media addresses. Addresses from the record are probed first,
 * and a hit cancels the hidden run. Otherwise the record's addresses and the collected ones are
 * probed in turn with the web view's cookies, and the first that serves media is kept. A short
 * link is fetched before all this, since only the address it leads to can be opened in the web
 * view.
 */
#include "core/texts/Localisation.h"
#include "extractors/JsonReader.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"
#include "extractors/WebViewExtractor.h"

namespace kestro {

namespace {

constexpr const char *kMain = "tiktok.com";
constexpr const char *kShortVm = "vm.tiktok.com";
constexpr const char *kShortVt = "vt.tiktok.com";

// Sent as the Referer of page requests and probes, and stored in the format for its download.
QString home()
{
    return QStringLiteral("https://www.") + QLatin1String(kMain) + QLatin1Char('/');
}

bool isTikTokHost(const QUrl &url)
{
    const QString host = url.host().toLower();
    return host == QLatin1String(kMain) || host.endsWith(QLatin1Char('.') + QLatin1String(kMain));
}

// The item record in the page's rehydration data, else in its Next.js data.
JsonNode itemRecord(const QString &page)
{
    static const QRegularExpression universal(
        QStringLiteral(R"re(<script id="__UNIVERSAL_DATA_FOR_REHYDRATION__"[^>]*>([\s\S]*?)</script>)re"));
    static const QRegularExpression next(
        QStringLiteral(R"re(<script id="__NEXT_DATA__" type="application/json">([\s\S]*?)</script>)re"));
    // A block that is absent, is not JSON or lacks the item object falls through to the next
    // source rather than ending the search.
    if (const auto block = SiteExtractor::firstMatch(page, universal)) {
        if (const auto json = JsonNode::parse(*block)) {
            const JsonNode item = (*json)["__DEFAULT_SCOPE__"]["webapp.video-detail"]["itemInfo"]["itemStruct"];
            if (item.isObject())
                return item;
        }
    }
    if (const auto block = SiteExtractor::firstMatch(page, next)) {
        if (const auto json = JsonNode::parse(*block)) {
            const JsonNode item = (*json)["props"]["pageProps"]["itemInfo"]["itemStruct"];
            if (item.isObject())
                return item;
        }
    }
    // With an empty node the title and id fall back to defaults, so a video found by the web view
    // alone can still be built.
    return {};
}

// Whether the address serves media, from the head of a ranged answer (the body is never read).
QCoro::Task<bool> probeTikTokMedia(const ExtractionRun &run, std::optional<QString> url, std::optional<QString> cookie)
{
    // A missing address is answered without a request, so the caller can probe both record fields
    // without testing them first.
    if (!url || url->isEmpty())
        co_return false;
    ExtractorHttp http(run.config().hostMap);
    ExtractorHttp::Request request;
    request.url = QUrl(*url);
    request.headers = {{"User-Agent", UserAgent::ANDROID}, {"Referer", home().toUtf8()}, {"Range", "bytes=0-1023"}};
    if (cookie && !cookie->isEmpty())
        request.headers.append({"Cookie", cookie->toUtf8()});
    request.headTimeoutMs = siteLimitMs(run, 8);
    // A network error or timeout counts as "no media", so one dead candidate does not end the
    // extraction.
    try {
        auto probing = http.probe(std::move(request));
        const HttpAnswer answer = co_await std::move(probing);
        if (answer.status >= 400)
            co_return false;
        const QString type = answer.header(QStringLiteral("content-type")).value_or(QString()).toLower();
        // Judged by exclusion: "video/mp4" passes and so does a missing type, while an HTML or
        // JSON page sent with status 200 is turned down.
        co_return !(type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("text/"))
                    || type.contains(QLatin1String("json")));
    } catch (const std::exception &) {
    }
    co_return false;
}

} // namespace

QCoro::Task<MediaInfo> extractTikTok(ExtractionRun &run)
{
    const QString link = run.url();
    // Short forms carry no video number, so they skip the path check below.
    const bool isShort = link.contains(QLatin1String(kShortVm)) || link.contains(QLatin1String(kShortVt))
        || link.contains(QLatin1String(kMain) + QStringLiteral("/t/"));
    static const QRegularExpression videoPath(QStringLiteral(R"re(tiktok\.com/.+/(video|photo)/\d+)re"));
    if (!isShort && !videoPath.match(link).hasMatch())
        failWith("errUnsupportedUrl", QStringLiteral(" (TikTok)"));

    const HeaderList headers = {{"User-Agent", UserAgent::DESKTOP},
                                {"Referer", home().toUtf8()},
                                {"Accept-Language", "en-US,en;q=0.9"},
                                {"Accept", "text/html,application/xhtml+xml"}};
    // For a short link this is replaced by the address that answered; the host check, the hidden
    // run and the cookie lookup all use that one.
    QUrl pageUrl(link);
    QString body;
    if (isShort) {
        try {
            auto reading = siteGet(run, link, headers, 25);
            const PageAnswer page = co_await std::move(reading);
            pageUrl = page.url;
            body = page.body;
        } catch (const std::exception &) {
            failWith("errExtractionFailed", QStringLiteral(" (TikTok)"));
        }
    }

    // The hidden run starts now and goes on beside the page; it opens only a TikTok page.
    auto cancel = std::make_shared<HiddenRunCancel>();
    // Stays empty when the page is not on a TikTok host, which leaves the record's addresses as
    // the only route.
    std::optional<QCoro::Task<QStringList>> collecting;
    if (isTikTokHost(pageUrl))
        collecting.emplace(run.webView().collectMediaUrls(pageUrl.toString(), isTikTokMediaUrl, siteLimitMs(run, 35),
                                                          {.script = {},
                                                           .settleMs = siteLimitMs(run, 4),
                                                           .seedCookie = {},
                                                           .notAfter = run.deadline(),
                                                           .cancel = cancel}));
    // A short link already has its body. For a full link a failed fetch is not fatal here: the
    // body stays empty and the hidden run may still deliver.
    if (!isShort) {
        auto fetching = sitePage(run, pageUrl.toString(), headers, 25, false);
        if (const auto page = co_await std::move(fetching))
            body = page->body;
    }

    const JsonNode item = body.isEmpty() ? JsonNode() : itemRecord(body);
    const JsonNode video = item["video"];
    const auto downloadAddr = video["downloadAddr"].text();
    const auto playAddr = video["playAddr"].text();
    // Both probes are started before either is awaited, so they overlap and the wait is that of
    // the slower one, not the sum.
    auto probeDownload = probeTikTokMedia(run, downloadAddr, std::nullopt);
    auto probePlay = probeTikTokMedia(run, playAddr, std::nullopt);
    const bool downloadPlays = co_await std::move(probeDownload);
    const bool playPlays = co_await std::move(probePlay);

    SocialResult result;
    // One format serves as the template for each attempt; the id is filled in by whichever address
    // is tried.
    MediaFormat format = avFormat(QString(), QStringLiteral("mp4"));
    format.height = video["height"].int32();
    format.width = video["width"].int32();
    format.referer = home();
    // The download address is preferred even when both play.
    if (downloadPlays) {
        format.format_id = QStringLiteral("tt_dl");
        format.format_note = kestro::uiText("tiktokNoWatermark");
        result.add(format, downloadAddr);
    } else if (playPlays) {
        format.format_id = QStringLiteral("tt_play");
        result.add(format, playAddr);
    }
    if (!result.isEmpty()) {
        // The first layer answered: the page is no longer needed.
        cancel->cancel();
    } else if (collecting) {
        const QStringList seen = co_await std::move(*collecting);
        // Read after the hidden run has ended, so that cookies set while the page loaded are
        // included.
        auto reading = run.webView().cookieHeaderFor(pageUrl.toString());
        const std::optional<QString> cookie = co_await std::move(reading);
        QList<QPair<QString, QString>> candidates;
        // The record's addresses get a second chance because the first probes sent no cookie, and
        // they go ahead of the collected ones.
        if (downloadAddr && !downloadAddr->isEmpty())
            candidates.append({QStringLiteral("tt_dl"), *downloadAddr});
        if (playAddr && !playAddr->isEmpty())
            candidates.append({QStringLiteral("tt_play"), *playAddr});
        for (const QString &url : seen)
            candidates.append({QStringLiteral("tt_webview"), url});
        // Probed one at a time, stopping at the first that both serves media and is accepted as a
        // web address.
        for (const auto &[id, url] : candidates) {
            auto probing = probeTikTokMedia(run, url, cookie);
            if (!co_await std::move(probing))
                continue;
            format.format_id = id;
            // The cookie travels with the format, as the probe succeeded with it and the download
            // may need the same one.
            format.cookie = cookie;
            if (result.add(format, url))
                break;
        }
    }
    if (result.isEmpty())
        failWith("errExtractionFailed", QStringLiteral(" (TikTok)"));

    const JsonNode author = item["author"];
    // Kept optional so that a missing count stays unset instead of showing as 0 views.
    const auto plays = item["stats"]["playCount"].integer();
    co_return result.build(
        item["id"].text().value_or(fallbackId(link)), QStringLiteral("tiktok"),
        item["desc"].text().value_or(QStringLiteral("TikTok Video")),
        {.thumbnail = video["cover"].text(),
         .duration = video["duration"].int32(),
         .uploader = author["nickname"].text() ? author["nickname"].text() : author["uniqueId"].text(),
         .viewCount = plays ? std::optional(SiteExtractor::formatViewCount(*plays)) : std::nullopt});
}

} // namespace kestro
