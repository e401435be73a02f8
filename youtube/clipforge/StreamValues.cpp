/*
 * Turns the small value types of a stream into text and JSON, and turns quality labels and
 * container names back into values. The quality functions read one table through rowOf, so name,
 * label and default resolution of a quality sit in a single row. Sizes and bitrates share one
 * formatter that picks the unit. Input that fits nothing is met in two ways: a quality label
 * becomes unknown, while a container name throws.
 */
#include "youtube/clipforge/StreamValues.h"

#include "youtube/clipforge/ClipforgeErrors.h"

#include <QHash>
#include <array>

namespace kestro::clipforge {

namespace {

struct QualityRow {
    VideoQuality quality;
    const char *name;
    const char *label;
    VideoResolution resolution;
};

// Rows must stand in the order of the VideoQuality enumerators, because rowOf uses the enum value
// as index. A new enumerator needs its row at the same position and a larger array size. The
// unknown row carries -1x-1, which callers must treat as no size.
constexpr std::array<QualityRow, 12> qualities{{
    {VideoQuality::unknown, "unknown", "Unknown", {-1, -1}},
    {VideoQuality::low144, "low144", "144p", {256, 144}},
    {VideoQuality::low240, "low240", "240p", {426, 240}},
    {VideoQuality::medium360, "medium360", "360p", {640, 360}},
    {VideoQuality::medium480, "medium480", "480p", {854, 480}},
    {VideoQuality::high720, "high720", "720p", {1280, 720}},
    {VideoQuality::high1080, "high1080", "1080p", {1920, 1080}},
    {VideoQuality::high1440, "high1440", "1440p", {2560, 1440}},
    {VideoQuality::high2160, "high2160", "2160p", {3840, 2160}},
    {VideoQuality::high2880, "high2880", "2880p", {5120, 2880}},
    {VideoQuality::high3072, "high3072", "3072p", {4096, 3072}},
    {VideoQuality::high4320, "high4320", "4320p", {7680, 4320}},
}};

const QualityRow &rowOf(VideoQuality q)
{
    return qualities[size_t(q)];
}

// The largest unit whose value is at least 1, two decimals.
QString scaled(qint64 amount, const std::array<const char *, 4> &units)
{
    double value = double(amount);
    int unit = 0;
    // Tries the largest unit first and stops at the first quotient of at least 1: 1536 bytes fail
    // at GB and MB, then give 1.5 at i = 1, so "1.50 KB". Amounts below 1024, zero and negatives
    // pass no step and keep the base unit, as in "1023.00 B".
    for (int i = 3; i > 0; --i) {
        double v = double(amount);
        for (int k = 0; k < i; ++k)
            v /= 1024;
        if (v >= 1) {
            value = v;
            unit = i;
            break;
        }
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[size_t(unit)]);
}

} // namespace

QString qualityName(VideoQuality q)
{
    return QLatin1String(rowOf(q).name);
}

QString qualityText(VideoQuality q)
{
    return QStringLiteral("VideoQuality.") + qualityName(q);
}

QString qualityLabel(VideoQuality q)
{
    return QLatin1String(rowOf(q).label);
}

VideoResolution defaultResolution(VideoQuality q)
{
    return rowOf(q).resolution;
}

QString sourceText(StreamSource s)
{
    // Same order as the StreamSource enumerators, whose values index it.
    static const char *names[] = {"muxed", "adaptive", "dash", "hls"};
    return QStringLiteral("StreamSource.") + QLatin1String(names[int(s)]);
}

VideoQuality qualityFromLabel(const std::optional<QString> &label)
{
    if (!label)
        return VideoQuality::unknown;
    const QString l = label->toLower();
    struct Test {
        const char *part;
        const char *size;
        VideoQuality quality;
    };
    // The first match wins, so order matters: "1440p" also contains "144", and the 144 row
    // therefore stands last. Matching is by substring, which lets both "1080p60" and "1920x1080"
    // reach the 1080 row.
    static const Test tests[] = {
        {"240", "426x240", VideoQuality::low240},      {"360", "640x360", VideoQuality::medium360},
        {"480", "854x480", VideoQuality::medium480},   {"720", "1280x720", VideoQuality::high720},
        {"1080", "1920x1080", VideoQuality::high1080}, {"1440", nullptr, VideoQuality::high1440},
        {"2160", nullptr, VideoQuality::high2160},     {"2880", nullptr, VideoQuality::high2880},
        {"3072", nullptr, VideoQuality::high3072},     {"4320", nullptr, VideoQuality::high4320},
        {"144", "256x144", VideoQuality::low144},
    };
    for (const Test &t : tests) {
        if (l.contains(QLatin1String(t.part)) || (t.size && l == QLatin1String(t.size)))
            return t.quality;
    }
    return VideoQuality::unknown;
}

QString VideoResolution::toString() const
{
    return QString::number(width) + QLatin1Char('x') + QString::number(height);
}

Json VideoResolution::toJson() const
{
    return Json{{"width", width}, {"height", height}};
}

QString Framerate::toString() const
{
    return QString::number(framesPerSecond) + QStringLiteral("fps");
}

Json Framerate::toJson() const
{
    return Json{{"framesPerSecond", framesPerSecond}};
}

QString Bitrate::toString() const
{
    return scaled(bitsPerSecond, {"Bit/s", "Kbit/s", "Mbit/s", "Gbit/s"});
}

Json Bitrate::toJson() const
{
    return Json{{"bitsPerSecond", bitsPerSecond}};
}

QString FileSize::toString() const
{
    return scaled(totalBytes, {"B", "KB", "MB", "GB"});
}

Json FileSize::toJson() const
{
    return Json{{"totalBytes", totalBytes}};
}

Container Container::parse(const QString &name)
{
    const QString lower = name.toLower();
    for (const char *known : {"mp4", "webm", "3gpp", "m3u8"}) {
        // Stores the lower-case spelling, so "MP4" and "mp4" compare equal afterwards.
        if (lower == QLatin1String(known))
            return Container{lower};
    }
    throw ArgumentError(QStringLiteral("name"), QStringLiteral("Valid values: mp4, webm, 3gpp"));
}

Json Container::toJson() const
{
    return Json{{"name", name.toStdString()}};
}

Json Fragment::toJson() const
{
    return Json{{"path", path.toStdString()}};
}

QString AudioTrack::toString() const
{
    return QStringLiteral("AudioTrack(displayName: ") + displayName + QStringLiteral(", id: ") + id
        + QStringLiteral(", audioIsDefault: ") + (audioIsDefault ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char(')');
}

Json AudioTrack::toJson() const
{
    return Json{
        {"displayName", displayName.toStdString()}, {"id", id.toStdString()}, {"audioIsDefault", audioIsDefault}};
}

size_t qHash(const AudioTrack &track, size_t seed)
{
    // Must cover no field that operator== ignores, or equal tracks could hash differently. Both
    // use the same three fields.
    return qHashMulti(seed, track.displayName, track.id, track.audioIsDefault);
}

} // namespace kestro::clipforge
