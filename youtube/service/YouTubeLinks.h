#pragma once

// The pure pieces of YouTube link analysis: which links are YouTube's, the
// format list of a manifest and its order, the views text, and the mapping of
// the library's failures to the messages the user sees.

#include "core/base/AppError.h"
#include "core/records/MediaFormat.h"

#include <QList>
#include <QString>
#include <exception>

namespace kestro::clipforge {
class StreamManifest;
}

namespace kestro {

// The main domain, its short-link domain and its "m." and "music." hosts,
// with or without "www.", in any case. Never fails.
bool isYouTubeLink(const QString &link);
// A shorts link becomes the watch page of its id (a query after the id
// included); any other text comes back as it is.
QString rewriteShortsLink(const QString &link);
// "999 views", "1K views", "1.2M views" with the translated suffix.
QString formatViewCount(qint64 count);
// The format list's order: video with audio, then video alone, then the
// rest; taller first within each. Negative when a goes first.
int compareYouTubeFormats(const MediaFormat &a, const MediaFormat &b);
// The formats with video and audio, plus the "audio_only" pseudo format when
// the input had an audio-only one.
QList<MediaFormat> keepMuxedFormats(const QList<MediaFormat> &formats);
// One format per stream of the manifest's muxed, video-only and audio-only
// views, sorted with compareYouTubeFormats.
QList<MediaFormat> manifestFormats(const clipforge::StreamManifest &manifest);
// The thumbnail address of a video id.
QString youTubeThumbnailUrl(const QString &videoId);
// What the user is told about a failure of an analysis: an AppError with a
// translated message (an AppError passes unchanged).
AppError analysisError(const std::exception_ptr &error);

} // namespace kestro
