#pragma once

// Small awaitables for the engine. Every resumption goes through the event
// loop, so a coroutine never runs inside the stack of whoever woke it (a
// cancel() that aborts replies, a progress push, a signal emission).

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace kestro::engine {

// Resumes the coroutine from the event loop.
void resumeLater(std::coroutine_handle<> handle);

// Waits the given milliseconds (0 or less: still yields to the event loop once).
QCoro::Task<> sleepMs(int ms);

// A flag that coroutines can wait for, with an optional time limit.
class AsyncEvent {
public:
    AsyncEvent();
    ~AsyncEvent();
    AsyncEvent(const AsyncEvent &) = delete;
    AsyncEvent &operator=(const AsyncEvent &) = delete;

    void set();
    bool isSet() const { return m_state->set; }

    // True when the event is set, false when timeoutMs (negative: none) ran out first.
    QCoro::Task<bool> wait(int timeoutMs = -1);

private:
    struct State {
        bool set = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

// Waits for the next emission of `signal` by `sender`; false when the sender
// was destroyed or timeoutMs (negative: none) ran out first. Safe in a loop,
// where `co_await qCoro(sender, signal)` is not: GCC 12 may destroy that
// awaiter twice, and a second emission queued before the first is delivered
// calls into an awaiter that is gone.
template <typename T, typename Signal>
QCoro::Task<bool> nextEmission(T *sender, Signal signal, int timeoutMs = -1)
{
    QPointer<T> guard(sender);
    if (!guard)
        co_return false;
    auto fired = std::make_shared<AsyncEvent>();
    bool emitted = false;
    const auto connection = QObject::connect(sender, signal, sender, [fired, &emitted] {
        emitted = true;
        fired->set();
    });
    const auto gone = QObject::connect(sender, &QObject::destroyed, [fired] { fired->set(); });
    co_await fired->wait(timeoutMs);
    QObject::disconnect(connection);
    QObject::disconnect(gone);
    co_return emitted &&guard;
}

} // namespace kestro::engine
