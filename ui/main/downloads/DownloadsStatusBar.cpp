/*
 * Counts the tasks for the status bar in one pass, each condition adding 0 or 1. The counters are
 * independent: a queued task with the pause flag raises two, a scheduled one may raise none.
 */
#include "ui/main/downloads/DownloadsStatusBar.h"

#include "core/records/TaskActions.h"

namespace kestro {

DownloadsStatusBar DownloadsStatusBar::count(const DownloadTaskList &tasks)
{
    DownloadsStatusBar bar;
    bar.total = int(tasks.size());
    for (const auto &task : tasks) {
        bar.running += task->isRunning();
        bar.queued += task->status == DownloadStatus::queued;
        bar.paused += isPausedTask(*task);
        bar.completed += task->status == DownloadStatus::completed;
    }
    bar.showClearDone = bar.completed > 0;
    return bar;
}

} // namespace kestro
