#include "core/hls/HlsPlaylist.h"

#include "core/base/AppError.h"
#include "core/engine/HttpClient.h"
#include "core/texts/Localisation.h"

#include <QRegularExpression>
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

// A plain name relative to the playlist's folder ("seg_0001.ts", "v/7.ts"):
// nothing in it that resolving could change, so the address is the folder's
// followed by the name.
bool isPlainRelative(QByteArrayView line)
{
    if (line.isEmpty() || line.front() == '/')
        return false;
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : '/';
        if (c == '/') {
            const QByteArrayView part = line.sliced(segmentStart, i - segmentStart);
            if (part.isEmpty() || part == "." || part == "..")
                return false;
            segmentStart = i + 1;
            continue;
        }
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~';
        if (!plain)
            return false;
    }
    return true;
}

// The folder part of the playlist's address as resolving writes it, for
// plain names; empty when that address is not http(s).
QString plainPrefix(const QString &playlistUrl)
{
    const QString probe = resolvePlaylistUrl(playlistUrl, QStringLiteral("x"));
    if (!probe.endsWith(u'x') || !isHttpAddress(probe))
        return {};
    return probe.chopped(1);
}

struct ByteSpan {
    qint64 start;
    qint64 length;
};

// A length and offset as written; a zero length (no valid Range for it),
// numbers past 64 bits, or an end past them, come only from a broken playlist.
ByteSpan byteRange(const QString &lengthText, std::optional<qint64> offset, qint64 runningOffset)
{
    bool ok = false;
    const qint64 length = lengthText.toLongLong(&ok);
    const qint64 start = offset.value_or(runningOffset);
    if (!ok || length <= 0 || start < 0 || length > std::numeric_limits<qint64>::max() - start)
        failPlaylist();
    return {start, length};
}

