#pragma once

#include "core/hls/HlsSegment.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// A media playlist read into the segments to fetch, the initialisation
// section (fragmented MP4) first.
struct HlsPlaylist {
    bool fragmentedMp4 = false;
    QList<HlsSegment> segments;

    // Throws AppError ("errExtractionFailed") for SAMPLE-AES, an unknown key
    // method, a key without URI, a bad IV, or an address that is not http(s).
    static HlsPlaylist parse(const QString &text, const QString &playlistUrl);

    static bool isMaster(const QString &text);

    // The variant with the highest BANDWIDTH (the later one on a tie), or
    // none when no variant has a usable http(s) address.
    static std::optional<QString> pickVariant(const QString &text, const QString &playlistUrl);
};

// An absolute line is kept; a relative one is resolved against the
// playlist's address (the line itself when that fails).
QString resolvePlaylistUrl(const QString &playlistUrl, const QString &line);

} // namespace kestro
