#pragma once

#include "core/engine/HttpHeaders.h"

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


} // namespace kestro
