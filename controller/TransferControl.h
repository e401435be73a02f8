#pragma once

#include <QString>

namespace kestro {

// What the queue's pause, resume, cancel and remove of a task tell the
// transfer that task runs now; a task that runs none has nothing to tell.
class TransferControl {
public:
    virtual ~TransferControl() = default;
    virtual void pause(const QString &taskId) = 0;
    virtual void resume(const QString &taskId) = 0;
    virtual void cancel(const QString &taskId) = 0;
};

} // namespace kestro
