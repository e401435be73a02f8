/*
 * Builds the player request templates, each a JSON body with its address and extra headers, for
 * several YouTube apps. The helpers at the top assemble the address and the client object, make()
 * wraps them, and the functions in profiles each build their profile on first use and hand out the
 * same const object afterwards. Hosts and keys are read from ClipforgeConfig::current() at that
 * moment. clientCombos() copies the finished profiles into a fixed list of lists.
 */
#include "youtube/clipforge/ClientProfiles.h"

#include "youtube/clipforge/ClipforgeConfig.h"

namespace kestro::clipforge {

namespace {

std::string playerEndpoint(const QString &host)
{
    return (QStringLiteral("https://") + host + QStringLiteral("/youtubei/v1/player")).toStdString();
}

std::string plainApiUrl()
{
    return playerEndpoint(ClipforgeConfig::current().wwwHost) + "?prettyPrint=false";
}

// The key goes into the query as it is, without escaping, so it must hold only characters that a
// URL query allows.
std::string keyedApiUrl(const QString &host, const QString &key)
{
    return playerEndpoint(host) + "?key=" + key.toStdString() + "&prettyPrint=false";
}

// hl, timeZone and utcOffsetMinutes follow the app's own fields.
Json withLocale(Json client)
{
    // ios() and tvHtml5() do not pass through here; they set the same three values among their
    // other fields.
    client["hl"] = "en";
    client["timeZone"] = "UTC";
    client["utcOffsetMinutes"] = 0;
    return client;
}

ClientProfile make(Json client, std::string apiUrl, HeaderList headers = {})
{
    Json payload;
    // Indexing a null Json creates the objects on the way, so this alone gives {"context":
    // {"client": ...}}.
    payload["context"]["client"] = std::move(client);
    return ClientProfile{std::move(payload), QString::fromStdString(apiUrl), std::move(headers)};
}

Json androidClient(bool withSdk)
{
    Json c;
    c["clientName"] = "ANDROID";
    c["clientVersion"] = "20.10.38";
    // This field is the only difference between android() and androidWithoutSdk().
    if (withSdk)
        c["androidSdkVersion"] = 30;
    c["userAgent"] = "com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip";
    // Called before the last two fields are set, so the locale fields are added ahead of osName
    // and osVersion.
    c = withLocale(std::move(c));
    c["osName"] = "Android";
    c["osVersion"] = "11";
    return c;
}

} // namespace

QString ClientProfile::clientName() const
{
    // The payload is const here, so indexing cannot add a missing key: context, client and
    // clientName must all exist. make() provides the first two and each profile below sets the
    // name. A name that is not a string gives an empty result.
    const Json &name = payload["context"]["client"]["clientName"];
    return name.is_string() ? QString::fromStdString(name.get<std::string>()) : QString();
}

Json ClientProfile::toJson() const
{
    // Starts as an object so that a profile without headers yields {} and not null. Two headers of
    // the same name become one here, the later value winning, while the list itself keeps both.
    Json h = Json::object();
    for (const auto &[name, value] : headers)
        h[name.toStdString()] = value.toStdString();
    return Json{{"payload", payload}, {"apiUrl", apiUrl.toStdString()}, {"headers", h}};
}

namespace profiles {

const ClientProfile &android()
{
    // A local static is initialised once even when several threads arrive together, and the
    // returned reference stays valid until the program ends. A later change of configuration would
    // not reach it.
    static const ClientProfile p = make(androidClient(true), plainApiUrl());
    return p;
}

const ClientProfile &androidWithoutSdk()
{
    static const ClientProfile p = make(androidClient(false), plainApiUrl());
    return p;
}

const ClientProfile &ios()
{
    // The lambda is called on the spot, so the profile can be filled step by step and still be
    // stored as const.
    static const ClientProfile p = [] {
        Json c;
        c["clientName"] = "IOS";
        c["clientVersion"] = "20.10.4";
        c["deviceMake"] = "Apple";
        c["deviceModel"] = "iPhone16,2";
        c["userAgent"] = "com.google.ios.youtube/20.10.4 (iPhone16,2; U; CPU iOS 18_3_2 like Mac OS X;)";
        c["hl"] = "en";
        c["platform"] = "MOBILE";
        c["osName"] = "IOS";
        c["osVersion"] = "18.1.0.22B83";
        c["timeZone"] = "UTC";
        c["gl"] = "US";
        c["utcOffsetMinutes"] = 0;
        const ClipforgeConfig &config = ClipforgeConfig::current();
        return make(std::move(c), keyedApiUrl(config.wwwHost, config.playerApiKey));
    }();
    return p;
}

const ClientProfile &androidVr()
{
    static const ClientProfile p = [] {
        Json c;
        c["clientName"] = "ANDROID_VR";
        c["clientVersion"] = "1.56.21";
        c["deviceModel"] = "Quest 3";
        c["osVersion"] = "12";
        c["osName"] = "Android";
        // A string here, whereas androidClient() and androidMusic() send this field as a number.
        c["androidSdkVersion"] = "32";
        return make(withLocale(std::move(c)), plainApiUrl());
    }();
    return p;
}

const ClientProfile &web()
{
    static const ClientProfile p = [] {
        Json c;
        c["clientName"] = "WEB";
        c["clientVersion"] = "2.20250312.04.00";
        c["userAgent"] = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                         "Version/15.5 Safari/605.1.15,gzip(gfe)";
        return make(withLocale(std::move(c)), plainApiUrl());
    }();
    return p;
}

const ClientProfile &tvHtml5()
{
    static const ClientProfile p = [] {
        const ClipforgeConfig &config = ClipforgeConfig::current();
        Json c;
        c["deviceMake"] = "";
        c["deviceModel"] = "";
        c["userAgent"] = "Mozilla/5.0 (ChromiumStylePlatform) Cobalt/Version,gzip(gfe)";
        c["clientName"] = "TVHTML5";
        c["clientVersion"] = "7.20251105.10.00";
        c["hl"] = "en";
        c["timeZone"] = "UTC";
        c["gl"] = "US";
        c["utcOffsetMinutes"] = 0;
        c["originalUrl"] = (config.origin() + QStringLiteral("/tv")).toStdString();
        c["theme"] = "CLASSIC";
        c["platform"] = "DESKTOP";
        c["clientFormFactor"] = "UNKNOWN_FORM_FACTOR";
        c["webpSupport"] = false;
        c["configInfo"] = Json::object();
        c["tvAppInfo"] = Json{{"appQuality", "TV_APP_QUALITY_FULL_ANIMATION"}};
        c["acceptHeader"] = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
        // Not const yet: make() fills only context.client, and the fields beside it are added
        // below. This is also the one profile that passes headers of its own.
        ClientProfile profile = make(std::move(c), plainApiUrl(),
                                     {{"Sec-Fetch-Mode", "navigate"},
                                      {"Content-Type", "application/json"},
                                      {"Origin", config.origin().toUtf8()}});
        // Indexing context adds user and request next to client; assigning a new object to context
        // would drop the client.
        profile.payload["context"]["user"] = Json{{"lockedSafetyMode", false}};
        profile.payload["context"]["request"] = Json{{"useSsl", true}};
        profile.payload["contentCheckOk"] = true;
        profile.payload["racyCheckOk"] = true;
        return profile;
    }();
    return p;
}

const ClientProfile &androidMusic()
{
    static const ClientProfile p = [] {
        Json c;
        c["clientName"] = "ANDROID_MUSIC";
        c["clientVersion"] = "2.16.032";
        c["androidSdkVersion"] = 31;
        c["userAgent"] = "com.google.android.youtube/19.29.1  (Linux; U; Android 11) gzip";
        const ClipforgeConfig &config = ClipforgeConfig::current();
        // The music host goes with its own key, so the two configuration values must be changed
        // together.
        return make(withLocale(std::move(c)), keyedApiUrl(config.musicHost, config.musicPlayerApiKey));
    }();
    return p;
}

} // namespace profiles

const QList<QList<ClientProfile>> &clientCombos()
{
    // The position is what the preferences store keeps, so inserting, removing or reordering
    // entries would make a stored index pick other clients: 3 now means ios with androidVr. New
    // combinations belong at the end. The entries are copies, and building the list builds all
    // seven profiles.
    static const QList<QList<ClientProfile>> combos{
        {profiles::android()},
        {profiles::android(), profiles::ios()},
        {profiles::androidVr()},
        {profiles::ios(), profiles::androidVr()},
        {profiles::web()},
        {profiles::tvHtml5()},
        {profiles::androidWithoutSdk()},
        {profiles::androidMusic()},
    };
    return combos;
}

} // namespace kestro::clipforge
