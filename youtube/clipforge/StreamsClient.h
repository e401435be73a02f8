#pragma once

#include "youtube/clipforge/ClientProfiles.h"
#include "youtube/clipforge/StreamData.h"
#include "youtube/clipforge/StreamInfo.h"

#include <QList>
#include <memory>

#include <qcoro/qcorotask.h>

namespace kestro::clipforge {

class ClipforgeHttpClient;
class PlayerClient;

// Turns one video into its stream manifest, over every profile of one
// client combination.
class StreamsClient {
public:
    StreamsClient(ClipforgeHttpClient &http, PlayerClient &player) : m_http(http), m_player(player) { }

    // Every profile is asked; their streams are merged, first occurrence
    // first. Throws the last profile's failure when none gave a stream,
    // VideoUnavailableException without profiles, ArgumentError for a text
    // without a video id.
    QCoro::Task<StreamManifest> getManifest(QString videoIdOrUrl, QList<ClientProfile> profiles);

    // The streams of one profile: the player answer's, then its DASH and HLS manifests'.
    QCoro::Task<QList<StreamInfo>> streamsFor(VideoId id, ClientProfile profile);

    // The typed streams of the records, in order: records without a usable
    // http(s) address or a known size are skipped; a record without size
    // costs one HEAD request.
    static QCoro::Task<QList<StreamInfo>>
    buildStreamInfos(ClipforgeHttpClient &http, QList<std::shared_ptr<const StreamData>> records, VideoId id);

private:
    ClipforgeHttpClient &m_http;
    PlayerClient &m_player;
};

} // namespace kestro::clipforge
