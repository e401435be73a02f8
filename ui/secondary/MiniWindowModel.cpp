/*
 * Keeps one chosen item for a small floating view and turns the view's actions into controller
 * calls. Task and progress signals, and a newly held item, go through rebuild(), which picks the
 * item again and emits changed(). The property getters and the pause and cancel actions work from
 * that stored choice, and cancelling also runs the window callbacks.
 */
#include "ui/secondary/MiniWindowModel.h"

#include "controller/DownloadController.h"

#include <QPointer>
#include <cmath>

namespace kestro {

MiniWindowModel::MiniWindowModel(DownloadController &controller, Window window, QObject *parent)
    : QObject(parent), m_controller(controller), m_window(std::move(window))
{
    connect(&controller, &DownloadController::tasksChanged, this, &MiniWindowModel::rebuild);
    connect(&controller, &DownloadController::progressChanged, this, &MiniWindowModel::rebuild);
    rebuild();
}

std::optional<MiniWindowItem> MiniWindowModel::itemFor(const std::optional<MiniWindowItem> &held,
                                                       const DownloadTaskList &tasks)
{
    // A held item wins as it was given, so its numbers move only when setHeldItem() is called
    // again, not with the task list.
    if (held)
        return held;
    // Until the controller hands its item over: the first active task in the
    // queue's order (newest first).
    for (const auto &task : tasks)
        if (isActive(*task))
            return MiniWindowItem::of(*task);
    return std::nullopt;
}

QString MiniWindowModel::percentOf(double progress)
{
    // The value is already in percent: 42.5 gives "43%", as halves round away from zero.
    return QString::number(std::lround(progress)) + QLatin1Char('%');
}

void MiniWindowModel::setHeldItem(std::optional<MiniWindowItem> item)
{
    m_held = std::move(item);
    rebuild();
}

void MiniWindowModel::setMiniMode(bool on)
{
    if (m_miniMode == on)
        return;
    m_miniMode = on;
    Q_EMIT miniModeChanged();
}

void MiniWindowModel::rebuild()
{
    m_item = itemFor(m_held, m_controller.queue().tasks());
    Q_EMIT changed();
}

void MiniWindowModel::togglePause()
{
    if (!m_item)
        return;
    if (m_item->paused)
        m_controller.resume(m_item->taskId);
    else
        m_controller.pause(m_item->taskId);
}

void MiniWindowModel::cancel()
{
    if (!m_item)
        return;
    m_controller.cancel(m_item->taskId);
    expandAsync();
}

QCoro::Task<void> MiniWindowModel::expandAsync()
{
    // The model may be destroyed while the coroutine is suspended, so after the wait m_window is
    // touched only if this guard is still set.
    QPointer<MiniWindowModel> self(this);
    if (m_window.leaveMiniMode) {
        auto leaving = m_window.leaveMiniMode();
        co_await leaving;
    }
    if (self && m_window.restoreAndFocus)
        m_window.restoreAndFocus();
}

} // namespace kestro
