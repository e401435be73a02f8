#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

// The real host names the extractors know, in one place.
namespace hosts {
inline constexpr const char *driveWeb = "drive.google.com";
inline constexpr const char *driveDocs = "docs.google.com";
inline constexpr const char *driveContent = "drive.usercontent.google.com";
inline constexpr const char *googleAccounts = "accounts.google.com";
inline constexpr const char *facebookWww = "www.facebook.com";
inline constexpr const char *redditShort = "redd.it";
inline constexpr const char *twitterApi = "api.twitter.com";
inline constexpr const char *twitchMain = "twitch.tv";
inline constexpr const char *twitchGql = "gql.twitch.tv";
inline constexpr const char *twitchPlaylists = "usher.ttvnw.net";
inline constexpr const char *soundCloud = "soundcloud.com";
inline constexpr const char *soundCloudApi = "api-v2.soundcloud.com";
inline constexpr const char *soundCloudAssets = "a-v2.sndcdn.com";
inline constexpr const char *streamableApi = "api.streamable.com";
inline constexpr const char *bilibiliWww = "www.bilibili.com";
inline constexpr const char *bilibiliApi = "api.bilibili.com";
inline constexpr const char *bilibiliShort = "b23.tv";
inline constexpr const char *dailymotionWww = "www.dailymotion.com";
inline constexpr const char *dailymotionApi = "api.dailymotion.com";
inline constexpr const char *dailymotionShort = "dai.ly";
inline constexpr const char *telegramShort = "t.me";
inline constexpr const char *pinterestImages = "pinimg.com";
inline constexpr const char *imgurMedia = "i.imgur.com";
inline constexpr const char *odysee = "odysee.com";
} // namespace hosts

// One row of the site table: a host and the platform key of its site.
struct SiteRow {
    const char *host;
    const char *key;
};

// The fixed, ordered site table.
const QList<SiteRow> &siteTable();

// The platform key of the site an address belongs to; none for hosts outside
// the table and for addresses that do not parse.
std::optional<QString> platformForUrl(const QString &url);
bool isSupportedSite(const QString &url);

// True for the three Google Drive hosts (lower-case comparison).
bool isDriveHost(const QString &host);

} // namespace kestro
