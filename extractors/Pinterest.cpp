/*
 * Finds the video of a Pinterest pin by searching the HTML of its page. The video address decides:
 * without one the extraction fails before title or thumbnail are looked for. Those two come from
 * script data or meta tags, with a fixed title as the last resort.
 */
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

QCoro::Task<MediaInfo> extractPinterest(ExtractionRun &run)
{
    const QString link = run.url();
    auto reading = siteGet(run, link, {{"User-Agent", UserAgent::DESKTOP}, {"Accept", "text/html"}}, 20);
    const PageAnswer page = co_await std::move(reading);
    const QString &html = page.body;

    // Ends at the first ".mp4" and cannot cross a quote or backslash, so a match stays within one
    // string. The host is escaped to make its dots match only dots.
    static const QRegularExpression video(QStringLiteral(R"re((https://[a-z0-9]+\.%1/videos/[^"\\]*?\.mp4))re")
                                              .arg(QRegularExpression::escape(QLatin1String(hosts::pinterestImages))));
    // Steps over escaped characters, so a quote inside the title does not end it.
    static const QRegularExpression jsonTitle(QStringLiteral(R"re("(?:grid_title|title)":"((?:[^"\\]|\\.)+)")re"));
    // The meta tags are matched with their attributes in either order, one pattern for each.
    static const QRegularExpression ogTitleFirst(QStringLiteral(R"re(<meta content="([^"]+)" property="og:title")re"));
    static const QRegularExpression ogTitle(QStringLiteral(R"re(<meta property="og:title" content="([^"]+)")re"));
    static const QRegularExpression ogImageFirst(QStringLiteral(R"re(<meta content="([^"]+)" property="og:image")re"));
    static const QRegularExpression ogImage(QStringLiteral(R"re(<meta property="og:image" content="([^"]+)")re"));
    static const QRegularExpression pin(QStringLiteral(R"re(/pin/(\d+))re"));

    std::optional<QString> address = SiteExtractor::firstMatch(html, video);
    if (address)
        address = unescapeJsonString(*address);
    SocialResult result;
    if (!result.add(avFormat(QStringLiteral("pin_video"), QStringLiteral("mp4")), address))
        failWith("errExtractionFailed", QStringLiteral(" (Pinterest)"));

    // The script title comes escaped and takes a different cleaning from the meta titles, which
    // are tried only when it gives none.
    auto title = cleanEscapedTitle(SiteExtractor::firstMatch(html, jsonTitle));
    if (!title)
        title = SiteExtractor::cleanTitle(SiteExtractor::firstMatch(html, ogTitleFirst));
    if (!title)
        title = SiteExtractor::cleanTitle(SiteExtractor::firstMatch(html, ogTitle));
    auto thumbnail = SiteExtractor::firstMatch(html, ogImageFirst);
    if (!thumbnail)
        thumbnail = SiteExtractor::firstMatch(html, ogImage);
    if (thumbnail)
        thumbnail = decodeHtmlEntities(*thumbnail);
    // "/pin/12345/" gives the id "12345"; a link without a pin number gets one from fallbackId().
    co_return result.build(SiteExtractor::firstMatch(link, pin).value_or(fallbackId(link)), QStringLiteral("pinterest"),
                           title.value_or(QStringLiteral("Pinterest Pin")),
                           {.thumbnail = thumbnail, .duration = {}, .uploader = {}, .viewCount = {}});
}

} // namespace kestro
