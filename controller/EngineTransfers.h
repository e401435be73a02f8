#pragma once

#include "controller/TransferBackend.h"

namespace kestro {

class TransferRouter;

// The real transfers: the HTTP download side's router (which hands HLS
// playlists to the HLS downloader) and the engine's sidecar files.
class EngineTransfers : public TransferBackend {
public:
    explicit EngineTransfers(TransferRouter &router);

    TransferHandle download(DownloadRequest request) override;
    void deleteSidecars(const QString &path) override;

private:
    TransferRouter &m_router;
};

} // namespace kestro
