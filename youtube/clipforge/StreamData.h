/*
 * Gives streams from different sources one read-only interface, with two ways to back it: values
 * stored beforehand, or lookups in a JSON entry at the time of the call. Callers can hold either
 * kind through the base class and need not know which it is. An empty optional means the source
 * did not supply the value, which is different from zero. The stored kind has plain public fields
 * and checks nothing, so its creator must fill them consistently before sharing it.
 */
#pragma once

#include "core/records/Json.h"
#include "extractors/MediaType.h"
#include "youtube/clipforge/StreamValues.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestro::clipforge {

// One stream as a source describes it, before it becomes a StreamInfo: an
// entry of the player answer, a DASH representation or an HLS variant.
class StreamData {
public:
    // Virtual, so that deleting through a base pointer also destroys the derived members.
    virtual ~StreamData() = default;
    // 0 stands for a missing tag in PlayerStreamData and is the starting value in FixedStreamData.
    virtual qint64 tag() const = 0;
    virtual QString url() const = 0;
    virtual std::optional<qint64> contentLength() const = 0;
    virtual std::optional<qint64> bitrate() const = 0;
    virtual QString container() const = 0;
    virtual MediaType codec() const = 0;
    virtual std::optional<QString> audioCodec() const = 0;
    virtual std::optional<QString> videoCodec() const = 0;
    virtual bool isAudioOnly() const = 0;
    // PlayerStreamData keeps this default, so false from it does not prove that there is sound; an
    // empty audioCodec() is the better hint there.
    virtual bool isVideoOnly() const { return false; }
    virtual std::optional<QString> qualityLabel() const = 0;
    virtual std::optional<qint64> width() const = 0;
    virtual std::optional<qint64> height() const = 0;
    virtual std::optional<qint64> framerate() const = 0;
    // No list at all and a list without elements are different answers; this default is the
    // former.
    virtual std::optional<QList<Fragment>> fragments() const { return std::nullopt; }
    // FixedStreamData does not override this, so DASH and HLS streams report no audio track.
    virtual std::optional<AudioTrack> audioTrack() const { return std::nullopt; }
    // Overridden by FixedStreamData alone; entries of the player answer have none.
    virtual std::optional<qint64> audioItag() const { return std::nullopt; }
    virtual StreamSource source() const = 0;
};

// The values of a DASH representation or an HLS entry, fixed when it is read.
struct FixedStreamData : StreamData {
    qint64 tagValue = 0;
    QString urlValue;
    std::optional<qint64> contentLengthValue;
    std::optional<qint64> bitrateValue;
    QString containerValue;
    MediaType codecValue;
    std::optional<QString> audioCodecValue;
    std::optional<QString> videoCodecValue;
    // Set by the creator and not derived from codecValue. Nothing stops both flags from being
    // true, so whoever fills them must keep them exclusive.
    bool audioOnly = false;
    bool videoOnly = false;
    std::optional<QString> qualityLabelValue;
    std::optional<qint64> widthValue;
    std::optional<qint64> heightValue;
    std::optional<qint64> framerateValue;
    std::optional<QList<Fragment>> fragmentsValue;
    std::optional<qint64> audioItagValue;
    // Starts as DASH, so a creator reading another kind of source has to overwrite it.
    StreamSource sourceValue = StreamSource::dash;

    qint64 tag() const override { return tagValue; }
    QString url() const override { return urlValue; }
    std::optional<qint64> contentLength() const override { return contentLengthValue; }
    std::optional<qint64> bitrate() const override { return bitrateValue; }
    QString container() const override { return containerValue; }
    MediaType codec() const override { return codecValue; }
    std::optional<QString> audioCodec() const override { return audioCodecValue; }
    std::optional<QString> videoCodec() const override { return videoCodecValue; }
    bool isAudioOnly() const override { return audioOnly; }
    bool isVideoOnly() const override { return videoOnly; }
    std::optional<QString> qualityLabel() const override { return qualityLabelValue; }
    std::optional<qint64> width() const override { return widthValue; }
    std::optional<qint64> height() const override { return heightValue; }
    std::optional<qint64> framerate() const override { return framerateValue; }
    std::optional<QList<Fragment>> fragments() const override { return fragmentsValue; }
    std::optional<qint64> audioItag() const override { return audioItagValue; }
    StreamSource source() const override { return sourceValue; }
};

// An entry of "streamingData/formats" (muxed) or "adaptiveFormats"; values
// are read from the JSON object when asked (JsonTypeError for a wrong type,
// MediaTypeError for a malformed mimeType).
class PlayerStreamData : public StreamData {
public:
    // The entry does not say which list it came from, so the caller passes the source along. The
    // object is taken by value and moved, which gives each stream its own JSON.
    PlayerStreamData(Json object, StreamSource source) : m_json(std::move(object)), m_source(source) { }

    qint64 tag() const override;
    QString url() const override;
    std::optional<qint64> contentLength() const override;
    std::optional<qint64> bitrate() const override;
    // The container is the MIME subtype: "video/mp4" gives "mp4", and an entry without a mimeType
    // gives "octet-stream".
    QString container() const override { return codec().subtype(); }
    MediaType codec() const override;
    std::optional<QString> audioCodec() const override;
    std::optional<QString> videoCodec() const override;
    // Judged by the MIME type and not by the codecs, so an entry without a mimeType is not
    // audio-only.
    bool isAudioOnly() const override { return codec().type() == QLatin1String("audio"); }
    std::optional<QString> qualityLabel() const override;
    std::optional<qint64> width() const override;
    std::optional<qint64> height() const override;
    std::optional<qint64> framerate() const override;
    std::optional<AudioTrack> audioTrack() const override;
    StreamSource source() const override { return m_source; }

    // The reference is valid as long as this stream exists.
    const Json &json() const { return m_json; }

private:
    // The codecs parameter in lower case, the common input of audioCodec() and videoCodec().
    std::optional<QString> codecsText() const;
    Json m_json;
    StreamSource m_source;
    // Filled by the first codec() call. It needs no resetting, because no method changes m_json
    // after construction.
    mutable std::optional<MediaType> m_codec;
};

} // namespace kestro::clipforge
