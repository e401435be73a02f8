/*
 * Maps the host of an address to the platform key that selects its extractor. platformForUrl()
 * searches the rows of siteTable() twice, first for the host itself and then for a parent domain,
 * and isSupportedSite() reduces that to yes or no. An address without a key makes
 * SiteExtractor::extract fail as unsupported. The Drive hosts are tested on their own and have no
 * rows in the table.
 */
#include "extractors/SiteTable.h"

#include <QUrl>

namespace kestro {

const QList<SiteRow> &siteTable()
{
    static const QList<SiteRow> rows = {
        {"facebook.com", "facebook"},
        {"m.facebook.com", "facebook"},
        {"web.facebook.com", "facebook"},
        {"fb.watch", "facebook"},
        {"fb.com", "facebook"},
        {"tiktok.com", "tiktok"},
        {"vm.tiktok.com", "tiktok"},
        {"vt.tiktok.com", "tiktok"},
        {"instagram.com", "instagram"},
        {"instagr.am", "instagram"},
        {"threads.net", "threads"},
        {"threads.com", "threads"},
        {"vimeo.com", "vimeo"},
        {"player.vimeo.com", "vimeo"},
        {"dailymotion.com", "dailymotion"},
        {"dai.ly", "dailymotion"},
        {"twitter.com", "twitter"},
        {"x.com", "twitter"},
        {"t.co", "twitter"},
        {"reddit.com", "reddit"},
        {"old.reddit.com", "reddit"},
        {"redd.it", "reddit"},
        {"streamable.com", "streamable"},
        {"rumble.com", "rumble"},
        {"odysee.com", "odysee"},
        {"lbry.tv", "odysee"},
        {"bilibili.com", "bilibili"},
        {"b23.tv", "bilibili"},
        {"twitch.tv", "twitch"},
        {"clips.twitch.tv", "twitch"},
        {"ted.com", "og"},
        {"ok.ru", "og"},
        {"vk.com", "og"},
        {"coub.com", "og"},
        {"gfycat.com", "og"},
        {"imgur.com", "imgur"},
        {"medal.tv", "og"},
        {"kick.com", "og"},
        {"trovo.live", "og"},
        {"pinterest.com", "pinterest"},
        {"pin.it", "pinterest"},
        {"snapchat.com", "snapchat"},
        {"t.me", "telegram"},
        {"telegram.me", "telegram"},
        {"soundcloud.com", "soundcloud"},
        {"m.soundcloud.com", "soundcloud"},
        {"on.soundcloud.com", "soundcloud"},
    };
    return rows;
}

std::optional<QString> platformForUrl(const QString &url)
{
    // Strict mode rejects malformed addresses instead of repairing them. Text without a scheme,
    // such as "vimeo.com/1", parses as a bare path and drops out at the empty host check.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    QString host = parsed.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    const auto &rows = siteTable();
    for (const auto &row : rows) {
        if (host == QLatin1String(row.host))
            return QString::fromLatin1(row.key);
    }
    // The added dot keeps "notx.com" from matching "x.com", while "np.reddit.com" still finds
    // "reddit.com". Running after the exact pass lets a host's own row win over its parent's,
    // wherever they stand.
    for (const auto &row : rows) {
        if (host.endsWith(QLatin1Char('.') + QLatin1String(row.host)))
            return QString::fromLatin1(row.key);
    }
    return std::nullopt;
}

bool isSupportedSite(const QString &url)
{
    return platformForUrl(url).has_value();
}

bool isDriveHost(const QString &host)
{
    const QString h = host.toLower();
    // Whole hosts are compared, so a subdomain of one of these does not count.
    return h == QLatin1String(hosts::driveWeb) || h == QLatin1String(hosts::driveDocs)
        || h == QLatin1String(hosts::driveContent);
}

} // namespace kestro
