#pragma once

#include "extractors/MediaType.h"
#include "youtube/clipforge/StreamValues.h"
#include "youtube/clipforge/VideoId.h"

#include <QList>
#include <QUrl>
#include <optional>

namespace kestro::clipforge {

// One downloadable stream. The six kinds are distinct: an HLS kind is not a
// variant of the plain kind of the same name.
struct StreamInfo {
    enum class Kind {
        muxed,
        hlsMuxed,
        videoOnly,
        hlsVideoOnly,
        audioOnly,
        hlsAudioOnly
    };

    Kind kind = Kind::muxed;
    VideoId videoId{QStringLiteral("aaaaaaaaaaa")};
    qint64 tag = 0;
    QUrl url;
    Container container;
    FileSize size;
    Bitrate bitrate;
    QString audioCodec; // kinds with sound
    QString videoCodec; // kinds with picture
    QString qualityLabel;
    VideoQuality videoQuality = VideoQuality::unknown; // kinds with picture
    VideoResolution videoResolution;                   // kinds with picture
    Framerate framerate;                               // kinds with picture
    MediaType codec;
    QList<Fragment> fragments;            // videoOnly, audioOnly
    std::optional<AudioTrack> audioTrack; // audioOnly
    std::optional<qint64> audioItag;      // hlsVideoOnly

    bool hasSound() const;
    bool hasPicture() const;
    bool isAudioOnly() const { return kind == Kind::audioOnly || kind == Kind::hlsAudioOnly; }
    bool isVideoOnly() const { return kind == Kind::videoOnly || kind == Kind::hlsVideoOnly; }
    bool isHls() const { return kind == Kind::hlsMuxed || kind == Kind::hlsVideoOnly || kind == Kind::hlsAudioOnly; }

    // "Video-only (137 | 1920x1080p30 | mp4)"
    QString toString() const;
    // The fields of the kind, in their order.
    Json toJson() const;

    // The same stream while a manifest is merged: same kind and tag and, for
    // the kinds with sound, the same audio track.
    bool sameStream(const StreamInfo &other) const;
    size_t identityHash() const;
};

// Audio-only kinds first, then by resolution for two with picture, else by bitrate.
bool streamLess(const StreamInfo &a, const StreamInfo &b);

// What StreamsClient.getManifest answers for one video.
class StreamManifest {
public:
    explicit StreamManifest(QList<StreamInfo> streams) : m_streams(std::move(streams)) { }

    const QList<StreamInfo> &streams() const { return m_streams; }
    // The streams of exactly these kinds (never the HLS ones) that a download
    // can fetch as one file: streams made only of segments stay out.
    QList<StreamInfo> muxed() const { return view(StreamInfo::Kind::muxed); }
    QList<StreamInfo> videoOnly() const { return view(StreamInfo::Kind::videoOnly); }
    QList<StreamInfo> audioOnly() const { return view(StreamInfo::Kind::audioOnly); }

    // A table of the streams, sorted with streamLess.
    QString toString() const;

private:
    QList<StreamInfo> view(StreamInfo::Kind kind) const;
    QList<StreamInfo> m_streams;
};

} // namespace kestro::clipforge
