#pragma once

#include "core/engine/DownloadProgress.h"
#include "core/engine/HttpDownloadEngine.h"

#include <QPointer>
#include <QString>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// What the front hands HLS playlist addresses to. The HLS downloader
// implements it and registers itself with HttpDownloader::setHlsHandler.
class HlsHandler {
public:
    virtual ~HlsHandler() = default;
    // Same three endings as the HTTP transfers: last event, error, or (cancelled) plain end.
    virtual QCoro::AsyncGenerator<DownloadProgress> download(const QString &taskId, const QString &url,
                                                             const QString &path, const QString &cookie,
                                                             const QString &referer) = 0;
    virtual void pause(const QString &taskId) = 0;
    virtual void resume(const QString &taskId) = 0;
    virtual void cancel(const QString &taskId) = 0;
};

// The one entry of the HTTP download side, for HTTP tasks and for the YouTube
// download steps alike.
class HttpDownloader {
public:
    explicit HttpDownloader(HttpDownloadEngine &engine);

    // Not owned; nullptr removes it. Without one, HLS addresses fail.
    void setHlsHandler(HlsHandler *handler) { m_hls = handler; }

    // Starts the transfer at once and returns its progress stream. `path` is
    // where the finished file should go; the server may rename it (see keepName).
    QCoro::AsyncGenerator<DownloadProgress> download(const QString &url, const QString &path, const QString &taskId,
                                                     int connections, const QString &cookie = {},
                                                     std::optional<qint64> knownSize = {},
                                                     const DownloadOptions &options = {});

    // Keyed by task id; reach whichever side runs the task.
    void pause(const QString &taskId);
    void resume(const QString &taskId);
    void cancel(const QString &taskId);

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
