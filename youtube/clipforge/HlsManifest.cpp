#include "youtube/clipforge/HlsManifest.h"

#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeLog.h"

#include <QRegularExpression>
#include <QUrl>
#include <cmath>
#include <limits>

namespace kestro::clipforge {

namespace {

QHash<QString, QString> attributesOf(const QString &line)
{
    static const QRegularExpression pair(QStringLiteral("([^,]+)=(\"[^\"]*\"|[^,]+)"));
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QString rest = colon < 0 ? line : line.mid(colon + 1);
    QHash<QString, QString> attributes;
    auto it = pair.globalMatch(rest);
    while (it.hasNext()) {
        const auto m = it.next();
        attributes.insert(m.captured(1), m.captured(2));
    }
    return attributes;
}

std::optional<qint64> decimal(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<qint64> decimalOf(const std::optional<QString> &text)
{
    return text ? decimal(*text) : std::nullopt;
}

std::optional<QString> segmentAfter(const QStringList &segments, const char *name)
{
    const qsizetype i = segments.indexOf(QLatin1String(name));
    if (i < 0 || i + 1 >= segments.size())
        return std::nullopt;
    return segments[i + 1];
}

std::optional<QString> attribute(const HlsManifest::Entry &e, const char *name)
{
    const auto it = e.attributes.constFind(QLatin1String(name));
    return it == e.attributes.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

[[noreturn]] void fail(const QString &why, const QString &url)
{
    throw FormatError(QStringLiteral("HLS manifest: %1 in %2").arg(why, url));
}

// A size part such as "clen=1000;dur=10.0" (percent-encoded, "+" kept).
struct SizePart {
    qint64 length = 0;
    std::optional<double> duration;
};

SizePart readPart(const QString &encoded, const QString &url)
{
    QByteArray raw = encoded.toUtf8();
    raw.replace('+', "%2B");
    const QString part = QUrl::fromPercentEncoding(raw);
    static const QRegularExpression clen(QStringLiteral("clen=(\\d+)"));
    static const QRegularExpression dur(QStringLiteral("dur=(\\d+\\.\\d+)"));
    const auto c = clen.match(part);
    if (!c.hasMatch())
        fail(QStringLiteral("size part without clen"), url);
    SizePart out;
    const auto length = decimal(c.captured(1));
    if (!length)
        fail(QStringLiteral("clen out of range"), url);
    out.length = *length;
    if (const auto d = dur.match(part); d.hasMatch())
        out.duration = d.captured(1).toDouble();
    return out;
}

} // namespace

HlsManifest HlsManifest::parse(const QString &text)
{
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString &l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    qsizetype start = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("#EXT-X-INDEPENDENT-SEGMENTS"))) {
            start = i + 1;
            break;
        }
    }
    HlsManifest manifest;
    for (qsizetype i = start; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith(QLatin1String("#EXT-X-MEDIA:"))) {
            Entry e{attributesOf(line), {}};
            const auto uri = e.attributes.constFind(QStringLiteral("URI"));
            if (uri == e.attributes.constEnd())
                throw FormatError(QStringLiteral("HLS manifest: media line without URI: ") + line);
            e.url = uri->size() >= 2 ? uri->mid(1, uri->size() - 2) : QString();
            manifest.m_entries.append(e);
        } else if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            if (i + 1 >= lines.size())
                throw FormatError(QStringLiteral("HLS manifest: variant line without an address: ") + line);
            manifest.m_entries.append({attributesOf(line), lines[++i]});
        } else {
            qCWarning(logHlsManifest).noquote() << "Unknown HLS line:" << line;
        }
    }
    return manifest;
}

QList<std::shared_ptr<const StreamData>> HlsManifest::streamData() const
{
    QList<std::shared_ptr<const StreamData>> out;
    for (const Entry &e : m_entries) {
        if (const auto type = attribute(e, "TYPE"); type && *type != QLatin1String("AUDIO"))
            continue;
        const QStringList segments = e.url.split(QLatin1Char('/'));
        const auto itagText = segmentAfter(segments, "itag");
        const auto itag = itagText ? decimal(*itagText) : std::nullopt;
        if (!itag)
            fail(QStringLiteral("no itag"), e.url);

        auto d = std::make_shared<FixedStreamData>();
        d->tagValue = *itag;
        d->urlValue = e.url;
        d->sourceValue = StreamSource::hls;
        d->containerValue = QStringLiteral("m3u8");
        const auto bandwidth = decimalOf(attribute(e, "BANDWIDTH"));

        if (const auto codecs = attribute(e, "CODECS")) {
            const QStringList items = QString(*codecs).remove(QLatin1Char('"')).split(QLatin1Char(','));
            d->videoCodecValue = items.first();
            d->audioCodecValue = items.last();
        }
        QStringList present;
        for (const auto &c : {d->videoCodecValue, d->audioCodecValue}) {
            if (c)
                present.append(*c);
        }
        d->codecValue = MediaType(QStringLiteral("application"), QStringLiteral("vnd.apple.mpegurl"),
                                  {{QStringLiteral("codecs"), present.join(QLatin1Char(','))}});

        if (const auto resolution = attribute(e, "RESOLUTION")) {
            const QStringList wh = resolution->split(QLatin1Char('x'));
            d->widthValue = decimal(wh.value(0));
            d->heightValue = decimal(wh.value(1));
            if (d->widthValue && d->heightValue)
                d->qualityLabelValue =
                    QString::number(*d->widthValue) + QLatin1Char('x') + QString::number(*d->heightValue);
        }
        d->framerateValue = decimalOf(attribute(e, "FRAME-RATE"));
        if (const auto audio = attribute(e, "AUDIO"); audio && audio->size() >= 2)
            d->audioItagValue = decimal(audio->mid(1, audio->size() - 2));

        const auto audioPart = segmentAfter(segments, "sgoap");
        const auto videoPart = segmentAfter(segments, "sgovp");
        d->audioOnly = !videoPart;
        d->videoOnly = !audioPart;
        qint64 length = 0;
        d->bitrateValue = bandwidth.value_or(0);
        if (audioPart) {
            const SizePart part = readPart(*audioPart, e.url);
            length = part.length;
            if (!bandwidth) {
                // Without a duration there is no bitrate; zero or less would divide by zero.
                if (!part.duration || *part.duration <= 0)
                    fail(QStringLiteral("audio part without a usable dur"), e.url);
                d->bitrateValue = 8 * qint64(std::llround(double(part.length) / *part.duration));
            }
        }
        if (videoPart) {
            const qint64 video = readPart(*videoPart, e.url).length;
            if (video > std::numeric_limits<qint64>::max() - length)
                fail(QStringLiteral("sizes out of range"), e.url);
            length += video;
        }
        d->contentLengthValue = length;
        out.append(d);
    }
    return out;
}

} // namespace kestro::clipforge
