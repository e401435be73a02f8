#pragma once

// What the program reads out of HTTP heads and addresses, for the transfer
// client and the extractors' client alike.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kestro {

// Request headers in the order they are sent.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The head of an answer, as HttpClient hands it out to every client: looked
// up by name in any letter case. Repeated headers come joined with ", ",
// except Set-Cookie lines, joined with "\n" (an expiry date holds a comma).
class ResponseHeaders {
public:
    ResponseHeaders() = default;
    explicit ResponseHeaders(HeaderList pairs) : m_pairs(std::move(pairs)) { }

    std::optional<QByteArray> value(QByteArrayView name) const;
    // The value as UTF-8 text.
    std::optional<QString> text(QByteArrayView name) const;
    // Names as the server sent them, in its order.
    const HeaderList &pairs() const { return m_pairs; }

private:
    HeaderList m_pairs;
};

// The two browsers the program presents itself as.
namespace UserAgent {
extern const QByteArray DESKTOP;
extern const QByteArray ANDROID;
} // namespace UserAgent

namespace http {

// A Content-Length value: the whole number it holds, none when absent or not a
// number.
std::optional<qint64> contentLength(const std::optional<QByteArray> &value);
std::optional<qint64> contentLength(const ResponseHeaders &headers);

// The total size of a Content-Range value ("bytes a-b/total"); none for "*"
// or anything else.
std::optional<qint64> contentRangeTotal(const std::optional<QByteArray> &value);
std::optional<qint64> contentRangeTotal(const ResponseHeaders &headers);

// What a 206 answer says it carries: "bytes first-last/total" (total none for "*").
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;
};
std::optional<ContentRange> contentRange(const ResponseHeaders &headers);

// Whether a 206 answer to a request for bytes `from` to `to` (inclusive; none:
// to the end) is one to write at `from`: its Content-Range starts there, ends
// no later than asked, and its Content-Length, when given, is its range's
// length. A server may send less than asked, never other bytes or more.
bool answersRange(const ResponseHeaders &headers, qint64 from, std::optional<qint64> to);

// Whether the body is sent in an encoding (gzip, br, ...) rather than as the file's own bytes.
bool isEncoded(const ResponseHeaders &headers);

// Whether a Content-Type value says text/html, in any letter case.
bool isHtml(const std::optional<QByteArray> &contentType);
bool isHtml(const ResponseHeaders &headers);

// The value of one hexadecimal digit, -1 for any other character.
int hexDigit(char c);

// Percent-decodes as UTF-8, strictly: a "%" not followed by two hex digits, or
// bytes that are not UTF-8, give none.
std::optional<QString> decodeUriComponent(const QString &text);

} // namespace http

} // namespace kestro
