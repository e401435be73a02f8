#pragma once

#include "core/engine/DownloadProgress.h"
#include "core/engine/DownloadRequest.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/TransferHandle.h"

#include <QString>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// What the router hands HLS playlist addresses to. The HLS downloader
// implements it and registers itself with TransferRouter::setHlsHandler.
class HlsHandler {
public:
    virtual ~HlsHandler() = default;
    // Same three endings as the HTTP transfers: last event, error, or (cancelled) plain end.
    // Of the request, only the address, path, task id, cookie and referer count.
    virtual TransferHandle download(DownloadRequest request) = 0;
};

// The one entry of the HTTP download side, for HTTP tasks and for the YouTube
// download steps alike: routes each task to the HLS handler or the engine.
class TransferRouter {
public:
    explicit TransferRouter(HttpDownloadEngine &engine);

    // Not owned; nullptr removes it. Without one, HLS addresses fail.
    void setHlsHandler(HlsHandler *handler) { m_hls = handler; }

    // Starts the transfer at once; the handle reaches whichever side runs it.
    TransferHandle download(DownloadRequest request);

private:
    HttpDownloadEngine &m_engine;
    HlsHandler *m_hls = nullptr;
};

// True for HLS playlist addresses (".m3u8" path, or ".m3u8" in the query).
bool isHlsUrl(const QString &url);

// What an HLS stream is saved as when its name is the playlist's own: the
// ".m3u8" (or ".m3u") becomes ".mp4" for fragmented MP4, else ".ts". Any
// other name is returned as it is.
QString hlsMediaName(const QString &name, bool fragmentedMp4);

} // namespace kestro
