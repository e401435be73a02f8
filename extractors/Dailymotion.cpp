/*
 * Builds the format list of a Dailymotion video from two requests that weigh differently. The
 * public API only supplies title, picture, duration, uploader and views, so its failure is logged
 * and tolerated. The player's metadata supplies the streams, and without a usable one the
 * extraction fails. Each listed quality gives at most one format, with a plain file preferred to a
 * playlist, and the "auto" entry is tried only when no listed quality gave one.
 */
#include "core/base/Log.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <QUrlQuery>

namespace kestro {

namespace {

QString home()
{
    return QStringLiteral("https://") + QLatin1String(hosts::dailymotionWww);
}

// A log line holds no line breaks and stays short whatever the server sent.
QString logSafe(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.left(200);
}

std::optional<QString> videoId(const QUrl &url)
{
    // On the short host the id is the first path segment: "/x8abc" splits into an empty part 0 and
    // "x8abc" as part 1.
    if (url.host().contains(QLatin1String(hosts::dailymotionShort))) {
        const QString first = url.path().section(QLatin1Char('/'), 1, 1);
        return first.isEmpty() ? std::nullopt : std::optional(first);
    }
    // The match ends at the first character outside a-z and 0-9, so "/video/x8abc_some-title"
    // gives "x8abc".
    static const QRegularExpression inPath(QStringLiteral("/video/([a-z0-9]+)"));
    if (auto id = SiteExtractor::firstMatch(url.path(), inPath))
        return id;
    // Player-style addresses carry the id in the query as "video=x8abc"; this is read only when
    // the path held none.
    const QString query = QUrlQuery(url).queryItemValue(QStringLiteral("video"), QUrl::FullyDecoded);
    return query.isEmpty() ? std::nullopt : std::optional(query);
}

// Every failure caught here ends in an empty node, never in an exception, so the caller can read
// the fields without a check and fall back one by one.
QCoro::Task<JsonNode> metadata(ExtractionRun &run, QString id)
{
    const QString url =
        QStringLiteral("https://%1/video/%2?fields=title,thumbnail_url,duration,owner.screenname,views_total")
            .arg(QLatin1String(hosts::dailymotionApi), id);
    try {
        auto reading = siteGet(run, url, {{"User-Agent", UserAgent::DESKTOP}}, 12);
        const PageAnswer answer = co_await std::move(reading);
        if (answer.status != 200) {
            logLine(logSafe(QStringLiteral("Dailymotion API %1: %2").arg(answer.status).arg(answer.body)));
            co_return JsonNode();
        }
        const auto meta = JsonNode::parse(answer.body);
        if (meta && meta->isObject())
            co_return *meta;
        logLine(QStringLiteral("Dailymotion API unreachable: not a JSON object"));
    } catch (const std::exception &e) {
        logLine(logSafe(QStringLiteral("Dailymotion API unreachable: ") + QString::fromUtf8(e.what())));
    }
    co_return JsonNode();
}

} // namespace

QCoro::Task<MediaInfo> extractDailymotion(ExtractionRun &run)
{
    const auto id = videoId(QUrl(run.url()));
    if (!id)
        failWith("errUnsupportedUrl");
    auto describing = metadata(run, *id);
    const JsonNode meta = co_await std::move(describing);

    const QString player =
        QStringLiteral("%1/player/metadata/video/%2?embedder=%3").arg(home(), *id, encodeUriComponent(home()));
    // Unlike the API call, this one is not wrapped in a try: a network failure here ends the
    // extraction.
    auto reading = siteGet(run, player,
                           {{"User-Agent", UserAgent::DESKTOP},
                            {"Referer", (home() + QLatin1Char('/')).toUtf8()},
                            {"Origin", home().toUtf8()}},
                           15);
    const PageAnswer answer = co_await std::move(reading);
    // A bad status or unreadable body becomes an empty node, which then has no qualities and ends
    // in errExtractionFailed below.
    const JsonNode config = answer.status == 200 ? JsonNode::parse(answer.body).value_or(JsonNode()) : JsonNode();
    const JsonNode qualities = config["qualities"];

    // The first entry that is a file; an HLS entry is the playlist of that quality.
    auto pick = [](const JsonNode &list) -> std::optional<QPair<QString, bool>> {
        std::optional<QPair<QString, bool>> playlist;
        for (const JsonNode &entry : list.elements()) {
            const auto url = entry["url"].text();
            if (!url)
                continue;
            // Either sign is enough, so a playlist whose entry has no type is still recognised by
            // its address.
            const bool hls =
                entry["type"].text() == QLatin1String("application/x-mpegURL") || url->contains(QLatin1String(".m3u8"));
            // A file ends the search even after a playlist was seen: for playlist A, file B, file
            // C the answer is B. With playlists alone, the first one is returned after the loop.
            if (!hls)
                return QPair<QString, bool>(*url, false);
            if (!playlist)
                playlist = QPair<QString, bool>(*url, true);
        }
        return playlist;
    };
    SocialResult result;
    // Formats are added from the highest quality down; a quality the player does not list is
    // skipped.
    for (const char *quality : {"1080", "720", "480", "380", "240", "144"}) {
        const auto chosen = pick(qualities[quality]);
        if (!chosen)
            continue;
        // The container follows the kind of address: a playlist is labelled ts, a single file mp4.
        MediaFormat f = avFormat(QStringLiteral("dm_") + QLatin1String(quality),
                                 chosen->second ? QStringLiteral("ts") : QStringLiteral("mp4"));
        f.height = QByteArray(quality).toInt();
        result.add(f, chosen->first);
    }
    // The "auto" playlist names no fixed height, so the format's height is left unset. It is the
    // last source of a stream: if the result is still empty after it, the extraction fails.
    if (result.isEmpty()) {
        MediaFormat f = avFormat(QStringLiteral("dm_auto"), QStringLiteral("ts"));
        f.format_note = QStringLiteral("Auto (HLS)");
        f.referer = home() + QLatin1Char('/');
        result.add(f, qualities["auto"].at(0)["url"].text());
    }
    if (result.isEmpty())
        failWith("errExtractionFailed");
    const auto views = meta["views_total"].integer();
    // The title comes from the API, else from the player's answer, else is a fixed text, so a
    // failed API call still gives a named result.
    co_return result.build(
        *id, QStringLiteral("dailymotion"),
        meta["title"].text().value_or(config["title"].text().value_or(QStringLiteral("Dailymotion Video"))),
        {.thumbnail = meta["thumbnail_url"].text(),
         .duration = meta["duration"].int32(),
         .uploader = meta["owner.screenname"].text(),
         .viewCount = views ? std::optional(SiteExtractor::formatViewCount(*views)) : std::nullopt});
}

} // namespace kestro
