/*
 * Holds the helpers the extractors share: decoding of page text, ids made from hashes, address
 * building and checking, and the assembly of results. Both decoders copy the text between matches
 * and never look at their own output again. webUrl is the gate for results: SocialResult passes
 * each stream address and the thumbnail through it. Apart from patterns and word lists built once,
 * nothing is kept between calls.
 */
#include "extractors/Toolkit.h"

#include "extractors/SiteExtractor.h"
#include "extractors/SiteTable.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cstdlib>

namespace kestro {

namespace UserAgent {
const QByteArray IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 "
                          "(KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1";
// The first literal is wrapped in a QByteArray so that "+" joins text; two plain character
// pointers cannot be added.
const QByteArray CRAWLER =
    QByteArray("facebookexternalhit/1.1 (+http://") + hosts::facebookWww + "/externalhit_uatext.php)";
const QByteArray CRAWLER_SHORT = "facebookexternalhit/1.1";
} // namespace UserAgent

namespace {

std::optional<QString> codePointText(const QString &digits, int base)
{
    bool ok = false;
    const qulonglong cp = digits.toULongLong(&ok, base);
    // Refuses digits that overflow, values above the last Unicode code point, and surrogates,
    // which are not characters by themselves. "41" in base 16 and "65" in base 10 both give "A".
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    const char32_t c = char32_t(cp);
    // A code point above 0xFFFF becomes two UTF-16 units, which a single QChar could not hold.
    return QString::fromUcs4(&c, 1);
}

} // namespace

QString decodeHtmlEntities(const QString &text)
{
    // Needs the closing semicolon and the exact lower-case name, so other entities are not matched
    // and stay as written.
    static const QRegularExpression entity(
        QStringLiteral("&(?:#x([0-9a-fA-F]+)|#([0-9]+)|(amp|lt|gt|quot|apos|nbsp));"));
    QString out;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        std::optional<QString> replacement;
        if (m.hasCaptured(1))
            replacement = codePointText(m.captured(1), 16);
        else if (m.hasCaptured(2))
            replacement = codePointText(m.captured(2), 10);
        else {
            const QString name = m.captured(3);
            replacement = name == QLatin1String("amp") ? QStringLiteral("&")
                : name == QLatin1String("lt")          ? QStringLiteral("<")
                : name == QLatin1String("gt")          ? QStringLiteral(">")
                : name == QLatin1String("quot")        ? QStringLiteral("\"")
                : name == QLatin1String("apos")        ? QStringLiteral("'")
                                                       : QStringLiteral(" ");
        }
        // The copy position is not moved here, so the undecodable entity goes out unchanged with
        // the next piece of text.
        if (!replacement)
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += *replacement;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString unescapeJsonString(const QString &text)
{
    // A double backslash is consumed as a pair, so the "u0041" after one stays plain text instead
    // of becoming "A". Escapes outside this pattern, such as \n, are left alone.
    static const QRegularExpression escape(QStringLiteral(R"re(\\(?:(/)|(\\)|u([0-9a-fA-F]{4})))re"));
    QString out;
    qsizetype last = 0;
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        if (m.hasCaptured(1))
            out += QLatin1Char('/');
        else if (m.hasCaptured(2))
            out += QLatin1Char('\\');
        else
            out += QChar(char16_t(m.captured(3).toUShort(nullptr, 16)));
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

std::optional<QString> httpUrlOrNull(const std::optional<QString> &text)
{
    // Tests the prefix only; webUrl is the function that parses the address.
    if (text && text->startsWith(QLatin1String("http")))
        return text;
    return std::nullopt;
}

bool isUnusableTitle(const std::optional<QString> &title, const QStringList &siteNames)
{
    const QString t = title.value_or(QString()).trimmed().toLower();
    // A blank title is not reported as unusable, so callers deal with missing titles separately.
    if (t.isEmpty())
        return false;
    static const QStringList marks = {QStringLiteral("log in"), QStringLiteral("sign up"),
                                      QStringLiteral("login"),  QStringLiteral("error"),
                                      QStringLiteral("خطأ"),    QStringLiteral("تسجيل الدخول")};
    for (const auto &mark : marks) {
        if (t.contains(mark))
            return true;
    }
    // The title is in lower case by now and compared whole, so the site names must be given in
    // lower case.
    return siteNames.contains(t);
}

qint32 stableHash(const QString &text)
{
    // Unsigned, because its overflow wraps by definition while signed overflow is undefined. "ab"
    // gives 31 * 97 + 98 = 3105.
    quint32 h = 0;
    for (const QChar c : text)
        h = 31 * h + c.unicode();
    return qint32(h);
}

QString fallbackId(const QString &url)
{
    // Widened to 64 bits first: the lowest 32-bit value, -2147483648, has no positive counterpart
    // in 32 bits.
    return QString::number(std::llabs(qint64(stableHash(url))));
}

std::optional<QString> dispositionFileName(const QString &value)
{
    // The name ends at a quote, semicolon or line break. When a value holds both forms, the one
    // that comes first is used.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(filename[*]?\s*=\s*(?:UTF-8'')?["']?([^"';\r\n]+)["']?)re"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).trimmed();
}

QString encodeUriComponent(const QString &text)
{
    // Qt already leaves letters, digits and - . _ ~ alone; the second argument adds the rest. "a
    // b&c" gives "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

QString withQueryItem(const QString &url, const QString &item)
{
    // The fragment is set aside because a query has to come before it: "u?a=1#t" with "b=2" gives
    // "u?a=1&b=2#t".
    const qsizetype fragment = url.indexOf(QLatin1Char('#'));
    const QString base = fragment < 0 ? url : url.left(fragment);
    const QString rest = fragment < 0 ? QString() : url.mid(fragment);
    // A null character means that no glue is needed, as the address already ends in "?" or "&".
    // The item is added as given, so its value must already be encoded.
    const QChar glue = !base.contains(QLatin1Char('?'))                      ? QLatin1Char('?')
        : base.endsWith(QLatin1Char('?')) || base.endsWith(QLatin1Char('&')) ? QChar()
                                                                             : QLatin1Char('&');
    return glue.isNull() ? base + item + rest : base + glue + item + rest;
}

std::optional<QString> cleanEscapedTitle(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return SiteExtractor::cleanTitle(unescapeJsonString(*text));
}

std::optional<QString> webUrl(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.startsWith(QLatin1String("//")))
        t.prepend(QLatin1String("https:"));
    // Strict parsing turns down malformed addresses that Qt would otherwise repair.
    const QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    // Returns the trimmed text rather than the parsed form, so the spelling of a signed address is
    // not changed.
    return t;
}

MediaFormat avFormat(QString id, QString ext)
{
    MediaFormat f;
    f.format_id = std::move(id);
    f.ext = std::move(ext);
    f.vcodec = QStringLiteral("h264");
    f.acodec = QStringLiteral("aac");
    return f;
}

// The format is taken by value, so a caller can fill one template and offer it again with another
// address.
bool SocialResult::add(MediaFormat format, const std::optional<QString> &streamUrl)
{
    const auto url = webUrl(streamUrl);
    if (!url)
        return false;
    format.stream_url = *url;
    m_formats.append(std::move(format));
    return true;
}

// An unusable thumbnail is dropped, not treated as a failure. The format list is not checked here,
// so callers test it before building.
MediaInfo SocialResult::build(QString id, QString platform, QString title, MediaInfo::SocialExtras extras) const
{
    extras.thumbnail = webUrl(extras.thumbnail);
    return MediaInfo::social(m_formats, std::move(id), std::move(platform), std::move(title), std::move(extras));
}

} // namespace kestro
