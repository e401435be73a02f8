#pragma once

#include <QDateTime>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace kestro {

// Time and timers of the controller. The controller never touches QTimer or the
// wall clock directly, so that tests can drive its multi-second waits with a
// ManualClock in no real time.
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Local wall time (scheduled start times are compared with it).
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds since some fixed start (rate limits).
    virtual qint64 elapsedMs() const = 0;

    // Calls fn after `interval`, once or every interval until stopped.
    virtual TimerId startTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn) = 0;
    virtual void stopTimer(TimerId id) = 0;

    // co_await clock.sleep(4s) inside a coroutine.
    struct Sleep {
        Clock *clock;
        std::chrono::milliseconds delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const
        {
            clock->startTimer(delay, false, [h] { h.resume(); });
        }
        void await_resume() const noexcept { }
    };
    Sleep sleep(std::chrono::milliseconds delay) { return {this, delay}; }

    // The real clock, on the event loop's timers.
    static Clock &system();
};

class SystemClock : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    TimerId startTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn) override;
    void stopTimer(TimerId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A clock that moves only when told to: advance() fires every timer that falls
// due on the way, in time order, each at its own due time.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
    QDateTime now() const override;
    qint64 elapsedMs() const override { return m_elapsed; }
    TimerId startTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn) override;
    void stopTimer(TimerId id) override;

    void advance(std::chrono::milliseconds by);

private:
    struct Timer {
        qint64 due;
        qint64 interval;
        bool repeat;
        std::function<void()> fn;
    };
    QDateTime m_start;
    qint64 m_elapsed = 0;
    TimerId m_next = 1;
    std::map<TimerId, Timer> m_timers;
};

} // namespace kestro
