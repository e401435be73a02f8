#include "torrent/Magnet.h"

#include "core/engine/HttpHeaders.h"
#include "torrent/Metainfo.h"

#include <QRegularExpression>
#include <QUrl>

namespace kestro {

namespace {

// One query value decoded once: "+" is a space, "%XY" a byte, and a "%"
// that does not start an escape stays as it is.
QString decodeQueryValue(QStringView raw)
{
    const QByteArray in = raw.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && http::hexDigit(in[i + 1]) >= 0 && http::hexDigit(in[i + 2]) >= 0) {
            out += char(http::hexDigit(in[i + 1]) << 4 | http::hexDigit(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return QString::fromUtf8(out);
}

// A v1 hash: 40 hex digits or 32 base32 characters, not part of a longer run.
const QRegularExpression &btihPattern()
{
    static const QRegularExpression re(QStringLiteral("urn:btih:([0-9a-fA-F]{40}|[A-Za-z2-7]{32})(?![0-9A-Za-z])"));
    return re;
}

} // namespace

MagnetLink parseMagnetLink(const QString &link)
{
    const QUrl url(link);
    if (!url.isValid() || url.scheme() != QLatin1String("magnet"))
        throw MagnetLinkError(QStringLiteral("Not a magnet link"));

    // The query is read from the link text itself so that every value is
    // decoded exactly once.
    QStringView query;
    const qsizetype mark = link.indexOf(QLatin1Char('?'));
    if (mark >= 0) {
        query = QStringView(link).sliced(mark + 1);
        const qsizetype hash = query.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            query = query.first(hash);
    }

    MagnetLink m;
    bool haveName = false;
    for (QStringView pair : query.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = decodeQueryValue(eq < 0 ? pair : pair.first(eq));
        const QString value = eq < 0 ? QString() : decodeQueryValue(pair.sliced(eq + 1));
        if (key == QLatin1String("xt")) {
            // Several topics may be given (v2, other networks): the first v1 hash counts.
            if (m.infoHash.isNull()) {
                const QRegularExpressionMatch match = btihPattern().match(value);
                if (match.hasMatch()) {
                    const QString hash = match.captured(1);
                    // The pattern took only digits of the one form or the other.
                    m.infoHash = *(hash.size() == 32 ? InfoHash::fromBase32(hash) : InfoHash::fromHex(hash));
                }
            }
        } else if (key == QLatin1String("dn") && !haveName) {
            m.displayName = value;
            haveName = true;
        } else if (key == QLatin1String("tr")) {
            m.trackers << value;
        }
    }
    if (m.infoHash.isNull())
        throw MagnetLinkError(QStringLiteral("Invalid magnet link: missing info hash"));
    return m;
}

} // namespace kestro
