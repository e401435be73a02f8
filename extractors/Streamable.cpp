/*
 * Looks a video up in the Streamable API and offers its files as mp4 formats, tallest first. A bad
 * status or unreadable JSON becomes an empty record, which yields no formats and so ends in the
 * same failure as a record without usable files.
 */
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <algorithm>

namespace kestro {

QCoro::Task<MediaInfo> extractStreamable(ExtractionRun &run)
{
    // The path starts with a slash, so field 0 is empty and field 1 is the id: "/abc/x" gives
    // "abc".
    const QString id = QUrl(run.url()).path().section(QLatin1Char('/'), 1, 1);
    if (id.isEmpty())
        failWith("errUnsupportedUrl");
    auto reading = siteGet(
        run, QStringLiteral("https://%1/videos/%2").arg(QLatin1String(hosts::streamableApi), encodeUriComponent(id)),
        {{"User-Agent", UserAgent::DESKTOP}}, 15);
    const PageAnswer page = co_await std::move(reading);
    const JsonNode record = page.status == 200 ? JsonNode::parse(page.body).value_or(JsonNode()) : JsonNode();
    SocialResult result;
    for (const auto &[key, file] : record["files"].members()) {
        MediaFormat f = avFormat(QStringLiteral("streamable_") + key, QStringLiteral("mp4"));
        f.height = file["height"].int32();
        f.width = file["width"].int32();
        f.filesize = file["size"].integer();
        result.add(f, file["url"].text());
    }
    // A missing height counts as 0 and sorts last. Files of equal height keep the record's order.
    std::stable_sort(result.formats().begin(), result.formats().end(), [](const MediaFormat &a, const MediaFormat &b) {
        return a.height.value_or(0) > b.height.value_or(0);
    });
    if (result.isEmpty())
        failWith("errExtractionFailed");
    co_return result.build(
        id, QStringLiteral("streamable"), record["title"].text().value_or(QStringLiteral("Streamable Video")),
        {.thumbnail = record["thumbnail_url"].text(), .duration = {}, .uploader = {}, .viewCount = {}});
}

} // namespace kestro
