/*
 * Handles two kinds of Twitch link, recorded videos and clips, both through the GraphQL endpoint
 * and both needing a configured client id. A video takes one query for a signed playlist token and
 * a second, optional one for its details. A clip takes one query that returns details, token and
 * qualities together, and the token is attached to each quality's address. The entry point only
 * picks the kind from the link and hands over the id or slug.
 */
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <algorithm>
#include <stdexcept>

namespace kestro {

namespace {

QUrl gqlUrl()
{
    return QUrl(QStringLiteral("https://%1/gql").arg(QLatin1String(hosts::twitchGql)));
}

QCoro::Task<PageAnswer> postGql(ExtractionRun &run, HeaderList headers, const Json &body, int seconds)
{
    // The body is turned into bytes before the first suspension, so a caller may pass a temporary.
    // Reading the reference after the wait would break that.
    auto request =
        ExtractorHttp::Request::postJson(gqlUrl(), std::move(headers), QByteArray::fromStdString(body.dump()));
    request.headTimeoutMs = siteLimitMs(run, seconds);
    auto reading = run.sites().readAnswer(std::move(request));
    co_return co_await std::move(reading);
}

// Without a configured id the extraction fails here, before any request is sent.
QByteArray clientId(const ExtractionRun &run)
{
    const QString id = run.config().clientValues.twitchClientId;
    if (id.isEmpty())
        failWith("errExtractionFailed");
    return id.toUtf8();
}

// "720p60" is 720 high: the leading digits only.
std::optional<int> heightOf(const std::optional<QString> &quality)
{
    if (!quality)
        return std::nullopt;
    // Stops after six digits, which keeps the number within int. "1080" gives 1080, and a name
    // that starts with a letter gives none.
    qsizetype n = 0;
    while (n < quality->size() && n < 6 && quality->at(n).isDigit())
        ++n;
    if (n == 0)
        return std::nullopt;
    return quality->left(n).toInt();
}

QCoro::Task<MediaInfo> extractVod(ExtractionRun &run, QString id)
{
    const HeaderList headers = {{"Client-Id", clientId(run)}};
    Json body;
    body["operationName"] = "PlaybackAccessToken";
    body["variables"] = Json{{"isVod", true}, {"vodID", id.toStdString()}, {"playerType", "site"}};
    body["query"] = "query PlaybackAccessToken($vodID: ID!, $isVod: Boolean!, $playerType: String!) { "
                    "videoPlaybackAccessToken(id: $vodID, params: {platform: \"web\", playerBackend: \"mediaplayer\", "
                    "playerType: $playerType}) @include(if: $isVod) { value signature __typename } }";
    auto asking = postGql(run, headers, body, 15);
    const PageAnswer answer = co_await std::move(asking);
    // Any other status gives an empty node, so a refused request and an answer without a token
    // fail at the same check below.
    const JsonNode token = answer.status == 200
        ? JsonNode::parse(answer.body).value_or(JsonNode())["data"]["videoPlaybackAccessToken"]
        : JsonNode();
    const auto value = token["value"].text();
    const auto signature = token["signature"].text();
    if (!value || !signature)
        failWith("errExtractionFailed");
    // The token is encoded because it becomes a query value. All values go into one arg call, so
    // an encoded character such as %22 inside the token is not mistaken for placeholder %2.
    const QString playlist =
        QStringLiteral("https://%1/vod/%2.m3u8?nauth=%3&nauthsig=%4&allow_source=true&player=twitchweb")
            .arg(QLatin1String(hosts::twitchPlaylists), id, encodeUriComponent(*value), *signature);

    // Stays an empty node when the second query fails, and the title then falls back to a fixed
    // text.
    JsonNode video;
    try {
        Json query;
        // The id is written straight into the query text; it was captured as digits only, so it
        // holds no quote that could end the string.
        query["query"] =
            QStringLiteral(
                R"(query{video(id:"%1"){title thumbnailURLs(width:640,height:360) owner{displayName} lengthSeconds}})")
                .arg(id)
                .toStdString();
        auto reading = postGql(run, headers, query, 12);
        const PageAnswer meta = co_await std::move(reading);
        if (meta.status == 200)
            video = JsonNode::parse(meta.body).value_or(JsonNode())["data"]["video"];
    } catch (const std::exception &) {
        // The details are optional; the playlist alone downloads.
    }

    SocialResult result;
    // The playlist is offered as one format, with no height set.
    result.add(avFormat(QStringLiteral("twitch_vod"), QStringLiteral("ts")), playlist);
    if (result.isEmpty())
        failWith("errExtractionFailed");
    co_return result.build(id, QStringLiteral("twitch"), video["title"].text().value_or(QStringLiteral("Twitch Video")),
                           {.thumbnail = video["thumbnailURLs"].at(0).text(),
                            .duration = video["lengthSeconds"].int32(),
                            .uploader = video["owner"]["displayName"].text(),
                            .viewCount = {}});
}

QCoro::Task<MediaInfo> extractClip(ExtractionRun &run, QString slug)
{
    const HeaderList headers = {{"Client-ID", clientId(run)}, {"User-Agent", UserAgent::DESKTOP}};
    Json query;
    query["operationName"] = "VideoAccessToken_Clip";
    query["variables"] = Json{{"slug", slug.toStdString()}};
    // A persisted query: the hash names a query the server already knows, so no query text is
    // sent. It comes from the configuration and has to match the server's.
    query["extensions"]["persistedQuery"] =
        Json{{"version", 1}, {"sha256Hash", run.config().clientValues.twitchClipQueryHash.toStdString()}};
    // Sent as a batch of one, which is why the answer is read as an array and its first element
    // taken.
    auto asking = postGql(run, headers, Json::array({query}), 15);
    const PageAnswer answer = co_await std::move(asking);
    if (answer.status != 200)
        failWith("errExtractionFailed");
    const JsonNode root = JsonNode::parse(answer.body).value_or(JsonNode());
    if (!root.isArray())
        throw std::runtime_error("Unexpected clip answer");
    const JsonNode clip = root.at(0)["data"]["clip"];
    const auto signature = clip["playbackAccessToken"]["signature"].text();
    const auto value = clip["playbackAccessToken"]["value"].text();
    // Both halves of the token are needed, as each quality's address is signed with them.
    if (!clip.isObject() || !signature || !value)
        failWith("errExtractionFailed");

    SocialResult result;
    for (const JsonNode &q : clip["videoQualities"].elements()) {
        const auto source = q["sourceURL"].text();
        if (!source)
            continue;
        const auto quality = q["quality"].text();
        // A quality without a name gets the id "twitch_q" and no height.
        MediaFormat f =
            avFormat(QStringLiteral("twitch_") + quality.value_or(QStringLiteral("q")), QStringLiteral("mp4"));
        f.height = heightOf(quality);
        // The inner call adds the signature and the outer one the token, so an address without a
        // query ends in "?sig=S&token=T". Only the token is encoded here.
        const QString signedUrl = withQueryItem(withQueryItem(*source, QStringLiteral("sig=") + *signature),
                                                QStringLiteral("token=") + encodeUriComponent(*value));
        result.add(f, signedUrl);
    }
    // Tallest first, with unknown heights last; equal heights keep the order of the answer.
    std::stable_sort(result.formats().begin(), result.formats().end(), [](const MediaFormat &a, const MediaFormat &b) {
        return a.height.value_or(0) > b.height.value_or(0);
    });
    // Covers both an answer without qualities and one whose addresses were all turned down.
    if (result.isEmpty())
        failWith("errExtractionFailed");
    co_return result.build(slug, QStringLiteral("twitch"), clip["title"].text().value_or(QStringLiteral("Twitch Clip")),
                           {.thumbnail = clip["thumbnailURL"].text(),
                            .duration = clip["durationSeconds"].int32(),
                            .uploader = clip["broadcaster"]["displayName"].text(),
                            .viewCount = {}});
}

} // namespace

QCoro::Task<MediaInfo> extractTwitch(ExtractionRun &run)
{
    static const QRegularExpression vod(QStringLiteral(R"re(twitch\.tv/videos/(\d+))re"));
    // Takes the form with a channel name before "clip/" and the form without:
    // "twitch.tv/name/clip/Abc-1" gives "Abc-1".
    static const QRegularExpression clip(QStringLiteral(R"re(twitch\.tv/(?:\w+/clip/|clip/)([A-Za-z0-9_-]+))re"));
    const QString link = run.url();
    if (const auto id = SiteExtractor::firstMatch(link, vod)) {
        auto extracting = extractVod(run, *id);
        co_return co_await std::move(extracting);
    }
    const auto slug = SiteExtractor::firstMatch(link, clip);
    // Reached only when the link is not a recorded video, so a miss here means that neither kind
    // fits.
    if (!slug)
        failWith("errUnsupportedUrl", QStringLiteral(" (Twitch: Clips %1)").arg(kestro::uiText("clipsOnly")));
    auto extracting = extractClip(run, *slug);
    co_return co_await std::move(extracting);
}

} // namespace kestro
