#pragma once

#include "core/base/AppError.h"
#include "core/engine/DownloadProgress.h"
#include "core/engine/TransferHandle.h"
#include "tests/support/FixtureServer.h"

#include <QList>
#include <QString>
#include <memory>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace kestro::test {

// What one transfer's stream of progress ended in, filled by collect().
struct Outcome {
    QList<DownloadProgress> events;
    bool done = false;
    bool failed = false;
    QString error;
    std::shared_ptr<TransferControls> controls; // of the transfer, when its handle was kept
};

inline QCoro::Task<> collect(QCoro::AsyncGenerator<DownloadProgress> stream, std::shared_ptr<Outcome> out)
{
    try {
        QCORO_FOREACH (const DownloadProgress &p, stream)
            out->events.append(p);
    } catch (const std::exception &e) {
        out->failed = true;
        out->error = errorText(e);
    }
    out->done = true;
}

// A transfer's stream run to its end, for at most timeoutMs: what it ended
// in (done false when it ran on).
inline std::shared_ptr<Outcome> runToEnd(QCoro::AsyncGenerator<DownloadProgress> stream, int timeoutMs)
{
    auto out = std::make_shared<Outcome>();
    collect(std::move(stream), out);
    waitUntil([&] { return out->done; }, timeoutMs);
    return out;
}

} // namespace kestro::test
