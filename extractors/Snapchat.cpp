/*
 * Gets a Snapchat video from the JSON-LD data in its page. extractSnapchat() fetches the page,
 * videoObject() picks the node that describes the video, and the node's fields fill a SocialResult
 * with one mp4 format. Only the video address is required; title and id have fallbacks.
 */
#include "extractors/JsonReader.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

namespace {

// The page's first VideoObject among its JSON-LD blocks, arrays and graphs.
JsonNode videoObject(const QString &page)
{
    // The body pattern spans line breaks and stops at the first closing tag, so neighbouring
    // blocks stay apart.
    static const QRegularExpression block(
        QStringLiteral(R"re(<script[^>]*type="application/ld\+json"[^>]*>([\s\S]*?)</script>)re"));
    for (auto it = block.globalMatch(page); it.hasNext();) {
        const auto parsed = JsonNode::parse(it.next().captured(1));
        if (!parsed)
            continue;
        // A block may be a list, an object with its items under "@graph", or a single object,
        // which becomes a list of one. Only this one level is opened.
        QList<JsonNode> candidates = parsed->isArray() ? parsed->elements()
            : (*parsed)["@graph"].isArray()            ? (*parsed)["@graph"].elements()
                                                       : QList<JsonNode>{*parsed};
        for (const JsonNode &c : candidates) {
            if (c["@type"].text() == QLatin1String("VideoObject"))
                return c;
        }
    }
    // Finding nothing is no error here; the caller decides by whether result.add() accepts the
    // address.
    return {};
}

} // namespace

QCoro::Task<MediaInfo> extractSnapchat(ExtractionRun &run)
{
    const QString link = run.url();
    auto reading = siteGet(run, link, {{"User-Agent", UserAgent::DESKTOP}, {"Accept", "text/html"}}, 20);
    const PageAnswer page = co_await std::move(reading);
    const JsonNode video = videoObject(page.body);
    SocialResult result;
    if (!result.add(avFormat(QStringLiteral("snap_video"), QStringLiteral("mp4")), video["contentUrl"].text()))
        failWith("errExtractionFailed", QStringLiteral(" (Snapchat)"));
    auto title = SiteExtractor::cleanTitle(video["name"].text());
    // A name that cleans to nothing, such as a bare view counter, also gives way to the
    // description.
    if (!title)
        title = SiteExtractor::cleanTitle(video["description"].text());
    const JsonNode thumb = video["thumbnailUrl"];
    // The id comes from the address asked for, not the one after redirects:
    // "/spotlight/Ab_1-2?x=1" gives "Ab_1-2".
    static const QRegularExpression spotlight(QStringLiteral("/spotlight/([A-Za-z0-9_-]+)"));
    co_return result.build(SiteExtractor::firstMatch(link, spotlight).value_or(fallbackId(link)),
                           QStringLiteral("snapchat"), title.value_or(QStringLiteral("Snapchat Spotlight")),
                           {.thumbnail = thumb.isArray() ? thumb.at(0).text() : thumb.text(),
                            .duration = {},
                            .uploader = {},
                            .viewCount = {}});
}

} // namespace kestro
