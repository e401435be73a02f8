/*
 * Describes, compares, orders and prints stream records, with `kind` deciding which fields count.
 * hasSound() and hasPicture() turn the kind into two yes-or-no facts, and comparison, hashing,
 * sorting and the table are built on these. The equality test and the hash belong together and
 * must change together. The manifest filters and sorts copies, so its own list keeps its order.
 */
#include "youtube/clipforge/StreamInfo.h"

#include <QHash>
#include <algorithm>

namespace kestro::clipforge {

namespace {

std::string str(const QString &s)
{
    return s.toStdString();
}

Json fragmentsJson(const QList<Fragment> &fragments)
{
    // Starts as an array, so that no fragments give [] and not null.
    Json list = Json::array();
    for (const Fragment &f : fragments)
        list.push_back(f.toJson());
    return list;
}

} // namespace

bool StreamInfo::hasSound() const
{
    // The muxed kinds stand in this list and in the one of hasPicture(). A kind left out of both
    // would count as having neither, which affects sorting, comparison and the table.
    return kind == Kind::audioOnly || kind == Kind::hlsAudioOnly || kind == Kind::muxed || kind == Kind::hlsMuxed;
}

bool StreamInfo::hasPicture() const
{
    return kind == Kind::videoOnly || kind == Kind::hlsVideoOnly || kind == Kind::muxed || kind == Kind::hlsMuxed;
}

// Audio kinds are finished inside the switch and the rest share the line at the end. Tag 140 in an
// mp4 container without a track gives "Audio-only (140 | mp4 | null)".
QString StreamInfo::toString() const
{
    const QString tagText = QString::number(tag);
    switch (kind) {
    case Kind::audioOnly:
        return QStringLiteral("Audio-only (") + tagText + QStringLiteral(" | ") + container.name + QStringLiteral(" | ")
            + (audioTrack ? audioTrack->displayName : QStringLiteral("null")) + QLatin1Char(')');
    case Kind::hlsAudioOnly:
        return QStringLiteral("[HLS] Audio-only (") + tagText + QStringLiteral(" | ") + container.name
            + QLatin1Char(')');
    default:
        break;
    }
    // Built once, on first use. A kind without an entry here would print with an empty opening.
    static const QHash<Kind, QString> openings{{Kind::muxed, QStringLiteral("Muxed (")},
                                               {Kind::hlsMuxed, QStringLiteral("[HLS] Muxed (")},
                                               {Kind::videoOnly, QStringLiteral("Video-only (")},
                                               {Kind::hlsVideoOnly, QStringLiteral("[HLS] Video-only (")}};
    return openings.value(kind) + tagText + QStringLiteral(" | ") + videoResolution.toString() + QLatin1Char('p')
        + QString::number(framerate.framesPerSecond) + QStringLiteral(" | ") + container.name + QLatin1Char(')');
}

Json StreamInfo::toJson() const
{
    Json j;
    j["videoId"] = videoId.toJson();
    j["tag"] = tag;
    // Written percent-encoded, so spaces and other special characters in the address stay escaped.
    j["url"] = str(url.toString(QUrl::FullyEncoded));
    j["container"] = container.toJson();
    j["size"] = size.toJson();
    j["bitrate"] = bitrate.toJson();
    // Captures `j` by reference and adds the three picture fields to it, so the cases below can
    // call it at the point they need.
    auto picture = [&] {
        j["videoQuality"] = str(qualityName(videoQuality));
        j["videoResolution"] = videoResolution.toJson();
        j["framerate"] = framerate.toJson();
    };
    // There is no default case: a kind without its own case would write just the common fields
    // above.
    switch (kind) {
    case Kind::muxed:
    case Kind::hlsMuxed:
        j["audioCodec"] = str(audioCodec);
        j["videoCodec"] = str(videoCodec);
        picture();
        j["codec"] = str(codec.toString());
        j["qualityLabel"] = str(qualityLabel);
        break;
    case Kind::videoOnly:
        j["videoCodec"] = str(videoCodec);
        j["qualityLabel"] = str(qualityLabel);
        picture();
        j["fragments"] = fragmentsJson(fragments);
        j["codec"] = str(codec.toString());
        break;
    case Kind::hlsVideoOnly:
        j["videoCodec"] = str(videoCodec);
        picture();
        j["codec"] = str(codec.toString());
        j["qualityLabel"] = str(qualityLabel);
        // A missing value is written as null, so the key is present for this kind either way.
        j["audioItag"] = audioItag ? Json(*audioItag) : Json();
        break;
    case Kind::audioOnly:
        j["audioCodec"] = str(audioCodec);
        j["codec"] = str(codec.toString());
        j["fragments"] = fragmentsJson(fragments);
        j["qualityLabel"] = str(qualityLabel);
        j["audioTrack"] = audioTrack ? audioTrack->toJson() : Json();
        break;
    case Kind::hlsAudioOnly:
        j["audioCodec"] = str(audioCodec);
        j["codec"] = str(codec.toString());
        j["qualityLabel"] = str(qualityLabel);
        break;
    }
    return j;
}

// Address, size and bitrate play no part, so two records of one stream with different addresses
// are equal. The track counts for kinds with sound: the same tag in two languages is two streams.
bool StreamInfo::sameStream(const StreamInfo &other) const
{
    if (kind != other.kind || tag != other.tag)
        return false;
    return !hasSound() || audioTrack == other.audioTrack;
}

// Uses the same inputs as sameStream() except the kind, so equal streams get equal hashes. Two
// kinds with one tag may collide, which sameStream() then sorts out. A track on a soundless kind
// is left out here because it is ignored there.
size_t StreamInfo::identityHash() const
{
    using ::qHash;
    size_t h = qHash(tag);
    if (hasSound() && audioTrack)
        h ^= qHash(*audioTrack);
    return h;
}

// Audio-only streams come first, then lower resolutions before higher, then lower bitrates. A
// 360-line picture thus precedes a 720-line one even at a higher bitrate; the bitrate decides
// between equal resolutions and between two audio streams.
bool streamLess(const StreamInfo &a, const StreamInfo &b)
{
    if (a.isAudioOnly() != b.isAudioOnly())
        return a.isAudioOnly();
    if (a.hasPicture() && b.hasPicture() && a.videoResolution != b.videoResolution)
        return a.videoResolution < b.videoResolution;
    return a.bitrate < b.bitrate;
}

QList<StreamInfo> StreamManifest::view(StreamInfo::Kind kind) const
{
    QList<StreamInfo> out;
    for (const StreamInfo &s : m_streams) {
        // Streams made of fragments are left out, so a view can be empty although the manifest has
        // streams of that kind.
        if (s.kind == kind && s.fragments.isEmpty())
            out.append(s);
    }
    return out;
}

QString StreamManifest::toString() const
{
    const QStringList header{QStringLiteral("format code"), QStringLiteral("extension"), QStringLiteral("resolution"),
                             QStringLiteral("quality"),     QStringLiteral("bitrate"),   QStringLiteral("size"),
                             QStringLiteral("codecs"),      QStringLiteral("info")};
    QList<StreamInfo> sorted = m_streams;
    // A stable sort keeps streams that compare equal in manifest order, so the table is the same
    // on each call.
    std::stable_sort(sorted.begin(), sorted.end(), streamLess);

    QList<QStringList> rows{header};
    for (const StreamInfo &s : sorted) {
        QStringList cells;
        // Marks the bitrate and size of HLS streams as approximate.
        const QString approx = s.isHls() ? QStringLiteral("~") : QString();
        cells << QString::number(s.tag) << s.container.name
              << (s.hasPicture() ? s.videoResolution.toString() : QStringLiteral("audio only"))
              << (s.hasPicture() ? s.qualityLabel + QString::number(s.framerate.framesPerSecond) : s.qualityLabel)
              << approx + s.bitrate.toString() << approx + s.size.toString();
        if (const auto codecs = s.codec.parameter(QStringLiteral("codecs")))
            cells << *codecs;
        if (s.isVideoOnly())
            cells << QStringLiteral("video only");
        else if (s.kind == StreamInfo::Kind::muxed || s.kind == StreamInfo::Kind::hlsMuxed)
            cells << QStringLiteral("muxed");
        // A muxed stream with codecs and a track reaches nine cells, one more than the header has;
        // the surplus is handled when the lines are built.
        if (s.hasSound() && s.audioTrack)
            cells << s.audioTrack->displayName;
        rows.append(cells);
    }

    // The header is one of the rows, so a column is at least as wide as its title. Cells past the
    // last column are not measured, and short rows are allowed.
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QStringList padded;
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            padded.append(row[i].leftJustified(widths[i]));
        QString line = padded.join(QLatin1Char(' '));
        // Cells beyond the last column follow it after commas, without padding.
        if (row.size() > widths.size())
            line += QStringLiteral(", ") + row.mid(widths.size()).join(QStringLiteral(", "));
        // Removes the padding after the last cell.
        lines.append(line.trimmed());
    }
    // No line break at the end; an empty manifest gives the header line alone.
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestro::clipforge
