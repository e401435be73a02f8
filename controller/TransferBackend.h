#pragma once

#include "controller/TransferControl.h"
#include "core/engine/DownloadProgress.h"

#include <QString>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// One transfer as the controller asks for it.
struct TransferRequest {
    QString url;
    QString path; // the path the finished file should have
    QString taskId;
    int connections = 8;
    std::optional<QString> cookie;
    std::optional<qint64> knownSize;
    std::optional<QString> referer;
    bool keepName = false;
    std::optional<qint64> maxChunkSize;
};

// The HTTP download side as the controller sees it: the progress stream of
// one transfer (HLS addresses included), the per-task flags, and the working
// files beside a path.
class TransferBackend : public TransferControl {
public:
    // Ends after the last event, ends early after a cancel, or throws the
    // transfer's error.
    virtual QCoro::AsyncGenerator<DownloadProgress> download(TransferRequest request) = 0;
    // Deletes the sidecar files of `path` (never `path` itself); never fails.
    virtual void deleteSidecars(const QString &path) = 0;
};

} // namespace kestro
