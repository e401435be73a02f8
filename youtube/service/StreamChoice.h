#pragma once

// Which stream, or pair of streams, a YouTube download fetches from one
// manifest. No request is made here.

#include "youtube/clipforge/StreamInfo.h"

#include <QString>
#include <optional>

namespace kestro {

struct YouTubeDownloadPlan {
    std::optional<qint64> audioSize; // bytes; pairs only
    std::optional<QString> audioUrl; // present only for a pair of video and audio
    QString ext;                     // of the final file, without the dot
    bool extractAudio = false;       // the address is a muxed stream whose sound becomes an M4A file
    std::optional<qint64> size;      // bytes of the stream at url
    std::optional<int> height;       // none for audio plans
    QString url;

    bool isPair() const { return audioUrl.has_value(); }
    bool operator==(const YouTubeDownloadPlan &) const = default;
};

// The plan for a format selector (a format id, "best_<height>" or
// "audio_only") and the audio-only flag; none when nothing fits.
std::optional<YouTubeDownloadPlan> chooseStreams(const clipforge::StreamManifest &manifest, const QString &selector,
                                                 bool audioOnly);
// 2160 for a text with "4k", else its first run of 3 or 4 digits, else 1080.
int heightFromFormatLabel(const QString &text);
// The MP4 video-only stream to join at most `target` pixels tall.
std::optional<clipforge::StreamInfo> pickVideoForMux(const clipforge::StreamManifest &manifest, int target);
std::optional<clipforge::StreamInfo> pickAudioForMux(const clipforge::StreamManifest &manifest);
// The plan of the tallest muxed stream.
std::optional<YouTubeDownloadPlan> bestMuxedPlan(const clipforge::StreamManifest &manifest);
// The height a stream tag stands for, when the table knows it.
std::optional<int> itagHeight(qint64 tag);

} // namespace kestro
