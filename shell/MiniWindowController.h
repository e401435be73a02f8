#pragma once

#include "controller/ShellHooks.h"
#include "shell/ShellWindow.h"

#include <QObject>
#include <QRectF>
#include <deque>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Displays;
class WindowGeometryStore;

// The floating mini window: minimising with a running download turns the
// main window into a 320 by 120 always-on-top card at the bottom right, and
// back. Enter and leave are fixed chains of window steps, queued one after
// another; a failing step is logged ("mini window: <step> failed — <error>")
// and the chain goes on.
class MiniWindowController : public QObject, public MiniWindowHost {
    Q_OBJECT
public:
    struct Services {
        ShellWindow *window = nullptr;
        Displays *displays = nullptr;
        WindowGeometryStore *geometry = nullptr;
    };
    static constexpr QSize miniSize{320, 120};

    explicit MiniWindowController(Services services, QObject *parent = nullptr);

    bool isMini() const { return m_isMini; }
    bool transitioning() const { return m_transitioning; }
    const std::optional<MiniWindowItem> &item() const { return m_item; }
    const std::optional<QRectF> &savedBounds() const { return m_savedBounds; }

    // Queue enter or leave after whatever runs; complete when it has run.
    QCoro::Task<void> requestEnter();
    QCoro::Task<void> requestLeaveAsync();
    // Runs `op` after the previous queued one, whether that failed or not.
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> op);

    // MiniWindowHost (the controller's status refresh).
    void setItem(const MiniWindowItem &item) override;
    void requestLeave() override;

    // One window operation as a named step.
    static void runStep(const QString &name, const std::function<void()> &op);

signals:
    void miniModeChanged(bool isMini);
    void itemChanged();
    // One queued operation has run (requesters wait for theirs).
    void operationDone();

private:
    QCoro::Task<void> enter();
    QCoro::Task<void> leave();
    QCoro::Task<void> drain();
    void setMini(bool mini);

    Services m_services;
    bool m_isMini = false;
    bool m_transitioning = false;
    std::optional<MiniWindowItem> m_item;
    std::optional<QRectF> m_savedBounds;

    struct Queued {
        quint64 ticket;
        std::function<QCoro::Task<void>()> op;
    };
    std::deque<Queued> m_queue;
    quint64 m_lastTicket = 0;
    quint64 m_doneTicket = 0;
    bool m_draining = false;
};

} // namespace kestro
