#pragma once

#include "core/engine/HttpHeaders.h"
#include "core/records/MediaInfo.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

// The user agents the extractors present themselves with, on top of the
// program's two (core/engine/HttpHeaders.h).
namespace UserAgent {
extern const QByteArray IPHONE;
extern const QByteArray CRAWLER;
extern const QByteArray CRAWLER_SHORT;
} // namespace UserAgent

// Numeric (hexadecimal and decimal) and the five named entities plus &nbsp;,
// decoded in one pass: "&amp;lt;" gives "&lt;". Undecodable entities stay.
QString decodeHtmlEntities(const QString &text);

// "\/", "\\" and "\uXXXX" escapes found in a page's script, decoded in one pass.
QString unescapeJsonString(const QString &text);

// The text when it starts with "http", else none.
std::optional<QString> httpUrlOrNull(const std::optional<QString> &text);

// A title that is a sign-in or error page's title, or just the site's name.
bool isUnusableTitle(const std::optional<QString> &title, const QStringList &siteNames);

// A 32-bit hash of the text's UTF-16 units that never changes between runs or
// versions (31 * h + unit, wrapping).
qint32 stableHash(const QString &text);

// The id an extractor uses when the site gives none: |stableHash(url)| in decimal.
QString fallbackId(const QString &url);

// The file name in a Content-Disposition value (plain or filename*=UTF-8''),
// trimmed but still percent-encoded; none without one.
std::optional<QString> dispositionFileName(const QString &value);

// UTF-8 percent-encoding of everything but letters, digits and - _ . ! ~ * ' ( ).
QString encodeUriComponent(const QString &text);

// The address with "name=value" added to its query: "&" when it has one, else "?".
QString withQueryItem(const QString &url, const QString &item);

// A JSON-escaped text from a page's script made readable, then cleanTitle.
std::optional<QString> cleanEscapedTitle(const std::optional<QString> &text);

// An absolute http(s) address; "//host/..." gets "https:". Anything else
// (relative, javascript:, data:, blank) is none.
std::optional<QString> webUrl(const std::optional<QString> &text);

// A format of a video with sound in the usual codecs, "h264" and "aac".
MediaFormat avFormat(QString id, QString ext);

// The one way an extractor assembles its result: a format is kept only with
// an absolute http(s) stream address, the thumbnail only when it is one.
class SocialResult {
public:
    // False, and nothing kept, when the address is not a web address: the
    // caller then tries its next candidate.
    bool add(MediaFormat format, const std::optional<QString> &streamUrl);
    bool isEmpty() const { return m_formats.isEmpty(); }
    QList<MediaFormat> &formats() { return m_formats; }

    MediaInfo build(QString id, QString platform, QString title, MediaInfo::SocialExtras extras = {}) const;

private:
    QList<MediaFormat> m_formats;
};

} // namespace kestro
