/*
 * Maps content types to file extensions through one table with two columns, one for final names
 * and one for probed names. Both public extension functions go through lookup, which normalises
 * the type with mimeTypeKey and reads the column its caller picked. An absent or unlisted type
 * gives no extension.
 */
#include "core/engine/MimeExtensions.h"

namespace kestro {

namespace {

// One row per content type key: the extension of final names, then that of probed names.
struct MimeRow {
    const char *key;
    const char *finalExtension;  // nullptr: none
    const char *probedExtension; // nullptr: none
};

// Keys must be lower-case and without parameters, since they are compared exactly with what
// mimeTypeKey returns.
constexpr MimeRow kMimeRows[] = {
    {"video/mp4", "mp4", "mp4"},
    {"video/webm", "webm", "webm"},
    {"video/x-matroska", "mkv", nullptr},
    {"video/3gpp", "3gp", "3gp"},
    {"audio/mpeg", "mp3", "mp3"},
    {"audio/mp4", "m4a", "m4a"},
    {"audio/ogg", "ogg", "ogg"},
    {"audio/wav", "wav", "wav"},
    {"audio/aac", "aac", "aac"},
    {"audio/flac", "flac", "flac"},
    {"audio/opus", "opus", "opus"},
    {"audio/webm", "weba", "weba"},
    {"application/pdf", "pdf", "pdf"},
    {"application/zip", "zip", "zip"},
    {"application/x-7z-compressed", "7z", "7z"},
    {"application/x-rar-compressed", "rar", nullptr},
    {"application/vnd.rar", nullptr, "rar"},
    {"application/vnd.android.package-archive", "apk", "apk"},
    {"application/x-msdownload", "exe", nullptr},
    {"image/jpeg", "jpg", "jpg"},
    {"image/png", "png", "png"},
    {"text/plain", nullptr, "txt"},
};

// The member pointer selects the column. A nullptr there counts as no match: "text/plain" gives
// "txt" for probed names but nothing for final ones.
std::optional<QString> lookup(const std::optional<QString> &contentType, const char *MimeRow::*column)
{
    if (!contentType)
        return std::nullopt;
    const QString key = mimeTypeKey(*contentType);
    for (const MimeRow &row : kMimeRows)
        if (key == QLatin1String(row.key))
            return row.*column ? std::optional<QString>(QString::fromLatin1(row.*column)) : std::nullopt;
    return std::nullopt;
}

} // namespace

// Drops parameters and letter case: "Video/MP4; codecs=x" becomes "video/mp4".
QString mimeTypeKey(const QString &contentType)
{
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

std::optional<QString> extensionForMimeType(const std::optional<QString> &contentType)
{
    return lookup(contentType, &MimeRow::finalExtension);
}

QString withMimeExtension(const QString &name, const std::optional<QString> &contentType)
{
    // A dot at any position counts as an extension, so "v1.2 notes" is returned unchanged.
    if (name.contains(QLatin1Char('.')))
        return name;
    if (auto ext = lookup(contentType, &MimeRow::probedExtension))
        return name + QLatin1Char('.') + *ext;
    return name;
}

} // namespace kestro
