#include "core/engine/Await.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

namespace kestro::engine {

void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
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
        void await_resume() const noexcept {}
    };
    co_await Sleep{ms};
}

AsyncEvent::AsyncEvent() : m_state(std::make_shared<State>()) {}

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
    for (auto h : std::exchange(m_state->waiters, {}))
        resumeLater(h);
}

QCoro::Task<bool> AsyncEvent::wait(int timeoutMs)
{
    auto state = m_state;
    if (state->set)
        co_return true;
    struct Waiter {
        std::shared_ptr<State> state;
        int timeoutMs;
        std::unique_ptr<QTimer> timer;
        bool await_ready() const noexcept { return state->set; }
        void await_suspend(std::coroutine_handle<> h)
        {
            state->waiters.push_back(h);
            if (timeoutMs >= 0) {
                timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                QObject::connect(timer.get(), &QTimer::timeout, [s = state, h] {
                    auto &w = s->waiters;
                    auto it = std::find(w.begin(), w.end(), h);
                    if (it == w.end())
                        return; // already woken by set()
                    w.erase(it);
                    resumeLater(h);
                });
                timer->start(timeoutMs);
            }
        }
        bool await_resume()
        {
            if (timer)
                timer->stop();
            return state->set;
        }
    };
    co_return co_await Waiter{state, timeoutMs, nullptr};
}

} // namespace kestro::engine
