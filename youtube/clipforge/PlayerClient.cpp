/*
 * Builds the player request for a client profile, sends it, and downloads manifests, leaving the
 * reading of each text to the matching parser. For a player request the body comes first, then
 * visitor data for the IOS client, then the headers, then the post. The coroutines take their
 * arguments by value, so these survive suspension, but this object and its HTTP client must
 * outlive any running task. The stored visitor data is the one piece of state that changes between
 * calls.
 */
#include "youtube/clipforge/PlayerClient.h"

#include "youtube/clipforge/ClipforgeConfig.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/JsonRead.h"
#include "youtube/clipforge/WatchPage.h"

namespace kestro::clipforge {

namespace {

// Header names are compared without regard to case. A later call replaces the value in place and
// keeps the first spelling, so no name is added twice.
void setHeader(HeaderList &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append(qMakePair(name, value));
}

// A missing or null member gives FormatError and a non-string one JsonTypeError; an empty string
// passes.
QByteArray requiredText(const Json &client, const char *key)
{
    const auto v = readJsonString(client, QLatin1String(key));
    if (!v)
        throw FormatError(QStringLiteral("The profile has no %1").arg(QLatin1String(key)));
    return v->toUtf8();
}

} // namespace

Json PlayerClient::requestBody(const QString &videoId, const ClientProfile &profile,
                               const std::optional<WatchPage> &page)
{
    // Works on a copy, so the profile can serve further requests. The video id replaces one the
    // payload may already hold.
    Json body = profile.payload;
    body["videoId"] = videoId.toStdString();
    if (page) {
        const Json &cfg = page->ytcfg();
        if (const auto sts = cfg.find("STS"); sts != cfg.end() && !sts->is_null()) {
            // The value may be a JSON number or a string and goes out as a string either way:
            // 12345 and "12345" both give "12345". Dumping the string form would add quotes to it.
            const std::string stsText = sts->is_string() ? sts->get<std::string>() : sts->dump();
            // Replaces the whole playbackContext of the profile, not just the timestamp.
            body["playbackContext"] =
                Json{{"contentPlaybackContext",
                      Json{{"html5Preference", "HTML5_PREF_WANTS"}, {"signatureTimestamp", stsText}}}};
        }
    }
    return body;
}

HeaderList PlayerClient::requestHeaders(const ClientProfile &profile, const std::optional<WatchPage> &page)
{
    // Indexing a const Json cannot create missing members, so the payload must already contain
    // context and client.
    const Json &client = profile.payload["context"]["client"];
    HeaderList headers;
    // The user agent may be missing here, while getVisitorData insists on it.
    if (const auto ua = readJsonString(client, QStringLiteral("userAgent")))
        setHeader(headers, "User-Agent", ua->toUtf8());
    setHeader(headers, "X-Youtube-Client-Name", requiredText(client, "clientName"));
    setHeader(headers, "X-Youtube-Client-Version", requiredText(client, "clientVersion"));
    if (page) {
        const auto visitor = readJsonString(page->ytcfg(), QStringLiteral("INNERTUBE_CONTEXT/client/visitorData"));
        if (!visitor)
            throw FormatError(QStringLiteral("The page configuration has no visitor data"));
        setHeader(headers, "X-Goog-Visitor-Id", visitor->toUtf8());
    }
    setHeader(headers, "Origin", ClipforgeConfig::current().origin().toUtf8());
    setHeader(headers, "Sec-Fetch-Mode", "navigate");
    setHeader(headers, "Content-Type", "application/json");
    if (page)
        setHeader(headers, "Cookie", page->cookieHeader().toUtf8());
    // Profile headers come last so that they win over the ones set above, whatever their case:
    // "user-agent" replaces the value of "User-Agent".
    for (const auto &[name, value] : profile.headers)
        setHeader(headers, name, value);
    return headers;
}

QCoro::Task<PlayerResponse> PlayerClient::getPlayerResponse(QString videoId, ClientProfile profile,
                                                            std::optional<WatchPage> page)
{
    Json body = requestBody(videoId, profile, page);
    if (profile.clientName() == QLatin1String("IOS")) {
        auto asking = getVisitorData(profile);
        const QString visitor = co_await std::move(asking);
        // Goes into the body alone; `profile` is unchanged, so the headers below do not carry this
        // value.
        body["context"]["client"]["visitorData"] = visitor.toStdString();
    }
    const HeaderList headers = requestHeaders(profile, page);
    auto posting = m_http.postString(QUrl(profile.apiUrl), std::move(body), headers);
    const QString answer = co_await std::move(posting);
    co_return PlayerResponse::parse(answer);
}

QCoro::Task<QString> PlayerClient::getVisitorData(ClientProfile profile)
{
    // The kept value is not tied to a profile: whichever profile fetched it first, later calls get
    // the same one.
    if (m_visitorData)
        co_return *m_visitorData;
    const Json &client = profile.payload["context"]["client"];
    const HeaderList headers{{"User-Agent", requiredText(client, "userAgent")}, {"Content-Type", "application/json"}};
    auto getting = m_http.getString(QUrl(ClipforgeConfig::current().origin() + QStringLiteral("/sw.js_data")), headers);
    QString text = co_await std::move(getting);
    // These four characters in front of the data are not JSON and would make the parse fail. An
    // answer without them is parsed as it is.
    if (text.startsWith(QLatin1String(")]}'")))
        text.remove(0, 4);
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    // A discarded parse result is not an array either, so this one test covers malformed text as
    // well.
    if (!json.is_array())
        throw FormatError(QStringLiteral("The service-worker data is not a JSON array"));
    // Each number is an index into the next nested array, counted from zero; a shorter array on
    // the way reads as missing.
    const auto visitor = readJsonString(json, QStringLiteral("0/2/0/0/13"));
    if (!visitor)
        throw FormatError(QStringLiteral("The service-worker data holds no visitor data"));
    // Stored after all checks have passed, so a failed attempt leaves it empty and the next call
    // fetches again.
    m_visitorData = *visitor;
    co_return *visitor;
}

// Download and parse failures reach whoever awaits the task; nothing is caught or retried here.
QCoro::Task<DashManifest> PlayerClient::getDashManifest(QUrl url)
{
    auto getting = m_http.getString(std::move(url));
    const QString text = co_await std::move(getting);
    co_return DashManifest::parse(text);
}

QCoro::Task<HlsManifest> PlayerClient::getHlsManifest(QUrl url)
{
    auto getting = m_http.getString(std::move(url));
    const QString text = co_await std::move(getting);
    co_return HlsManifest::parse(text);
}

} // namespace kestro::clipforge
