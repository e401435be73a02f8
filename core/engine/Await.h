#pragma once

// Small awaitables for the engine. Every resumption goes through the event
// loop, so a coroutine never runs inside the stack of whoever woke it (a
// cancel() that aborts replies, a progress push, a signal emission).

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

} // namespace kestro::engine
