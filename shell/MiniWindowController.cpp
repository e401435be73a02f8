/*
 * Turns the shell window into a small card and back, one change at a time. Requests become
 * closures in a queue; drain runs them in order, records each finished ticket and emits
 * operationDone, on which waiting requesters compare tickets. enter saves the bounds and suspends
 * the geometry store, leave undoes both, and m_transitioning stays set from the start of the one
 * to the end of the other.
 */
#include "shell/MiniWindowController.h"

#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/engine/Await.h"
#include "platform/Displays.h"
#include "platform/PlatformError.h"
#include "shell/WindowGeometry.h"
#include "shell/WindowGeometryStore.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace kestro {

MiniWindowController::MiniWindowController(Services services, QObject *parent) : QObject(parent), m_services(services)
{
}

// Tickets rise by one per request: with 3 running and 4 queued, a new request gets 5 and sleeps
// until m_doneTicket reaches 5. The loop tests before it waits, because drain may have finished
// the operation already. An operation must not await another request here, as drain would be
// waiting for that operation in turn.
QCoro::Task<void> MiniWindowController::enqueue(std::function<QCoro::Task<void>()> op)
{
    const quint64 ticket = ++m_lastTicket;
    m_queue.push_back({ticket, std::move(op)});
    if (!m_draining)
        runDetached(drain(), QStringLiteral("MiniWindowController.drain"));
    QPointer<MiniWindowController> self(this);
    while (self && m_doneTicket < ticket)
        co_await engine::nextEmission(this, &MiniWindowController::operationDone);
}

QCoro::Task<void> MiniWindowController::drain()
{
    QPointer<MiniWindowController> self(this);
    m_draining = true;
    while (self && !m_queue.empty()) {
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        try {
            auto running = next.op();
            co_await running;
        } catch (const std::exception &e) {
            // The failure ends here: the ticket still counts as done, so the requester wakes up
            // and later operations run.
            logFailure(QStringLiteral("MiniWindowController"), errorText(e));
        }
        // The controller may have been destroyed during the operation, so no member is touched
        // before this test.
        if (!self)
            co_return;
        m_doneTicket = next.ticket;
        Q_EMIT operationDone();
    }
    if (self)
        m_draining = false;
}

QCoro::Task<void> MiniWindowController::requestEnter()
{
    return enqueue([this] { return enter(); });
}

QCoro::Task<void> MiniWindowController::requestLeaveAsync()
{
    return enqueue([this] { return leave(); });
}

// A non-empty queue may hold an enter that has not run yet, so the leave is queued behind it.
void MiniWindowController::requestLeave()
{
    if (!m_isMini && !m_transitioning && m_queue.empty())
        return; // nothing to leave: no task, no log
    runDetached(requestLeaveAsync(), QStringLiteral("MiniWindowController.requestLeave"));
}

void MiniWindowController::runStep(const QString &name, const std::function<void()> &op)
{
    try {
        op();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("mini window: ") + name + QStringLiteral(" failed \u2014 ") + errorText(e));
    }
}

void MiniWindowController::setMini(bool mini)
{
    if (m_isMini == mini)
        return;
    m_isMini = mini;
    Q_EMIT miniModeChanged(mini);
}

QCoro::Task<void> MiniWindowController::enter()
{
    // Without this, a second enter would save the card's own bounds as the place to return to.
    if (m_isMini && m_transitioning)
        co_return;
    m_transitioning = true;
    if (m_services.geometry)
        m_services.geometry->suspend();
    ShellWindow &w = *m_services.window;
    runStep(QStringLiteral("bounds"), [&] { m_savedBounds = w.bounds(); });
    runStep(QStringLiteral("strip"), [&] { w.hideSystemTitleBar(); });
    // The minimum shrinks before the size, since a larger minimum could keep the window from
    // reaching 320 by 120.
    runStep(QStringLiteral("minsize"), [&] { w.setMinimumSize(miniSize); });
    runStep(QStringLiteral("size"), [&] { w.setSize(miniSize); });
    runStep(QStringLiteral("ontop"), [&] { w.setAlwaysOnTop(true); });
    runStep(QStringLiteral("align"), [&] {
        auto area = m_services.displays->underPointer();
        if (!area)
            area = m_services.displays->primary();
        if (!area)
            throw PlatformError(QStringLiteral("no display"));
        w.setBounds(bottomRightIn(miniSize, area->usable()));
    });
    runStep(QStringLiteral("show"), [&] { w.show(); });
    setMini(true);
    co_return;
}

QCoro::Task<void> MiniWindowController::leave()
{
    if (!m_isMini && !m_transitioning)
        co_return;
    // Comes first, so that setItem refuses new items while the window is being restored.
    setMini(false);
    if (m_item) {
        m_item.reset();
        Q_EMIT itemChanged();
    }
    ShellWindow &w = *m_services.window;
    runStep(QStringLiteral("untop"), [&] { w.setAlwaysOnTop(false); });
    runStep(QStringLiteral("restore frame"), [&] { w.hideSystemTitleBar(); });
    runStep(QStringLiteral("minsize"), [&] { w.setMinimumSize(kMinimumWindowSize.toSize()); });
    runStep(QStringLiteral("bounds"), [&] {
        // Nothing is saved when the "bounds" step of enter failed; the default placement then
        // stands in.
        if (m_savedBounds)
            w.setBounds(*m_savedBounds);
        else if (m_services.geometry)
            m_services.geometry->defaultWindowPlacement();
    });
    runStep(QStringLiteral("show"), [&] { w.show(); });
    runStep(QStringLiteral("onscreen"), [&] {
        if (m_services.geometry)
            m_services.geometry->ensureOnScreen();
    });
    runStep(QStringLiteral("focus"), [&] { w.focus(); });
    m_savedBounds.reset();
    m_transitioning = false;
    if (m_services.geometry)
        m_services.geometry->resume();
    co_return;
}

void MiniWindowController::setItem(const MiniWindowItem &item)
{
    // The status refresh may send the same item again; only a real change is signalled.
    if (!m_isMini || m_item == item)
        return;
    m_item = item;
    Q_EMIT itemChanged();
}

} // namespace kestro