QString rangeText(qint64 start, qint64 length)
{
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

// Each line of the text split at line feeds, trimmed, as a view into it:
// a playlist of millions of lines is never copied line by line.
template <typename F>
void forEachLine(const QByteArray &text, F &&f)
{
    const QByteArrayView all(text);
    for (qsizetype from = 0; from <= all.size();) {
        qsizetype end = all.indexOf('\n', from);
        if (end < 0)
            end = all.size();
        f(all.sliced(from, end - from).trimmed());
        from = end + 1;
    }
}

// The init section a map tag names (the tag from "#EXT-X-MAP:" on), or
// none when it names no address.
std::optional<HlsSegment> mapSection(QByteArrayView tag, const QString &playlistUrl)
{
    static const QRegularExpression mapUriRe(QStringLiteral(".*URI=\"([^\"]+)\""));
    static const QRegularExpression mapRangeRe(QStringLiteral(".*BYTERANGE=\"(\\d+)(?:@(\\d+))?\""));
    const QString rest = QString::fromUtf8(tag);
    const auto uri =
        mapUriRe.match(rest, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!uri.hasMatch())
        return std::nullopt;
    HlsSegment init;
    init.url = httpAddress(playlistUrl, uri.captured(1));
    // A single-file stream keeps its init section at the front of the media
    // file: without the range the whole file would be prepended.
    const auto mapRange =
        mapRangeRe.match(rest, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (mapRange.hasMatch()) {
        const ByteSpan span = byteRange(mapRange.captured(1), offsetOf(mapRange, 2), 0);
        init.range = rangeText(span.start, span.length);
    }
    return init;
}

// The number of the first "#EXT-X-MEDIA-SEQUENCE:" followed by digits, else 0.
qint64 firstSequence(const QByteArray &text)
{
    static constexpr QByteArrayView tag("#EXT-X-MEDIA-SEQUENCE:");
    for (qsizetype at = text.indexOf(tag); at >= 0; at = text.indexOf(tag, at + 1)) {
        qsizetype end = at + tag.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + tag.size())
            return QByteArrayView(text).sliced(at + tag.size(), end - at - tag.size()).toLongLong();
    }
    return 0;
}

// The variant with the highest BANDWIDTH (the later one on a tie) and the
// AUDIO group its tag names.
struct Variant {
    QString url;
    std::optional<QString> audioGroup;
};

std::optional<Variant> chooseVariant(const QByteArray &utf8, const QString &playlistUrl)
{
    static const QRegularExpression bandwidthRe(QStringLiteral("BANDWIDTH=(\\d+)"));
    static const QRegularExpression audioRe(QStringLiteral("[:,]AUDIO=\"([^\"]*)\""));
    qint64 best = -1;
    std::optional<Variant> choice;
    std::optional<qint64> pending; // the bandwidth of a variant tag waiting for its address
    std::optional<QString> pendingAudio;
    forEachLine(utf8, [&](QByteArrayView line) {
        if (line.isEmpty())
            return;
        if (pending && !line.startsWith('#') && *pending >= best) {
            const QString address = resolvePlaylistUrl(playlistUrl, QString::fromUtf8(line));
            if (isHttpAddress(address)) {
                best = *pending;
                choice = Variant{address, pendingAudio};
            }
        }
        pending.reset();
        pendingAudio.reset();
        if (line.startsWith("#EXT-X-STREAM-INF")) {
            const QString tag = QString::fromUtf8(line);
            const auto m = bandwidthRe.match(tag);
            pending = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            const auto audio = audioRe.match(tag);
            if (audio.hasMatch())
                pendingAudio = audio.captured(1);
        }
    });
    return choice;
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

bool HlsPlaylist::isMaster(const QByteArray &utf8)
{
    return utf8.contains("#EXT-X-STREAM-INF");
}

bool HlsPlaylist::isMaster(const QString &text)
{
    return text.contains(QLatin1String("#EXT-X-STREAM-INF"));
}

std::optional<QString> HlsPlaylist::pickVariant(const QString &text, const QString &playlistUrl)
{
    return pickVariant(text.toUtf8(), playlistUrl);
}

std::optional<QString> HlsPlaylist::pickVariant(const QByteArray &utf8, const QString &playlistUrl)
{
    const auto variant = chooseVariant(utf8, playlistUrl);
    return variant ? std::optional<QString>(variant->url) : std::nullopt;
}

std::optional<QString> HlsPlaylist::audioRendition(const QByteArray &utf8, const QString &playlistUrl)
{
    static const QRegularExpression typeRe(QStringLiteral("[:,]TYPE=AUDIO(?:,|$)"));
    static const QRegularExpression groupRe(QStringLiteral("[:,]GROUP-ID=\"([^\"]*)\""));
    static const QRegularExpression uriRe(QStringLiteral("[:,]URI=\"([^\"]+)\""));
    static const QRegularExpression defaultRe(QStringLiteral("[:,]DEFAULT=YES(?:,|$)"));
    const auto variant = chooseVariant(utf8, playlistUrl);
    if (!variant || !variant->audioGroup)
        return std::nullopt;
    // The rendition a player starts with: the group's default, else its first.
    std::optional<QString> chosen;
    bool chosenIsDefault = false;
    bool found = false;
    forEachLine(utf8, [&](QByteArrayView line) {
        if (chosenIsDefault || !line.startsWith("#EXT-X-MEDIA:"))
            return;
        const QString tag = QString::fromUtf8(line);
        const auto group = groupRe.match(tag);
        if (!typeRe.match(tag).hasMatch() || !group.hasMatch() || group.captured(1) != *variant->audioGroup)
            return;
        const bool isDefault = defaultRe.match(tag).hasMatch();
        if (found && !isDefault)
            return;
        found = true;
        chosenIsDefault = isDefault;
        const auto uri = uriRe.match(tag);
        chosen = uri.hasMatch() ? std::optional<QString>(uri.captured(1)) : std::nullopt;
    });
    if (!chosen)
        return std::nullopt; // the variant carries its own sound
    return httpAddress(playlistUrl, *chosen);
}

HlsPlaylist HlsPlaylist::parse(const QString &text, const QString &playlistUrl)
{
    return parse(text.toUtf8(), playlistUrl);
}

HlsPlaylist HlsPlaylist::parse(const QByteArray &text, const QString &playlistUrl)
{
    static const QRegularExpression methodRe(QStringLiteral("METHOD=([A-Z0-9-]+)"));
    static const QRegularExpression uriRe(QStringLiteral("URI=\"([^\"]+)\""));
    static const QRegularExpression rangeRe(QStringLiteral("#EXT-X-BYTERANGE:(\\d+)(?:@(\\d+))?"));

    if (text.contains("SAMPLE-AES") || text.size() > qsizetype(std::numeric_limits<quint32>::max()))
        failPlaylist();

    HlsPlaylist playlist;
    playlist.m_text = text;
    playlist.m_url = playlistUrl;
    playlist.m_plainPrefix = plainPrefix(playlistUrl);
    playlist.m_firstSequence = firstSequence(text);
    playlist.complete = text.contains("#EXT-X-ENDLIST") || text.contains("#EXT-X-PLAYLIST-TYPE:VOD");
    playlist.hasHeader = text.contains("#EXTM3U");

    // The first map tag with an address, read line by line: a pattern over
    // the whole text would go back over a long line once per tag in it.
    forEachLine(text, [&](QByteArrayView line) {
        if (playlist.m_init)
            return;
        const qsizetype at = line.indexOf("#EXT-X-MAP:");
        if (at >= 0)
            playlist.m_init = mapSection(line.sliced(at), playlistUrl);
    });
    playlist.fragmentedMp4 = playlist.m_init.has_value();
    std::optional<HlsSegment> currentMap = playlist.m_init;

    qint32 key = -1;
    qint32 pendingRange = -1;
    qint64 offset = 0;
    forEachLine(text, [&](QByteArrayView line) {
        if (line.isEmpty())
            return;
        if (line.startsWith("#EXT-X-KEY")) {
            const QString tag = QString::fromUtf8(line);
            const auto method = methodRe.match(tag);
            if (method.hasMatch() && method.captured(1) == QLatin1String("NONE")) {
                key = -1;
                return;
            }
            const auto uri = uriRe.match(tag);
            if (!method.hasMatch() || method.captured(1) != QLatin1String("AES-128") || !uri.hasMatch())
                failPlaylist();
            playlist.m_keys.append({httpAddress(playlistUrl, uri.captured(1)), parseIv(tag)});
            key = qint32(playlist.m_keys.size() - 1);
        } else if (line.startsWith("#EXT-X-BYTERANGE:")) {
            const auto m = rangeRe.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                return;
            const ByteSpan span = byteRange(m.captured(1), offsetOf(m, 2), offset);
            offset = span.start + span.length;
            playlist.m_ranges.append({span.start, span.length});
            pendingRange = qint32(playlist.m_ranges.size() - 1);
        } else if (line.startsWith("#EXT-X-MAP:")) {
            auto map = mapSection(line, playlistUrl);
            if (map && currentMap && (map->url != currentMap->url || map->range != currentMap->range))
                playlist.m_mapChanges.append({playlist.m_entries.size() + 1, *map});
            if (map)
                currentMap = std::move(map);
        } else if (!line.startsWith('#')) {
            // Refused now rather than when its turn comes.
            if (playlist.m_plainPrefix.isEmpty() || !isPlainRelative(line))
                httpAddress(playlistUrl, QString::fromUtf8(line));
            playlist.m_entries.append({quint32(line.data() - text.constData()), key, std::exchange(pendingRange, -1)});
        }
    });
    return playlist;
}

HlsSegment HlsPlaylist::segment(qsizetype index) const
{
    if (m_init) {
        if (index == 0)
            return *m_init;
        --index;
    }
    const Entry &entry = m_entries.at(index);
    HlsSegment segment;
    const QByteArrayView rest = QByteArrayView(m_text).sliced(entry.at);
    const qsizetype end = rest.indexOf('\n');
    const QByteArrayView line = (end < 0 ? rest : rest.first(end)).trimmed();
    segment.url = !m_plainPrefix.isEmpty() && isPlainRelative(line)
        ? m_plainPrefix + QLatin1String(line.data(), line.size())
        : resolvePlaylistUrl(m_url, QString::fromUtf8(line));
    if (entry.range >= 0)
        segment.range = rangeText(m_ranges[entry.range].start, m_ranges[entry.range].length);
    if (entry.key >= 0) {
        segment.keyUri = m_keys[entry.key].uri;
        segment.iv = m_keys[entry.key].iv;
    }
    segment.sequence = qint64(quint64(m_firstSequence) + quint64(index)); // wraps instead of overflowing
    return segment;
}

QList<HlsSegment> HlsPlaylist::segments() const
{
    QList<HlsSegment> all;
    all.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        all.append(segment(i));
    return all;
}

} // namespace kestro
