/*
 * Builds a MediaInfo for a Vimeo link from two sources of unequal weight. The metadata is
 * optional: when it fails, an empty node stands in and the player configuration fills what it can.
 * The configuration is required, because the file addresses come only from it, and it is sought in
 * up to three places in turn. Progressive MP4 files are preferred; an HLS playlist is looked up
 * only when they gave no format.
 */
#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "extractors/JsonReader.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <algorithm>

namespace kestro {

namespace {

constexpr const char *kMain = "vimeo.com";
constexpr const char *kPlayer = "player.vimeo.com";

QString mainHome()
{
    return QStringLiteral("https://") + QLatin1String(kMain) + QLatin1Char('/');
}

QString playerPage(const QString &id)
{
    return QStringLiteral("https://%1/video/%2").arg(QLatin1String(kPlayer), id);
}

// Walks the path from its end, so the last segment made only of digits wins: /channels/12/345
// gives 345, and /345/abc gives 345 as well. The query plays no part, since only the path is
// split.
std::optional<QString> videoId(const QString &link)
{
    static const QRegularExpression digits(QStringLiteral(R"re(^\d+$)re"));
    const QStringList segments = QUrl(link).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto it = segments.crbegin(); it != segments.crend(); ++it) {
        if (digits.match(*it).hasMatch())
            return *it;
    }
    return std::nullopt;
}

// Does not let a std::exception out: a failed request, another status or an unexpected shape all
// end in an empty node, and the extraction goes on without these details. The id is taken by value
// so that the coroutine owns it across its suspension.
QCoro::Task<JsonNode> metadata(ExtractionRun &run, QString id)
{
    try {
        auto reading = siteGet(run, QStringLiteral("https://%1/api/v2/video/%2.json").arg(QLatin1String(kMain), id),
                               {{"User-Agent", UserAgent::DESKTOP}}, 12);
        const PageAnswer answer = co_await std::move(reading);
        if (answer.status == 200) {
            // The endpoint answers with a list, and its first element describes the video.
            if (const auto list = JsonNode::parse(answer.body); list && list->at(0).isObject())
                co_return list->at(0);
        }
    } catch (const std::exception &) {
    }
    co_return JsonNode();
}

// Valid JSON can also be a list or a bare number. Mapping those to none lets playerConfig test a
// single condition for each source.
std::optional<JsonNode> asObject(const std::optional<JsonNode> &node)
{
    return node && node->isObject() ? node : std::nullopt;
}

// The player configuration: from the player page, the configuration
// endpoint, or the page's variable read in the hidden browser.
QCoro::Task<std::optional<JsonNode>> playerConfig(ExtractionRun &run, QString id)
{
    const HeaderList headers = {{"User-Agent", UserAgent::DESKTOP}, {"Referer", mainHome().toUtf8()}};
    try {
        auto reading = siteGet(run, playerPage(id), headers, 15);
        const PageAnswer page = co_await std::move(reading);
        // The lazy group can end only at a brace followed by the closing script tag, so inner
        // braces do not cut it short: from {"a":{"b":1}}</script> it takes {"a":{"b":1}}. The dot
        // must match line breaks too, as the object may span lines.
        static const QRegularExpression assignment(
            QStringLiteral(R"re(window\.playerConfig\s*=\s*(\{.*?\})\s*</script>)re"),
            QRegularExpression::DotMatchesEverythingOption);
        if (page.status == 200) {
            if (auto config =
                    asObject(JsonNode::parse(SiteExtractor::firstMatch(page.body, assignment).value_or(QString()))))
                co_return config;
        }
    } catch (const std::exception &) {
    }

    // This request stands outside the try block above, so an exception from it reaches the caller.
    // A 200 settles the matter either way, with the configuration or a permanent error; only
    // another status goes on to the hidden browser.
    auto reading = siteGet(run, playerPage(id) + QStringLiteral("/config"), headers, 15);
    const PageAnswer answer = co_await std::move(reading);
    if (answer.status == 200) {
        if (auto config = asObject(JsonNode::parse(answer.body)))
            co_return config;
        throw Error("the player configuration is not a JSON object", ErrorKind::permanent);
    }

    // The page's own variable: read in the page's world, so its answer is untrusted text.
    auto running = run.webView().runScript(
        playerPage(id), QStringLiteral("JSON.stringify(window.playerConfig)"),
        {.seedCookie = {}, .allowAutoplay = false, .world = ScriptWorld::page, .notAfter = run.deadline()});
    // While the page has not set the variable, JSON.stringify yields undefined, which runScript
    // skips and polls again. Text that does arrive must still parse to an object.
    const auto text = co_await std::move(running);
    co_return text ? asObject(JsonNode::parse(*text)) : std::nullopt;
}

} // namespace

