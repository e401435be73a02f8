/*
 * Turns a link to a post into one MediaInfo that holds its MP4 variants. The work is a chain in
 * which each answer feeds the next request: the id comes out of the link, a POST with the
 * configured bearer yields a guest token, and that token joins the bearer on the request for the
 * post's JSON. The first video or animated GIF found there supplies the formats. A step that finds
 * nothing to work with ends the run through failWith.
 */
#include "extractors/ExtractorConfig.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <algorithm>

namespace kestro {

namespace {

QString apiUrl(const QString &path)
{
    return QStringLiteral("https://%1%2").arg(QLatin1String(hosts::twitterApi), path);
}

// At most 120 UTF-16 units and "...", never half a surrogate pair.
QString shortTitle(const QString &text)
{
    if (text.size() <= 120)
        return text;
    qsizetype cut = 120;
    // The unit at 119 is the last one kept, so a high surrogate there would lose its partner at
    // 120. With such a pair the cut moves to 119, and the result is 119 units plus the three dots.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("...");
}

} // namespace

QCoro::Task<MediaInfo> extractTwitter(ExtractionRun &run)
{
    static const QRegularExpression statusId(QStringLiteral(R"re(/status(?:es)?/(\d+))re"));
    const auto id = SiteExtractor::firstMatch(run.url(), statusId);
    if (!id)
        failWith("errUnsupportedUrl");
    const QString bearer = run.config().clientValues.xGuestBearer;
    if (bearer.isEmpty())
        failWith("errExtractionFailed");
    const HeaderList auth = {{"Authorization", "Bearer " + bearer.toUtf8()}, {"User-Agent", UserAgent::DESKTOP}};

    ExtractorHttp::Request activation;
    activation.method = "POST";
    activation.url = QUrl(apiUrl(QStringLiteral("/1.1/guest/activate.json")));
    activation.headers = auth;
    activation.headTimeoutMs = siteLimitMs(run, 15);
    auto activating = run.sites().readAnswer(std::move(activation));
    const PageAnswer guest = co_await std::move(activating);
    const auto guestJson = JsonNode::parse(guest.body);
    // Another status, a body that does not parse and an absent field all become a missing token,
    // so one test below covers them together with an empty one.
    const auto token = guest.status == 200 && guestJson ? (*guestJson)["guest_token"].text() : std::nullopt;
    if (!token || token->isEmpty())
        failWith("errExtractionFailed");

    HeaderList headers = auth;
    headers.insert(1, {QByteArray("x-guest-token"), token->toUtf8()});
    auto reading =
        siteGet(run, apiUrl(QStringLiteral("/1.1/statuses/show/%1.json?tweet_mode=extended").arg(*id)), headers, 15);
    const PageAnswer page = co_await std::move(reading);
    if (page.status != 200)
        failWith("errExtractionFailed");
    // A body that is not JSON becomes an empty node, so it ends at the media check below with
    // errUnsupportedUrl.
    const JsonNode post = JsonNode::parse(page.body).value_or(JsonNode());

    JsonNode media;
    for (const JsonNode &entry : post["extended_entities"]["media"].elements()) {
        const auto type = entry["type"].text();
        if (type == QLatin1String("video") || type == QLatin1String("animated_gif")) {
            media = entry;
            break;
        }
    }
    if (!media.isObject())
        failWith("errUnsupportedUrl");

    QList<JsonNode> variants;
    for (const JsonNode &v : media["video_info"]["variants"].elements()) {
        if (v["content_type"].text() == QLatin1String("video/mp4"))
            variants.append(v);
    }
    // A variant without a bitrate counts as 0 and sorts last. A bitrate of 2176000 gives the
    // format id tw_2176000 and a tbr of 2176.0.
    auto bitrate = [](const JsonNode &v) { return v["bitrate"].integer().value_or(0); };
    std::stable_sort(variants.begin(), variants.end(),
                     [&](const JsonNode &a, const JsonNode &b) { return bitrate(a) > bitrate(b); });
    SocialResult result;
    for (const JsonNode &v : variants) {
        MediaFormat f = avFormat(QStringLiteral("tw_%1").arg(bitrate(v)), QStringLiteral("mp4"));
        f.tbr = double(bitrate(v)) / 1000.0;
        result.add(f, v["url"].text());
    }
    if (result.isEmpty())
        failWith("errExtractionFailed");

    const QString title =
        post["full_text"].text().value_or(post["text"].text().value_or(QStringLiteral("Twitter/X Video")));
    co_return result.build(*id, QStringLiteral("twitter"), shortTitle(title),
                           {.thumbnail = media["media_url_https"].text(),
                            .duration = {},
                            .uploader = post["user"]["name"].text(),
                            .viewCount = {}});
}

} // namespace kestro
