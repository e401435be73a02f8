#include "core/hls/HlsPlaylist.h"

#include "core/base/AppError.h"
#include "core/engine/HttpClient.h"
#include "core/texts/Localisation.h"

#include <QRegularExpression>
#include <QStringTokenizer>
#include <QUrl>
#include <limits>

namespace kestro {

namespace {

[[noreturn]] void failPlaylist()
{
    throw AppError(uiText("errExtractionFailed"));
}

bool isHttpAddress(const QString &address)
{
    return isHttpUrl(QUrl(address));
}

// Segment, key and map addresses come from the server: only http(s) is fetched.
QString httpAddress(const QString &playlistUrl, const QString &line)
{
    QString address = resolvePlaylistUrl(playlistUrl, line);
    if (!isHttpAddress(address))
        failPlaylist();
    return address;
}

// A length and offset as written; a zero length (no valid Range for it),
// numbers past 64 bits, or an end past them, come only from a broken playlist.
QString byteRange(const QString &lengthText, std::optional<qint64> offset, qint64 runningOffset, qint64 *end = nullptr)
{
    bool ok = false;
    const qint64 length = lengthText.toLongLong(&ok);
    const qint64 start = offset.value_or(runningOffset);
    if (!ok || length <= 0 || start < 0 || length > std::numeric_limits<qint64>::max() - start)
        failPlaylist();
    if (end)
        *end = start + length;
    return QStringLiteral("bytes=%1-%2").arg(start).arg(start + length - 1);
}

std::optional<qint64> offsetOf(const QRegularExpressionMatch &m, int group)
{
    if (m.captured(group).isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 offset = m.captured(group).toLongLong(&ok);
    if (!ok)
        failPlaylist();
    return offset;
}

// "IV=0x…": left-padded to 32 digits; anything but exactly 16 bytes is refused.
std::optional<QByteArray> parseIv(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("IV=0[xX]([0-9a-fA-F]+)"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QString digits = m.captured(1);
    if (digits.size() > 32)
        failPlaylist();
    return QByteArray::fromHex(digits.rightJustified(32, QLatin1Char('0')).toLatin1());
}

QStringList trimmedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

} // namespace

QString resolvePlaylistUrl(const QString &playlistUrl, const QString &line)
{
    if (line.startsWith(QLatin1String("http://")) || line.startsWith(QLatin1String("https://")))
        return line;
    const QUrl base(playlistUrl);
    const QUrl relative(line);
    if (!base.isValid() || !relative.isValid())
        return line;
    const QUrl resolved = base.resolved(relative);
    return resolved.isValid() ? resolved.toString(QUrl::FullyEncoded) : line;
}

bool HlsPlaylist::isMaster(const QString &text)
{
    return text.contains(QLatin1String("#EXT-X-STREAM-INF"));
}

std::optional<QString> HlsPlaylist::pickVariant(const QString &text, const QString &playlistUrl)
{
    static const QRegularExpression bandwidthRe(QStringLiteral("BANDWIDTH=(\\d+)"));
    const QStringList lines = trimmedLines(text);
    qint64 best = -1;
    std::optional<QString> choice;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(QLatin1String("#EXT-X-STREAM-INF")))
            continue;
        const auto m = bandwidthRe.match(lines[i]);
        const qint64 bandwidth = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        qsizetype next = i + 1;
        while (next < lines.size() && lines[next].isEmpty())
            ++next;
        if (next >= lines.size() || lines[next].startsWith(QLatin1Char('#')) || bandwidth < best)
            continue;
        const QString address = resolvePlaylistUrl(playlistUrl, lines[next]);
        if (!isHttpAddress(address))
            continue;
        best = bandwidth;
        choice = address;
    }
    return choice;
}

HlsPlaylist HlsPlaylist::parse(const QString &text, const QString &playlistUrl)
{
    static const QRegularExpression sequenceRe(QStringLiteral("#EXT-X-MEDIA-SEQUENCE:(\\d+)"));
    static const QRegularExpression mapUriRe(QStringLiteral(".*URI=\"([^\"]+)\""));
    static const QRegularExpression mapRangeRe(QStringLiteral(".*BYTERANGE=\"(\\d+)(?:@(\\d+))?\""));
    static const QRegularExpression methodRe(QStringLiteral("METHOD=([A-Z0-9-]+)"));
    static const QRegularExpression uriRe(QStringLiteral("URI=\"([^\"]+)\""));
    static const QRegularExpression rangeRe(QStringLiteral("#EXT-X-BYTERANGE:(\\d+)(?:@(\\d+))?"));

    if (text.contains(QLatin1String("SAMPLE-AES")))
        failPlaylist();

    HlsPlaylist playlist;
    const auto seqMatch = sequenceRe.match(text);
    qint64 sequence = seqMatch.hasMatch() ? seqMatch.captured(1).toLongLong() : 0;

    // The first map tag with an address, read line by line: a pattern over
    // the whole text would go back over a long line once per tag in it.
    for (const QStringView line : QStringTokenizer(text, QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QLatin1String("#EXT-X-MAP:"));
        if (at < 0)
            continue;
        QString rest = line.sliced(at).toString();
        if (const qsizetype cr = rest.indexOf(QLatin1Char('\r')); cr >= 0)
            rest.truncate(cr);
        const auto uri = mapUriRe.match(rest, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!uri.hasMatch())
            continue;
        HlsSegment init;
        init.url = httpAddress(playlistUrl, uri.captured(1));
        // A single-file stream keeps its init section at the front of the
        // media file: without the range the whole file would be prepended.
        const auto mapRange = mapRangeRe.match(rest, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (mapRange.hasMatch())
            init.range = byteRange(mapRange.captured(1), offsetOf(mapRange, 2), 0);
        playlist.segments.append(init);
        playlist.fragmentedMp4 = true;
        break;
    }

    std::optional<QString> keyUri;
    std::optional<QByteArray> iv;
    std::optional<QString> pendingRange;
    qint64 offset = 0;
    for (const QString &line : trimmedLines(text)) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("#EXT-X-KEY"))) {
            const auto method = methodRe.match(line);
            if (method.hasMatch() && method.captured(1) == QLatin1String("NONE")) {
                keyUri.reset();
                iv.reset();
                continue;
            }
            const auto uri = uriRe.match(line);
            if (!method.hasMatch() || method.captured(1) != QLatin1String("AES-128") || !uri.hasMatch())
                failPlaylist();
            keyUri = httpAddress(playlistUrl, uri.captured(1));
            iv = parseIv(line);
        } else if (line.startsWith(QLatin1String("#EXT-X-BYTERANGE:"))) {
            const auto m = rangeRe.match(line);
            if (!m.hasMatch())
                continue;
            pendingRange = byteRange(m.captured(1), offsetOf(m, 2), offset, &offset);
        } else if (!line.startsWith(QLatin1Char('#'))) {
            HlsSegment segment;
            segment.url = httpAddress(playlistUrl, line);
            segment.range = std::exchange(pendingRange, std::nullopt);
            segment.keyUri = keyUri;
            segment.iv = iv;
            segment.sequence = sequence;
            sequence = qint64(quint64(sequence) + 1); // wraps instead of overflowing
            playlist.segments.append(segment);
        }
    }
    return playlist;
}

} // namespace kestro
