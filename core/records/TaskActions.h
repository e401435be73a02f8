#pragma once

#include "core/records/DownloadTask.h"

#include <QFlags>

namespace kestro {

// The status tests that the queue, the controller and the screens share.

// Its runner has started and not ended: downloading, merging or paused,
// whatever the pause flag says.
bool isActive(const DownloadTask &task);
// Paused by the user, or given back paused (a stored status).
bool isPausedTask(const DownloadTask &task);
// Completed, failed or cancelled: nothing runs or waits any more.
bool isFinished(const DownloadTask &task);

// What may be done to a task as it stands. The queue refuses what is not
// here; each screen offers all of it or, by its own layout, a part.
enum class TaskAction : unsigned {
    pause = 1u << 0,
    resume = 1u << 1,
    cancel = 1u << 2,
    retry = 1u << 3,
    openFile = 1u << 4,     // its finished file is there to open, show, rename or delete
    remove = 1u << 5,       // it may leave the list (the file stays)
    reprioritise = 1u << 6, // it waits in the queue, so its place in the start order may change
};
Q_DECLARE_FLAGS(TaskActions, TaskAction)
Q_DECLARE_OPERATORS_FOR_FLAGS(TaskActions)

TaskActions allowedActions(const DownloadTask &task);

// The task the mini window shows: the first one downloading and not paused,
// else the last (the oldest) that is active; none when no task is active.
DownloadTaskPtr currentTask(const DownloadTaskList &tasks);

} // namespace kestro
