#pragma once

#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/PlayerClient.h"
#include "youtube/clipforge/StreamsClient.h"
#include "youtube/clipforge/Video.h"

#include <memory>

namespace kestro::clipforge {

// The library's top-level client: one HTTP client shared by the videos,
// streams and player clients.
class ClipforgeClient {
public:
    // A plain ClipforgeHttpClient when none is given.
    explicit ClipforgeClient(std::unique_ptr<ClipforgeHttpClient> http = {})
        : m_http(http ? std::move(http) : std::make_unique<ClipforgeHttpClient>()), m_player(*m_http),
          m_streams(*m_http, m_player), m_videos(*m_http)
    {
    }
    ClipforgeClient(const ClipforgeClient &) = delete;
    ClipforgeClient &operator=(const ClipforgeClient &) = delete;

    ClipforgeHttpClient &http() { return *m_http; }
    StreamsClient &streams() { return m_streams; }
    VideosClient &videos() { return m_videos; }
    // Every later request of this client fails with HttpClientClosedException.
    void close() { m_http->close(); }

private:
    std::unique_ptr<ClipforgeHttpClient> m_http;
    PlayerClient m_player;
    StreamsClient m_streams;
    VideosClient m_videos;
};

} // namespace kestro::clipforge
