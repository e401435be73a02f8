/*
 * Builds stream values with fixed defaults, so a test spells out just what its case turns on. The
 * three short helpers go through stream(), which fills the audio or the video fields by kind, and
 * exampleManifest() gathers six of their results into one manifest. The tag ends the address of
 * each stream, so a test can tell from a resulting URL which stream was picked.
 */
#pragma once

// Hand-built streams and manifests for the stream choice and format tests.

#include "youtube/clipforge/StreamInfo.h"

namespace kestro::test {

inline clipforge::StreamInfo stream(clipforge::StreamInfo::Kind kind, qint64 tag, const char *container, int height,
                                    qint64 bitsPerSecond, const char *codec = "", qint64 size = 1000)
{
    clipforge::StreamInfo s;
    s.kind = kind;
    s.tag = tag;
    s.url = QUrl(QStringLiteral("https://rr1.googlevideo.com/videoplayback/%1").arg(tag));
    s.container.name = QString::fromLatin1(container);
    s.size.totalBytes = size;
    s.bitrate.bitsPerSecond = bitsPerSecond;
    // codec names the sound only for an audio-only stream; a muxed one takes it as its video codec
    // and gets a fixed audio codec below.
    if (kind == clipforge::StreamInfo::Kind::audioOnly) {
        s.audioCodec = QString::fromLatin1(codec);
    } else {
        s.videoCodec = QString::fromLatin1(codec);
        // Integer arithmetic cuts the width down: 1080 gives 1920, 480 gives 853.
        s.videoResolution = {height * 16 / 9, height};
        s.framerate.framesPerSecond = 30;
        if (kind == clipforge::StreamInfo::Kind::muxed)
            s.audioCodec = QStringLiteral("mp4a.40.2");
    }
    return s;
}

inline clipforge::StreamInfo muxed(qint64 tag, int height, const char *container = "mp4")
{
    return stream(clipforge::StreamInfo::Kind::muxed, tag, container, height, 500'000, "avc1.42001e");
}
inline clipforge::StreamInfo videoOnly(qint64 tag, int height, const char *container = "mp4",
                                       const char *codec = "avc1.640028", qint64 bitsPerSecond = 4'000'000)
{
    return stream(clipforge::StreamInfo::Kind::videoOnly, tag, container, height, bitsPerSecond, codec);
}
inline clipforge::StreamInfo audioOnly(qint64 tag, qint64 bitsPerSecond, const char *container = "mp4",
                                       const char *codec = "mp4a.40.2")
{
    // The height of 0 goes nowhere, since the audio branch of stream() sets no resolution.
    return stream(clipforge::StreamInfo::Kind::audioOnly, tag, container, 0, bitsPerSecond, codec);
}

// The analysis example: muxed 18, MP4 137 and 136, WebM 271, audio 140 and 251.
inline clipforge::StreamManifest exampleManifest()
{
    return clipforge::StreamManifest({muxed(18, 360), videoOnly(137, 1080), videoOnly(136, 720),
                                      videoOnly(271, 1440, "webm", "vp9"), audioOnly(140, 131072),
                                      audioOnly(251, 160000, "webm", "opus")});
}

} // namespace kestro::test
