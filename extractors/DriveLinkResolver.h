#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class CookieStore;
class SiteExtractor;

// Where a Google Drive link is fetched from at download time.
struct DriveRedirect {
    QString url;
    std::optional<QString> cookie;
};

// What a download fetches when it starts.
struct FetchTarget {
    QString url;
    std::optional<QString> cookie;
    bool driveLink = false; // a size known from the analysis is not this address's
};

// Google Drive's side of a download: a Drive link's address is handed out
// afresh each time, so it is resolved again when its download starts.
class DriveLinkResolver {
public:
    virtual ~DriveLinkResolver() = default;
    virtual std::optional<QString> googleDriveFileId(const QString &url) = 0;
    // Resolves the file again; none means the task's own address is fetched.
    // May throw (the task then fails).
    virtual QCoro::Task<std::optional<DriveRedirect>> resolveGoogleDrive(const QString &fileId) = 0;

    // A Drive link resolved again (Drive's address and cookie, or the link's
    // own address and cookie when Drive names none); any other link as it is,
    // without waiting.
    QCoro::Task<FetchTarget> fetchTarget(QString url, std::optional<QString> cookie);
};

// Resolves with the stored cookie of Drive's web host and the link analysis'
// limits and host map as they are at that moment.
class StoredCookieDriveResolver : public DriveLinkResolver {
public:
    StoredCookieDriveResolver(const SiteExtractor &sites, const CookieStore &cookies);

    std::optional<QString> googleDriveFileId(const QString &url) override;
    QCoro::Task<std::optional<DriveRedirect>> resolveGoogleDrive(const QString &fileId) override;

private:
    const SiteExtractor &m_sites;
    const CookieStore &m_cookies;
};

} // namespace kestro
