#pragma once

// What the program reads out of HTTP heads and addresses, for the transfer
// client and the extractors' client alike.

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestro {

// The two browsers the program presents itself as.
namespace UserAgent {
extern const QByteArray DESKTOP;
extern const QByteArray ANDROID;
} // namespace UserAgent

namespace http {

// A Content-Length value: the whole number it holds, none when absent or not a
// number.
std::optional<qint64> contentLength(const std::optional<QString> &value);
std::optional<qint64> contentLength(const std::optional<QByteArray> &value);

// The total size of a Content-Range value ("bytes a-b/total"); none for "*"
// or anything else.
std::optional<qint64> contentRangeTotal(const std::optional<QString> &value);
std::optional<qint64> contentRangeTotal(const std::optional<QByteArray> &value);

// Whether a Content-Type value says text/html, in any letter case.
bool isHtml(const std::optional<QString> &contentType);
bool isHtml(const std::optional<QByteArray> &contentType);

// The value of one hexadecimal digit, -1 for any other character.
int hexDigit(char c);

// Percent-decodes as UTF-8, strictly: a "%" not followed by two hex digits, or
// bytes that are not UTF-8, give none.
std::optional<QString> decodeUriComponent(const QString &text);

} // namespace http

} // namespace kestro
