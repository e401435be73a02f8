/*
 * Small value types that describe a stream, from quality and resolution to container and audio
 * track. Each struct holds plain data, compares field by field and writes itself as JSON. The two
 * enums double as table indexes in the functions that name them, so the order of their enumerators
 * must match those tables.
 */
#pragma once

#include "core/records/Json.h"

#include <QString>
#include <compare>

namespace kestro::clipforge {

enum class VideoQuality {
    unknown,
    low144,
    low240,
    medium360,
    medium480,
    high720,
    high1080,
    high1440,
    high2160,
    high2880,
    high3072,
    high4320
};
QString qualityName(VideoQuality q);  // "high720"
QString qualityText(VideoQuality q);  // "VideoQuality.high720"
QString qualityLabel(VideoQuality q); // "720p", "Unknown"

enum class StreamSource {
    muxed,
    adaptive,
    dash,
    hls
};
QString sourceText(StreamSource s); // "StreamSource.dash"

struct VideoResolution {
    qint64 width = 0;
    qint64 height = 0;
    QString toString() const; // "1920x1080"
    Json toJson() const;
    bool operator==(const VideoResolution &) const = default;
    // A wider picture ranks higher even when it is less tall: 5120x2880 sorts above 4096x3072.
    auto operator<=>(const VideoResolution &) const = default; // width, then height
};
// Gives -1x-1 for unknown, so check for negatives before using it as a size.
VideoResolution defaultResolution(VideoQuality q);

// The quality a label such as "1080p60" or "1920x1080" names.
VideoQuality qualityFromLabel(const std::optional<QString> &label);

struct Framerate {
    qint64 framesPerSecond = 0;
    QString toString() const; // "30fps"
    Json toJson() const;
    bool operator==(const Framerate &) const = default;
};

// Units step by 1024, not 1000: 1536 bits per second are 1.5 kilobits.
struct Bitrate {
    qint64 bitsPerSecond = 0;
    double kiloBitsPerSecond() const { return double(bitsPerSecond) / 1024; }
    double megaBitsPerSecond() const { return kiloBitsPerSecond() / 1024; }
    double gigaBitsPerSecond() const { return megaBitsPerSecond() / 1024; }
    QString toString() const; // "1.50 Kbit/s"
    Json toJson() const;
    bool operator==(const Bitrate &) const = default;
    auto operator<=>(const Bitrate &) const = default;
};

struct FileSize {
    qint64 totalBytes = 0;
    QString toString() const; // "2.50 MB"
    Json toJson() const;
    bool operator==(const FileSize &) const = default;
};

// "mp4", "webm", "3gpp" or "m3u8".
struct Container {
    // Lower case when it comes from parse; building a Container directly checks nothing.
    QString name;
    // Case-insensitive; ArgumentError ("name", "Valid values: mp4, webm, 3gpp") otherwise.
    static Container parse(const QString &name);
    Json toJson() const;
    bool operator==(const Container &) const = default;
};

// A segment path relative to its stream's address.
struct Fragment {
    QString path;
    Json toJson() const;
    bool operator==(const Fragment &) const = default;
};

struct AudioTrack {
    QString displayName;
    QString id;
    bool audioIsDefault = false;
    QString toString() const;
    Json toJson() const;
    bool operator==(const AudioTrack &) const = default;
};

// Found through the argument's namespace, which lets Qt's hash containers take an AudioTrack as
// key.
size_t qHash(const AudioTrack &track, size_t seed = 0);

} // namespace kestro::clipforge
