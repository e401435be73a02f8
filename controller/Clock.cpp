/*
 * Provides time and timers in two forms: SystemClock runs on Qt timers and the event loop, while
 * ManualClock stands still until advance moves it and runs the due callbacks inside that call.
 * Both hand out increasing ids, and stopping an id that is no longer known does nothing.
 */
#include "controller/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kestro {

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

struct SystemClock::Impl {
    QElapsedTimer elapsed;
    TimerId next = 1;
    std::map<TimerId, std::unique_ptr<QTimer>> timers;
};

SystemClock::SystemClock() : d(std::make_unique<Impl>())
{
    d->elapsed.start();
}

SystemClock::~SystemClock() = default;

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::elapsedMs() const
{
    return d->elapsed.elapsed();
}

Clock::TimerId SystemClock::startTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn)
{
    const TimerId id = d->next++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(!repeat);
    timer->setInterval(interval);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, repeat, fn = std::move(fn)] {
        // A one-shot timer is forgotten before its callback runs, which may
        // destroy whatever scheduled it.
        auto keep = fn;
        if (!repeat) {
            auto it = d->timers.find(id);
            if (it != d->timers.end()) {
                // deleteLater, because this QTimer is still emitting the signal that brought us
                // here and must outlive it.
                it->second.release()->deleteLater();
                d->timers.erase(it);
            }
        }
        keep();
    });
    // The timeout arrives through the event loop, so the entry is in the map before the callback
    // can look for it.
    timer->start();
    d->timers.emplace(id, std::move(timer));
    return id;
}

void SystemClock::stopTimer(TimerId id)
{
    auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    it->second->stop();
    it->second.release()->deleteLater();
    d->timers.erase(it);
}

ManualClock::ManualClock(QDateTime start) : m_start(std::move(start)) { }

QDateTime ManualClock::now() const
{
    return m_start.addMSecs(m_elapsed);
}

Clock::TimerId ManualClock::startTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn)
{
    const TimerId id = m_next++;
    const qint64 ms = std::max<qint64>(0, interval.count());
    m_timers.emplace(id, Timer{m_elapsed + ms, ms, repeat, std::move(fn)});
    return id;
}

void ManualClock::stopTimer(TimerId id)
{
    m_timers.erase(id);
}

// Fires timers in order of due time. A repeating 100 ms timer started at 0 fires at 100 and 200
// during advance(250), and is next due at 300.
void ManualClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_elapsed + std::max<qint64>(0, by.count());
    for (;;) {
        // Earliest due timer; equal times fire in the order they were started.
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_timers.end())
            break;
        // Set before the callback runs, so a timer started inside it counts from this moment and
        // can still fire in the same advance.
        m_elapsed = std::max(m_elapsed, next->second.due);
        auto fn = next->second.fn;
        // A repeating timer with interval 0 would stay due forever and keep the loop from ending,
        // so it is removed like a one-shot.
        if (next->second.repeat && next->second.interval > 0)
            next->second.due += next->second.interval;
        else
            m_timers.erase(next);
        fn();
    }
    m_elapsed = target;
}

} // namespace kestro
