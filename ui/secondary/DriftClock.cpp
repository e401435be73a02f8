#include "ui/secondary/DriftClock.h"

namespace kestro {

double pingPongPhase(std::chrono::milliseconds elapsed, std::chrono::milliseconds period)
{
    if (period.count() <= 0)
        return 0;
    const qint64 p = period.count();
    qint64 at = elapsed.count() % (2 * p);
    if (at < 0)
        at += 2 * p;
    return at <= p ? double(at) / double(p) : double(2 * p - at) / double(p);
}

DriftClock::DriftClock(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(100);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DriftClock::step);
}

void DriftClock::setPeriod(int ms)
{
    if (ms == m_period)
        return;
    m_period = ms;
    Q_EMIT periodChanged();
}

void DriftClock::setInterval(int ms)
{
    if (ms == m_timer.interval())
        return;
    m_timer.setInterval(ms);
    Q_EMIT intervalChanged();
}

void DriftClock::setRunning(bool on)
{
    if (on == m_running)
        return;
    m_running = on;
    if (on) {
        m_clock.start();
        m_timer.start();
    } else {
        m_offset += m_clock.elapsed();
        m_timer.stop();
    }
    Q_EMIT runningChanged();
}

void DriftClock::step()
{
    const double next
        = pingPongPhase(std::chrono::milliseconds(m_offset + m_clock.elapsed()), std::chrono::milliseconds(m_period));
    if (next == m_phase)
        return;
    m_phase = next;
    Q_EMIT phaseChanged();
}

} // namespace kestro
