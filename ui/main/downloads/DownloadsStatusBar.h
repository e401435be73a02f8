#pragma once

#include "core/records/DownloadTask.h"

namespace kestro {

// The counters of the status bar under the downloads tab.
struct DownloadsStatusBar {
    int total = 0;
    int running = 0; // DownloadTask::isRunning
    int queued = 0;  // queued only; scheduled tasks are not counted
    int paused = 0;  // isPaused, or a stored paused status
    int completed = 0;
    bool showClearDone = false; // only when something completed

    static DownloadsStatusBar count(const DownloadTaskList &tasks);
    bool operator==(const DownloadsStatusBar &) const = default;
};

} // namespace kestro