QCoro::Task<MediaInfo> extractVimeo(ExtractionRun &run)
{
    const auto id = videoId(run.url());
    if (!id)
        failWith("errUnsupportedUrl");
    auto describing = metadata(run, *id);
    const JsonNode meta = co_await std::move(describing);
    auto configuring = playerConfig(run, *id);
    const auto config = co_await std::move(configuring);
    if (!config)
        failWith("errExtractionFailed", QStringLiteral(" (Vimeo) — ") + kestro::uiText("vimeoProtected"));

    const JsonNode files = (*config)["request"]["files"];
    QList<JsonNode> progressive = files["progressive"].elements();
    // Tallest first; a file without a height counts as 0 and goes last, and equal heights keep the
    // order of the configuration.
    std::stable_sort(progressive.begin(), progressive.end(), [](const JsonNode &a, const JsonNode &b) {
        return a["height"].int32().value_or(0) > b["height"].int32().value_or(0);
    });
    SocialResult result;
    for (const JsonNode &file : progressive) {
        const auto url = file["url"].text();
        if (!url)
            continue;
        MediaFormat f = avFormat(QStringLiteral("vimeo_") + file["quality"].textOrInteger().value_or(QString()),
                                 QStringLiteral("mp4"));
        f.height = file["height"].int32();
        f.width = file["width"].int32();
        f.fps = file["fps"].number();
        result.add(f, url);
    }
    if (result.isEmpty()) {
        const JsonNode cdns = files["hls"]["cdns"];
        // One CDN is asked for by name, and if it has no address the first one listed serves
        // instead. The size check is needed because first() must not be called on an empty list.
        auto playlist = cdns["akfire_interconnect_quic"]["url"].text();
        if (!playlist && cdns.size() > 0)
            playlist = cdns.members().first().second["url"].text();
        MediaFormat f = avFormat(QStringLiteral("vimeo_hls"), QStringLiteral("ts"));
        f.format_note = QStringLiteral("Auto (HLS)");
        f.referer = QStringLiteral("https://") + QLatin1String(kPlayer) + QLatin1Char('/');
        result.add(f, playlist);
    }
    if (result.isEmpty())
        failWith("errExtractionFailed");

    const JsonNode video = (*config)["video"];
    const auto plays = meta["stats_number_of_plays"].integer();
    // Title, thumbnail and uploader come from the metadata when it has them and from the
    // configuration otherwise. Duration and view count have no second source here, so they stay
    // unset when the metadata failed.
    co_return result.build(
        *id, QStringLiteral("vimeo"),
        meta["title"].text().value_or(video["title"].text().value_or(QStringLiteral("Vimeo Video"))),
        {.thumbnail = meta["thumbnail_large"].text() ? meta["thumbnail_large"].text() : video["thumbs"]["base"].text(),
         .duration = meta["duration"].int32(),
         .uploader = meta["user_name"].text() ? meta["user_name"].text() : video["owner"]["name"].text(),
         .viewCount = plays ? std::optional(SiteExtractor::formatViewCount(*plays)) : std::nullopt});
}

} // namespace kestro
