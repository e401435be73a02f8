#include "core/records/TaskActions.h"

namespace kestro {

bool isActive(const DownloadTask &task)
{
    using S = DownloadStatus;
    return task.status == S::downloading || task.status == S::merging || task.status == S::paused;
}

bool isPausedTask(const DownloadTask &task)
{
    return task.isPaused || task.status == DownloadStatus::paused;
}

bool isFinished(const DownloadTask &task)
{
    using S = DownloadStatus;
    return task.status == S::completed || task.status == S::error || task.status == S::cancelled;
}

TaskActions allowedActions(const DownloadTask &task)
{
    using S = DownloadStatus;
    using A = TaskAction;
    TaskActions out;
    if (task.isRunning())
        out |= A::pause;
    if (isPausedTask(task))
        out |= A::resume;
    // Queued, scheduled and failed tasks may be cancelled too; a cancelled
    // one that still carries a pause flag has nothing left to cancel.
    if (task.status != S::completed && task.status != S::cancelled)
        out |= A::cancel;
    if (task.status == S::error || task.status == S::cancelled)
        out |= A::retry;
    // An empty path names no file.
    if (task.status == S::completed && task.filePath && !task.filePath->isEmpty())
        out |= A::openFile;
    if (isFinished(task))
        out |= A::remove;
    if (task.status == S::queued)
        out |= A::reprioritise;
    return out;
}

DownloadTaskPtr currentTask(const DownloadTaskList &tasks)
{
    for (const auto &task : tasks)
        if (task->status == DownloadStatus::downloading && !task->isPaused)
            return task;
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it)
        if (isActive(**it))
            return *it;
    return nullptr;
}

} // namespace kestro
