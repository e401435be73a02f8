/*
 * Turns a SoundCloud link into a single audio format. The link is moved to the main host and
 * resolved through the API with a client id, then one of the returned transcodings is asked for
 * the real stream address. The client id comes from a process-wide cache, else from the
 * configuration, and is scraped from the site's scripts when there is none or the API refuses it.
 * That cache is the state extractions share: a scraped id, or a configured one the API did not
 * refuse, stays there for the next link.
 */
#include "extractors/ExtractorConfig.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

#include <climits>

namespace kestro {

namespace {

// Bounds the downloads of one scrape, counted from the end of the page's list: of 20 scripts,
// indexes 19 down to 8 are read.
constexpr int kMaxAssetScripts = 12;

QString resolveUrl(const QString &track, const QString &clientId)
{
    // One arg call with three values fills the placeholders in a single pass. With chained calls,
    // the "%3A" and "%2F" of the encoded track address would be taken for placeholders.
    return QStringLiteral("https://%1/resolve?url=%2&client_id=%3")
        .arg(QLatin1String(hosts::soundCloudApi), encodeUriComponent(track), clientId);
}

// The texts are taken by value, so the coroutine keeps its own copies while it is suspended; the
// run is a reference and must outlive it.
QCoro::Task<PageAnswer> resolve(ExtractionRun &run, QString track, QString clientId)
{
    auto reading = siteGet(run, resolveUrl(track, clientId), {{"User-Agent", UserAgent::DESKTOP}}, 15);
    co_return co_await std::move(reading);
}

// These two statuses are read as a verdict on the client id and start a search for another. A 404
// or 500 does not, and ends the extraction at the status check.
bool refused(int status)
{
    return status == 401 || status == 403;
}

} // namespace

QString &soundCloudClientId()
{
    // An empty string means that no id is known. Callers get a reference to this one object, so
    // they fill and clear it in place.
    static QString cached;
    return cached;
}

// Answers from the cache without a request. Gives none when the home page cannot be fetched or no
// script that was read holds an id.
QCoro::Task<std::optional<QString>> fetchSoundCloudClientId(ExtractionRun &run)
{
    if (!soundCloudClientId().isEmpty())
        co_return soundCloudClientId();
    const HeaderList headers = {{"User-Agent", UserAgent::DESKTOP}};
    auto fetching = run.sites().fetchPage(QStringLiteral("https://%1/").arg(QLatin1String(hosts::soundCloud)), headers,
                                          siteLimitMs(run, 15));
    const auto home = co_await std::move(fetching);
    if (!home)
        co_return std::nullopt;
    // The host is escaped because its dots would otherwise match any character.
    static const QRegularExpression asset(QStringLiteral(R"re(https://%1/assets/[A-Za-z0-9._-]+\.js)re")
                                              .arg(QRegularExpression::escape(QLatin1String(hosts::soundCloudAssets))));
    QStringList scripts;
    for (auto it = asset.globalMatch(home->body); it.hasNext();) {
        const QString url = it.next().captured(0);
        // An address repeated in the page is listed once, so it cannot use up several of the
        // places the script limit allows.
        if (!scripts.contains(url))
            scripts.append(url);
    }
    static const QRegularExpression clientId(QStringLiteral(R"re(client_id:"([0-9a-zA-Z]{32})")re"));
    // The id sits in one of the last scripts of the page.
    for (qsizetype i = scripts.size() - 1; i >= 0 && i >= scripts.size() - kMaxAssetScripts; --i) {
        auto reading = run.sites().fetchPage(scripts[i], headers, siteLimitMs(run, 12));
        const auto script = co_await std::move(reading);
        // A script that cannot be fetched is passed over, as an earlier one may still hold the id.
        if (!script)
            continue;
        if (const auto id = SiteExtractor::firstMatch(script->body, clientId)) {
            soundCloudClientId() = *id;
            co_return *id;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<MediaInfo> extractSoundCloud(ExtractionRun &run)
{
    const QString link = run.url();
    static const QRegularExpression host(QStringLiteral(R"re(^https?://(m\.|www\.|on\.)?%1)re")
                                             .arg(QRegularExpression::escape(QLatin1String(hosts::soundCloud))));
    // The original link stays in its own variable for the fallback id; only this copy is
    // rewritten. An http link with an "m." prefix becomes https on the bare host, with its path
    // kept.
    QString track = link;
    if (const auto m = host.match(track); m.hasMatch())
        track.replace(0, m.capturedLength(), QStringLiteral("https://") + QLatin1String(hosts::soundCloud));

    // Noted before the request, because only a refused id that came from the cache may empty it.
    const bool fromCache = !soundCloudClientId().isEmpty();
    QString id = fromCache ? soundCloudClientId() : run.config().clientValues.soundCloudClientId;
    std::optional<PageAnswer> answer;
    if (!id.isEmpty()) {
        auto resolving = resolve(run, track, id);
        answer = co_await std::move(resolving);
    }
    if (!answer || refused(answer->status)) {
        // A refused cached id is stale: look for the current one once.
        if (fromCache)
            soundCloudClientId().clear();
        // For a refused cached id this works only after the clearing above; otherwise the call
        // would hand the same id back.
        auto scraping = fetchSoundCloudClientId(run);
        const auto fresh = co_await std::move(scraping);
        // An id equal to the one just refused is not tried again: the old answer stays and fails
        // the status check below.
        if (fresh && *fresh != id) {
            id = *fresh;
            auto resolving = resolve(run, track, id);
            answer = co_await std::move(resolving);
        }
    } else if (soundCloudClientId().isEmpty()) {
        soundCloudClientId() = id;
    }
    if (!answer || answer->status != 200)
        failWith("errExtractionFailed", QStringLiteral(" (SoundCloud)"));

    const JsonNode trackJson = JsonNode::parse(answer->body).value_or(JsonNode());
    const QList<JsonNode> transcodings = trackJson["media"]["transcodings"].elements();
    std::optional<QString> stream;
    bool hls = false;
    if (!transcodings.isEmpty()) {
        // The first transcoding is the fallback, and the first "progressive" one replaces it. With
        // hls then progressive in the list, the second is chosen and the format is mp3, not ts.
        JsonNode chosen = transcodings.first();
        for (const JsonNode &t : transcodings) {
            if (t["format"]["protocol"].text() == QLatin1String("progressive")) {
                chosen = t;
                break;
            }
        }
        hls = chosen["format"]["protocol"].text() == QLatin1String("hls");
        if (const auto url = webUrl(chosen["url"].text())) {
            // The id is the API's: other hosts do not get it.
            const bool api = QUrl(*url).host().compare(QLatin1String(hosts::soundCloudApi), Qt::CaseInsensitive) == 0;
            const QString address = api ? withQueryItem(*url, QStringLiteral("client_id=") + id) : *url;
            // This address returns JSON whose "url" is the stream. Any status but 200 leaves the
            // stream unset, and adding the format then fails.
            auto reading = siteGet(run, address, {{"User-Agent", UserAgent::DESKTOP}}, 15);
            const PageAnswer located = co_await std::move(reading);
            if (located.status == 200)
                stream = JsonNode::parse(located.body).value_or(JsonNode())["url"].text();
        }
    }
    MediaFormat format;
    format.format_id = QStringLiteral("sc_audio");
    format.ext = hls ? QStringLiteral("ts") : QStringLiteral("mp3");
    format.acodec = QStringLiteral("mp3");
    SocialResult result;
    if (!result.add(format, stream))
        failWith("errExtractionFailed");

    // Asks for the larger picture by name: "abc-large.jpg" becomes "abc-t500x500.jpg". A name
    // without "-large" stays as it is.
    std::optional<QString> artwork = trackJson["artwork_url"].text();
    if (artwork)
        artwork->replace(QLatin1String("-large"), QLatin1String("-t500x500"));
    // Divided by 1000 and bounded before the narrowing to int, so 215400 gives 215, and a missing
    // or negative value gives 0.
    const auto duration = trackJson["duration"].integer();
    co_return result.build(
        trackJson["id"].textOrInteger().value_or(fallbackId(link)), QStringLiteral("soundcloud"),
        SiteExtractor::cleanTitle(trackJson["title"].text()).value_or(QStringLiteral("SoundCloud Track")),
        {.thumbnail = artwork,
         .duration = int(qBound(qint64(0), duration.value_or(0) / 1000, qint64(INT_MAX))),
         .uploader = trackJson["user"]["username"].text(),
         .viewCount = {}});
}

} // namespace kestro
