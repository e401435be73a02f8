#pragma once

#include "controller/TransferBackend.h"

namespace kestro {

class HttpDownloader;

// The real transfers: the HTTP download side's front (which hands HLS
// playlists to the HLS downloader) and the engine's sidecar files.
class EngineTransfers : public TransferBackend {
public:
    explicit EngineTransfers(HttpDownloader &front);

    QCoro::AsyncGenerator<DownloadProgress> download(TransferRequest request) override;
    void pause(const QString &taskId) override;
    void resume(const QString &taskId) override;
    void cancel(const QString &taskId) override;
    void deleteSidecars(const QString &path) override;

private:
    HttpDownloader &m_front;
};

} // namespace kestro
