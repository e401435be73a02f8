/*
 * Looks up answer headers and turns their raw bytes into numbers, byte ranges and yes-or-no
 * results, and percent-decodes address text. The overloads taking ResponseHeaders fetch one header
 * by name and hand the optional value to the overload that parses it. An absent header is parsed
 * as an empty byte array, so it ends in nullopt or false like an unusable value, not in an
 * exception. answersRange builds on contentRange and contentLength to judge a whole partial
 * answer.
 */
#include "core/engine/HttpHeaders.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace kestro {

namespace UserAgent {
const QByteArray DESKTOP = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/120.0.0.0 Safari/537.36";
const QByteArray ANDROID = "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/120.0.0.0 Mobile Safari/537.36";
} // namespace UserAgent

std::optional<QByteArray> ResponseHeaders::value(QByteArrayView name) const
{
    for (const auto &[key, value] : m_pairs) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> ResponseHeaders::text(QByteArrayView name) const
{
    const auto raw = value(name);
    if (!raw)
        return std::nullopt;
    return QString::fromUtf8(*raw);
}

namespace http {

std::optional<qint64> contentLength(const std::optional<QByteArray> &value)
{
    bool ok = false;
    const qint64 n = QString::fromLatin1(value.value_or(QByteArray())).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<qint64> contentLength(const ResponseHeaders &headers)
{
    return contentLength(headers.value("content-length"));
}

std::optional<qint64> contentRangeTotal(const std::optional<QByteArray> &value)
{
    static const QRegularExpression total(QStringLiteral(R"(/(\d+))"));
    const auto m = total.match(QString::fromLatin1(value.value_or(QByteArray())));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

std::optional<qint64> contentRangeTotal(const ResponseHeaders &headers)
{
    return contentRangeTotal(headers.value("content-range"));
}

std::optional<ContentRange> contentRange(const ResponseHeaders &headers)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s+(\d{1,18})-(\d{1,18})/(\d{1,18}|\*)\s*$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromLatin1(headers.value("content-range").value_or(QByteArray())));
    if (!m.hasMatch())
        return std::nullopt;
    ContentRange r;
    r.first = m.captured(1).toLongLong();
    r.last = m.captured(2).toLongLong();
    if (m.captured(3) != QLatin1String("*"))
        r.total = m.captured(3).toLongLong();
    // Both ends are inclusive, so the last position must stay below the total: 0-99/100 passes,
    // 0-100/100 is refused.
    if (r.last < r.first || (r.total && r.last >= *r.total))
        return std::nullopt;
    return r;
}

bool answersRange(const ResponseHeaders &headers, qint64 from, std::optional<qint64> to)
{
    const auto range = contentRange(headers);
    if (!range || range->first != from || (to && range->last > *to))
        return false;
    const auto length = contentLength(headers);
    // Inclusive ends again: 100-199 is 199 - 100 + 1 = 100 bytes, and a Content-Length of 99 would
    // fail.
    return !length || *length == range->last - range->first + 1;
}

bool isEncoded(const ResponseHeaders &headers)
{
    const QByteArray coding = headers.value("content-encoding").value_or(QByteArray()).trimmed().toLower();
    return !coding.isEmpty() && coding != "identity";
}

bool isHtml(const std::optional<QByteArray> &contentType)
{
    return contentType.value_or(QByteArray()).toLower().contains("text/html");
}

bool isHtml(const ResponseHeaders &headers)
{
    return isHtml(headers.value("content-type"));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QString> decodeUriComponent(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // An escape cut off by the end of the text yields -1 here, so "%4" is refused just as
        // "%zz" is.
        const int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    // Decoding waits until all bytes are gathered because one character may span several escapes,
    // as "%C3%A9" does for one letter. Stateless makes a sequence cut short at the end an error
    // rather than something kept for a later call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(out);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace http

} // namespace kestro
