#pragma once

#include <QString>

namespace kestro {

// The per-task flags of the transfer services (the HTTP engine and the HLS
// downloader), which the queue sets on pause, resume, cancel and remove.
class TransferControl {
public:
    virtual ~TransferControl() = default;
    virtual void pause(const QString &taskId) = 0;
    virtual void resume(const QString &taskId) = 0;
    // Sets the cancelled flag and closes every open connection of the task.
    virtual void cancel(const QString &taskId) = 0;
};

} // namespace kestro
