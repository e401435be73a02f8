/*
 * Reads a Reddit post through its JSON listing. A short link is first resolved to the post's
 * address, since the listing address is built from that. A post with a Reddit-hosted video gives
 * its fallback file as the best format plus smaller renditions whose addresses are derived from
 * it; any other post must link to an mp4 or gif file directly.
 */
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

namespace {

// The post's own listing: the address without its query and one trailing "/".
QString listingUrl(const QString &post)
{
    // "host/r/a/comments/x1/t/?s=1" becomes "host/r/a/comments/x1/t.json?raw_json=1". Blanks go
    // first, or they would hide the trailing slash.
    QString base = post.section(QLatin1Char('?'), 0, 0);
    while (!base.isEmpty() && base.back().isSpace())
        base.chop(1);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // raw_json=1 asks Reddit not to write "&" as an HTML entity, so the addresses are used without
    // decoding.
    return base + QStringLiteral(".json?raw_json=1");
}

} // namespace

QCoro::Task<MediaInfo> extractReddit(ExtractionRun &run)
{
    const QString link = run.url();
    QString post = link;
    if (link.contains(QLatin1String(hosts::redditShort))) {
        auto resolving = resolveShortLink(run, link, "AndroidApp/1.0");
        post = co_await std::move(resolving);
    }

    auto reading = siteGet(run, listingUrl(post), {{"User-Agent", "AndroidApp/1.0 (by Kestro)"}}, 20);
    const PageAnswer page = co_await std::move(reading);
    if (page.status != 200)
        failWith("errExtractionFailed");
    const auto listing = JsonNode::parse(page.body);
    // The answer is an array whose first listing holds the post. A missing step anywhere gives an
    // absent node, so the one test below covers the whole path and text that is not JSON.
    const JsonNode data = listing ? (*listing).at(0)["data"]["children"].at(0)["data"] : JsonNode();
    if (!data.isObject())
        failWith("errExtractionFailed");

    JsonNode video = data["secure_media"]["reddit_video"];
    if (!video.isObject())
        video = data["media"]["reddit_video"];

    SocialResult result;
    MediaInfo::SocialExtras extras;
    extras.thumbnail = httpUrlOrNull(data["thumbnail"].text());
    QString title;
    if (!video.isObject()) {
        QString url = data["url"].text().value_or(QString());
        // ".gifv" passes this test through its ".gif" and is then turned into ".mp4", so "x.gifv"
        // gets the extension mp4.
        if (!url.contains(QLatin1String(".mp4")) && !url.contains(QLatin1String(".gif")))
            failWith("errUnsupportedUrl");
        if (url.endsWith(QLatin1String(".gifv")))
            url.replace(QLatin1String(".gifv"), QLatin1String(".mp4"));
        // Takes what follows the last dot, up to a query: "clip.mp4?x=1" gives "mp4".
        const QString ext = url.section(QLatin1Char('.'), -1).section(QLatin1Char('?'), 0, 0);
        if (!result.add(avFormat(QStringLiteral("reddit_direct"), ext), url))
            failWith("errUnsupportedUrl");
        title = data["title"].text().value_or(QStringLiteral("Reddit Post"));
    } else {
        const auto fallback = video["fallback_url"].text();
        if (!fallback)
            failWith("errExtractionFailed");
        const auto sourceHeight = video["height"].int32();
        MediaFormat best = avFormat(QStringLiteral("reddit_best"), QStringLiteral("mp4"));
        best.height = sourceHeight;
        best.width = video["width"].int32();
        best.format_note = QStringLiteral("Best");
        if (!result.add(best, fallback))
            failWith("errExtractionFailed");
        // "host/abc/DASH_720.mp4" gives "host/abc", to which the other heights are attached.
        const QString base = fallback->section(QLatin1String("/DASH_"), 0, 0);
        // With a source height of 720, the 1080 and 720 steps are skipped and 480, 360 and 240 are
        // tried; 720 is already there as the best format. With no known height, all five are
        // tried.
        for (const int height : {1080, 720, 480, 360, 240}) {
            // Renditions above the source's height do not exist.
            if (sourceHeight && height >= *sourceHeight)
                continue;
            MediaFormat f = avFormat(QStringLiteral("reddit_%1").arg(height), QStringLiteral("mp4"));
            f.height = height;
            // A refused rendition is simply left out, as the best format has already been
            // accepted.
            result.add(f, QStringLiteral("%1/DASH_%2.mp4?source=fallback").arg(base).arg(height));
        }
        title = data["title"].text().value_or(QStringLiteral("Reddit Video"));
        extras.duration = video["duration"].int32();
        if (const auto author = data["author"].text(); author && !author->isEmpty())
            extras.uploader = QStringLiteral("u/") + *author;
    }
    const QString id = data["id"].text().value_or(fallbackId(link));
    co_return result.build(id, QStringLiteral("reddit"), title, extras);
}

} // namespace kestro
