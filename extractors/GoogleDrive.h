#pragma once

#include "extractors/ExtractorConfig.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Where and how a Google Drive file is fetched.
struct DriveDownload {
    std::optional<QString> cookie; // the stored header merged with what Drive set
    QString fileName;              // safe to use as a file name
    std::optional<qint64> size;
    QString url;
};

// The Drive file id of a link on one of the Drive hosts, or none.
std::optional<QString> googleDriveFileId(const QString &link);

// The file's view page, where the user signs in.
QString driveViewUrl(const QString &fileId);
// The direct download address of a file id.
QString driveDownloadUrl(const QString &fileId);

// Resolves a Drive file into an address that delivers it. None when Drive
// answered with a page that has neither a download form nor sign-in marks.
// Fails with LoginNeededError for a sign-in or access page, and with the
// transport error otherwise. The whole resolution is bounded in time (the
// limits and host map of `config`); the Cookie header goes only to Drive hosts.
QCoro::Task<std::optional<DriveDownload>> resolveGoogleDrive(ExtractorConfig config, QString fileId,
                                                             std::optional<QString> cookie);

// The download form's address on a warning page with its inputs as the query,
// resolved against the page's own address; none without such a form.
std::optional<QString> driveConfirmUrl(const QString &page, const QString &fileId, const QUrl &pageUrl);
std::optional<QString> driveFileNameFromPage(const QString &page);
bool isGoogleSignInPage(const QString &page);
bool isGenericDriveName(const QString &text);
// A name from a Content-Disposition value or a plain name; "gdrive_" and the
// id's first 8 characters when neither is usable. Throws std::invalid_argument
// for a Content-Disposition name with a malformed percent escape.
QString driveFileName(const QString &valueOrName, const QString &fileId);
std::optional<QString> mergeCookieHeaders(const std::optional<QString> &first, const std::optional<QString> &second);
// The cookies of a Set-Cookie header text: one line per header, as
// HttpClient joins them, each of which may hold several joined with ",".
std::optional<QString> cookiesFromSetCookie(const std::optional<QString> &setCookie);

} // namespace kestro
