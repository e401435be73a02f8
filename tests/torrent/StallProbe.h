#pragma once

// How long the event loop went without turning: a precise timer that notes
// how late each of its ticks came. The tests and the bench run it beside the
// work they watch. On a loaded machine a tick is also late while the thread
// waits for a processor; the kernel counts that wait and the thread's own
// processor time (schedstat), so a lateness splits into the wait for a
// processor, work, and the rest: calls that blocked (a flush, a disk read).

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::test {

class StallProbe : public QObject {
public:
    explicit StallProbe(std::chrono::milliseconds period = std::chrono::milliseconds(5), QObject *parent = nullptr)
        : QObject(parent), m_periodNs(std::chrono::nanoseconds(period).count()),
          m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const Sched sched = schedNow();
            const qint64 late = now - m_lastNs - m_periodNs;
            const qint64 own = late - (sched.waitingNs - m_last.waitingNs);
            m_longestWallNs = std::max(m_longestWallNs, late);
            m_longestNs = std::max(m_longestNs, own);
            const qint64 working = std::min(own, sched.runningNs - m_last.runningNs);
            m_longestBlockedNs = std::max(m_longestBlockedNs, own - working);
            m_longestWorkNs = std::max(m_longestWorkNs, working);
            m_lastNs = now;
            m_last = sched;
            ++m_ticks;
        });
        m_clock.start();
        m_last = schedNow();
        m_timer.start();
    }
    ~StallProbe() override
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }

    // The longest lateness seen so far, less the time spent waiting for a processor.
    double longestMs() const { return double(m_longestNs) / 1e6; }
    // Of a lateness, the time in calls that blocked (neither working nor waiting for a processor).
    double longestBlockedMs() const { return double(m_longestBlockedNs) / 1e6; }
    // Of a lateness, the time the thread was working.
    double longestWorkMs() const { return double(m_longestWorkNs) / 1e6; }
    // The lateness as the clock on the wall saw it.
    double longestWallMs() const { return double(m_longestWallNs) / 1e6; }
    int ticks() const { return m_ticks; }
    void reset()
    {
        m_longestNs = m_longestWallNs = m_longestBlockedNs = m_longestWorkNs = 0;
        m_ticks = 0;
        m_lastNs = m_clock.nsecsElapsed();
        m_last = schedNow();
    }

private:
    // Nanoseconds this thread has run and waited on a run queue; 0 without schedstat.
    struct Sched {
        qint64 runningNs = 0;
        qint64 waitingNs = 0;
    };
    Sched schedNow() const
    {
        char text[96];
        const ssize_t n = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return {};
        text[n] = '\0';
        long long running = 0, waiting = 0;
        if (std::sscanf(text, "%lld %lld", &running, &waiting) != 2)
            return {};
        return {qint64(running), qint64(waiting)};
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_periodNs;
    int m_schedstat;
    qint64 m_lastNs = 0;
    Sched m_last;
    qint64 m_longestNs = 0;
    qint64 m_longestBlockedNs = 0;
    qint64 m_longestWorkNs = 0;
    qint64 m_longestWallNs = 0;
    int m_ticks = 0;
};

} // namespace kestro::test
