/*
 * Turns a Bilibili link into a result with at most one stream of its own. The address gives a BV
 * or av id, the view call turns that into a record with cid and bvid, and the play call needs both
 * of these to name the media address. If that path yields no format, the generic Open Graph
 * extractor takes over with the same page address. Only a link without an id fails at once as
 * unsupported.
 */
#include "extractors/ExtractorConfig.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

namespace {

QString home()
{
    return QStringLiteral("https://") + QLatin1String(hosts::bilibiliWww);
}

QString api(const QString &pathAndQuery)
{
    return QStringLiteral("https://%1%2").arg(QLatin1String(hosts::bilibiliApi), pathAndQuery);
}

// The record's data when the answer is a 200 with code 0.
JsonNode okData(const PageAnswer &answer)
{
    if (answer.status != 200)
        return {};
    const JsonNode root = JsonNode::parse(answer.body).value_or(JsonNode());
    // integer() gives an optional, and an empty one is unequal to 0, so a body that is not JSON or
    // lacks the code is refused as well. Callers then read fields of an empty node and get no
    // values.
    if (root["code"].integer() != 0)
        return {};
    return root["data"];
}

// bvid is taken by value because the coroutine still needs its arguments after it suspends.
// Failures derived from std::exception become "no address", which lets the caller go on to its
// fallback.
QCoro::Task<std::optional<QString>> playAddress(ExtractionRun &run, QString bvid, qint64 cid)
{
    try {
        const QString query = QStringLiteral("/x/player/wbi/playurl?bvid=%1&cid=%2").arg(bvid).arg(cid)
            + run.config().clientValues.bilibiliPlayQuery;
        auto reading = siteGet(
            run, api(query),
            {{"User-Agent", UserAgent::DESKTOP}, {"Referer", (home() + QStringLiteral("/video/") + bvid).toUtf8()}},
            15);
        const PageAnswer answer = co_await std::move(reading);
        // Only the first entry of the list is used; a missing list, entry or address gives none.
        co_return okData(answer)["durl"].at(0)["url"].text();
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<MediaInfo> extractBilibili(ExtractionRun &run)
{
    const QString link = run.url();
    QString page = link;
    // The id is searched for in the resolved address, so a short link has to be followed before
    // the patterns run.
    if (link.contains(QLatin1String(hosts::bilibiliShort))) {
        auto resolving = resolveShortLink(run, link, UserAgent::DESKTOP);
        page = co_await std::move(resolving);
    }
    static const QRegularExpression bvPattern(QStringLiteral("/(BV[a-zA-Z0-9]+)"));
    static const QRegularExpression avPattern(QStringLiteral(R"re(/av(\d+))re"));
    const auto bv = SiteExtractor::firstMatch(page, bvPattern);
    const auto av = SiteExtractor::firstMatch(page, avPattern);
    if (!bv && !av)
        failWith("errUnsupportedUrl");

    // A BV id wins when the address holds both. "/video/av170001" has only the second kind and
    // asks with "aid=170001".
    const QString viewQuery = bv ? QStringLiteral("bvid=") + *bv : QStringLiteral("aid=") + *av;
    auto reading = siteGet(run, api(QStringLiteral("/x/web-interface/view?") + viewQuery),
                           {{"User-Agent", UserAgent::DESKTOP}, {"Referer", home().toUtf8()}}, 15);
    const PageAnswer view = co_await std::move(reading);
    const JsonNode record = okData(view);
    const auto cid = record["cid"].integer();
    // An av link brings no bvid of its own, so the play call depends on the record naming one. For
    // a BV link the id from the address fills in when the record has none.
    const auto bvid = record["bvid"].text() ? record["bvid"].text() : bv;

    SocialResult result;
    if (record.isObject() && cid && bvid) {
        auto asking = playAddress(run, *bvid, *cid);
        MediaFormat f = avFormat(QStringLiteral("bili_main"), QStringLiteral("mp4"));
        f.vcodec = QStringLiteral("avc");
        const auto address = co_await std::move(asking);
        result.add(f, address);
    }
    // This also covers a refused view answer, whose empty record skips the play call. The resolved
    // page is passed on, not the short link.
    if (result.isEmpty()) {
        auto generic = run.sites().extractOpenGraph(page, QStringLiteral("bilibili"));
        co_return co_await std::move(generic);
    }
    const auto views = record["stat"]["view"].integer();
    co_return result.build(bvid.value_or(fallbackId(link)), QStringLiteral("bilibili"),
                           record["title"].text().value_or(QStringLiteral("Bilibili Video")),
                           {.thumbnail = record["pic"].text(),
                            .duration = record["duration"].int32(),
                            .uploader = record["owner"]["name"].text(),
                            .viewCount = views ? std::optional(SiteExtractor::formatViewCount(*views)) : std::nullopt});
}

} // namespace kestro
