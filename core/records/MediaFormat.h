#pragma once

#include "core/records/Json.h"

#include <QString>
#include <optional>

namespace kestro {

// One downloadable stream of an analysed page. The field names are the wire
// keys. stream_url, referer and cookie travel with the format in memory but
// are never written to the history.
struct MediaFormat {
    QString format_id;
    QString ext;
    std::optional<int> height;
    std::optional<int> width;
    std::optional<QString> vcodec; // "none": the stream has no video
    std::optional<QString> acodec; // "none": the stream has no audio
    std::optional<qint64> filesize;
    std::optional<qint64> filesize_approx;
    std::optional<double> tbr;
    std::optional<double> fps;
    std::optional<QString> format_note;
    std::optional<double> quality;
    std::optional<QString> stream_url;
    std::optional<QString> referer;
    std::optional<QString> cookie;

    bool hasVideo() const { return vcodec && *vcodec != QLatin1String("none"); }
    bool hasAudio() const { return acodec && *acodec != QLatin1String("none"); }
    bool isAudioOnly() const { return hasAudio() && !hasVideo(); }

    // The quality text: "1080p", "1080p 60fps", or the note for formats without height.
    QString label() const;

    Json toJson() const;
    static MediaFormat fromJson(const Json &obj);
};

} // namespace kestro
