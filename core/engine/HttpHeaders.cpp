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

namespace http {

namespace {

std::optional<QString> latin1(const std::optional<QByteArray> &value)
{
    if (!value)
        return std::nullopt;
    return QString::fromLatin1(*value);
}

} // namespace

std::optional<qint64> contentLength(const std::optional<QString> &value)
{
    bool ok = false;
    const qint64 n = value.value_or(QString()).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<qint64> contentLength(const std::optional<QByteArray> &value)
{
    return contentLength(latin1(value));
}

std::optional<qint64> contentRangeTotal(const std::optional<QString> &value)
{
    static const QRegularExpression total(QStringLiteral(R"(/(\d+))"));
    const auto m = total.match(value.value_or(QString()));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

std::optional<qint64> contentRangeTotal(const std::optional<QByteArray> &value)
{
    return contentRangeTotal(latin1(value));
}

bool isHtml(const std::optional<QString> &contentType)
{
    return contentType.value_or(QString()).contains(QLatin1String("text/html"), Qt::CaseInsensitive);
}

bool isHtml(const std::optional<QByteArray> &contentType)
{
    return isHtml(latin1(contentType));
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
        const int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(out);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace http

} // namespace kestro
