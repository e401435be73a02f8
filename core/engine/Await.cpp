/*
 * Builds the engine's waits on callbacks queued to the application object. An AsyncEvent keeps its
 * flag and its waiting coroutines in a shared state; set() and a wait's own timer both take a
 * handle out of that list before queuing it, so whichever comes first resumes the coroutine and
 * the other finds nothing.
 */
#include "core/engine/Await.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

namespace kestro::engine {

void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> sleepMs(int ms)
{
    struct Sleep {
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const
        {
            QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, QCoreApplication::instance(), [h] { h.resume(); });
        }
        void await_resume() const noexcept { }
    };
    co_await Sleep{ms};
}

AsyncEvent::AsyncEvent() : m_state(std::make_shared<State>()) { }

AsyncEvent::~AsyncEvent()
{
    // Waiters keep the state alive; wake them so that none hangs forever.
    set();
}

void AsyncEvent::set()
{
    if (m_state->set)
        return;
    m_state->set = true;
    // The list is emptied as it is read, so a timer that fires before its coroutine has resumed no
    // longer finds the handle.
    for (auto h : std::exchange(m_state->waiters, {}))
        resumeLater(h);
}

QCoro::Task<bool> AsyncEvent::wait(int timeoutMs)
{
    // Held by this frame, since the event may be destroyed while the coroutine is suspended.
    std::shared_ptr<State> state = m_state;
    if (state->set)
        co_return true;
    // The awaiter is a bare pointer to frame-local state: GCC 12 may destroy
    // co_await temporaries twice, which only trivial ones survive.
    struct Wait {
        std::shared_ptr<State> state;
        int timeoutMs = -1;
        QTimer timer;
    } wait;
    wait.state = state;
    wait.timeoutMs = timeoutMs;
    struct Awaiter {
        Wait *w;
        bool await_ready() const noexcept { return w->state->set; }
        void await_suspend(std::coroutine_handle<> h)
        {
            w->state->waiters.push_back(h);
            if (w->timeoutMs < 0)
                return;
            w->timer.setSingleShot(true);
            QObject::connect(&w->timer, &QTimer::timeout, [s = w->state, h] {
                auto &waiters = s->waiters;
                auto it = std::find(waiters.begin(), waiters.end(), h);
                if (it == waiters.end())
                    return; // already woken by set()
                waiters.erase(it);
                resumeLater(h);
            });
            w->timer.start(w->timeoutMs);
        }
        void await_resume() const noexcept { w->timer.stop(); }
    };
    co_await Awaiter{&wait};
    // The flag decides, not what woke the coroutine: if the time runs out and set() is called
    // before the queued resumption runs, the answer is still true.
    co_return state->set;
}

} // namespace kestro::engine
