/*
 * Supplies the client values for site API calls and the configuration shared across the process. A
 * settings value overrides its built-in one only when it is more than blanks.
 */
#include "extractors/ExtractorConfig.h"

#include "core/stores/AppSettings.h"

namespace kestro {

SiteClientValues SiteClientValues::builtIn()
{
    SiteClientValues v;
    v.twitchClientId = QStringLiteral("kimne78kx3ncx6brgo4mv6wki5h1ko");
    v.twitchClipQueryHash = QStringLiteral("02d93e3742dbf37a1bf987fa901a63f0ead795d1521473e7506dc1e88389dc62");
    v.xGuestBearer = QStringLiteral("AAAAAAAAAAAAAAAAAAAAANRILgAAAAAAnNwIzUejRCOuH5E6I8xnZz4puTs%3D"
                                    "1Zv7ttfk8LF81IUq16cHjhLTvJu4FA33AGWWjCpTnA");
    // This is appended straight after the cid, so a replacement from the settings must begin with
    // "&" too.
    v.bilibiliPlayQuery = QStringLiteral("&qn=80&type=&otype=json&fnver=0&fnval=4048&fourk=1");
    return v;
}

SiteClientValues SiteClientValues::withSettings(const AppSettings &settings)
{
    SiteClientValues v = builtIn();
    auto take = [](QString &value, const QString &setting) {
        if (!setting.trimmed().isEmpty())
            value = setting.trimmed();
    };
    take(v.twitchClientId, settings.twitchClientId);
    take(v.twitchClipQueryHash, settings.twitchClipQueryHash);
    take(v.xGuestBearer, settings.xGuestBearer);
    take(v.soundCloudClientId, settings.soundCloudClientId);
    take(v.bilibiliPlayQuery, settings.bilibiliPlayQuery);
    return v;
}

ExtractorConfig &ExtractorConfig::current()
{
    // Created on the first call and handed out by reference, so a change made through it is seen
    // by later callers.
    static ExtractorConfig config;
    return config;
}

} // namespace kestro
