/*
 * Exchanges a Google Drive link for a fresh address when its download starts. fetchTarget() holds
 * the common steps and leaves recognising and resolving to two virtual methods; the stored-cookie
 * version hands these to the free functions of the same names.
 */
#include "extractors/DriveLinkResolver.h"

#include "core/stores/CookieStore.h"
#include "extractors/GoogleDrive.h"
#include "extractors/SiteExtractor.h"
#include "extractors/SiteTable.h"

namespace kestro {

QCoro::Task<FetchTarget> DriveLinkResolver::fetchTarget(QString url, std::optional<QString> cookie)
{
    FetchTarget target{std::move(url), std::move(cookie)};
    const auto fileId = googleDriveFileId(target.url);
    if (!fileId)
        co_return target;
    // Set before resolving, so it stays true even when Drive names no new address.
    target.driveLink = true;
    // Nothing of `this` is touched once the resolution has been awaited.
    auto resolving = resolveGoogleDrive(*fileId);
    auto redirect = co_await std::move(resolving);
    if (redirect) {
        // Address and cookie change together: a redirect without a cookie also clears the one
        // passed in.
        target.url = std::move(redirect->url);
        target.cookie = std::move(redirect->cookie);
    }
    co_return target;
}

StoredCookieDriveResolver::StoredCookieDriveResolver(const SiteExtractor &sites, const CookieStore &cookies)
    : m_sites(sites), m_cookies(cookies)
{
}

std::optional<QString> StoredCookieDriveResolver::googleDriveFileId(const QString &url)
{
    // The namespace is needed: the bare name would find this method and recurse.
    return kestro::googleDriveFileId(url);
}

QCoro::Task<std::optional<DriveRedirect>> StoredCookieDriveResolver::resolveGoogleDrive(const QString &fileId)
{
    const auto cookie =
        m_cookies.cookieForUrl(QStringLiteral("https://") + QLatin1String(hosts::driveWeb) + QLatin1Char('/'));
    auto resolving = kestro::resolveGoogleDrive(m_sites.config(), fileId, cookie);
    const auto drive = co_await std::move(resolving);
    if (!drive)
        co_return std::nullopt;
    co_return DriveRedirect{drive->url, drive->cookie};
}

} // namespace kestro
