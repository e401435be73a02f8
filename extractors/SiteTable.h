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
