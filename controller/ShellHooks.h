#pragma once

#include "core/records/TaskActions.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestro {

// What the controller asks of the tray and of the floating mini window. The
// shell implements both; the controller works without them (headless).
class TrayStatus {
public:
    virtual ~TrayStatus() = default;
    // The status line; the tray applies its own rate rule (TooltipThrottle).
    virtual void setTooltip(const QString &text) = 0;
    // Nothing is active: back to the product title at once.
    virtual void resetTooltip() = 0;
};

// The download the mini window shows.
struct MiniWindowItem {
    QString taskId;
    QString title;
    double progress = 0;
    QString speedText;
    bool paused = false; // the toggle offers resume

    static MiniWindowItem of(const DownloadTask &task)
    {
        return {task.id, task.shownName(), task.progress, task.speedText,
                allowedActions(task).testFlag(TaskAction::resume)};
    }
    bool operator==(const MiniWindowItem &) const = default;
};

class MiniWindowHost {
public:
    virtual ~MiniWindowHost() = default;
    // Taken only while the mini window is shown.
    virtual void setItem(const MiniWindowItem &item) = 0;
    // Nothing to show: the mini window closes and the main window returns.
    virtual void requestLeave() = 0;
};

// The shell's chain that brings the window forward (the bridge's hand-off):
// leaves mini mode, restores, shows, puts it on a display, raises, focuses.
// Each failing step is logged and the next one runs; never throws.
class WindowSurfacing {
public:
    virtual ~WindowSurfacing() = default;
    virtual QCoro::Task<void> surfaceWindow(QString reason) = 0;
};

} // namespace kestro
