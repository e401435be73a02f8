#pragma once

#include "core/engine/DownloadRequest.h"
#include "core/engine/TransferHandle.h"

#include <QString>

namespace kestro {

// The HTTP download side as the controller sees it: one transfer (HLS
// addresses included) and its handle, and the working files beside a path.
class TransferBackend {
public:
    virtual ~TransferBackend() = default;
    // Starts the transfer; its handle pauses, resumes and cancels it alone.
    virtual TransferHandle download(DownloadRequest request) = 0;
    // Deletes the sidecar files of `path` (never `path` itself); never fails.
    virtual void deleteSidecars(const QString &path) = 0;
};

} // namespace kestro
