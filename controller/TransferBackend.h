#pragma once

#include "controller/TransferControl.h"
#include "core/engine/DownloadProgress.h"
#include "core/engine/DownloadRequest.h"

#include <QString>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// The HTTP download side as the controller sees it: the progress stream of
// one transfer (HLS addresses included), the per-task flags, and the working
// files beside a path.
class TransferBackend : public TransferControl {
public:
    // Ends after the last event, ends early after a cancel, or throws the
    // transfer's error.
    virtual QCoro::AsyncGenerator<DownloadProgress> download(DownloadRequest request) = 0;
    // Deletes the sidecar files of `path` (never `path` itself); never fails.
    virtual void deleteSidecars(const QString &path) = 0;
};

} // namespace kestro
