#include "ui/secondary/DriftClock.h"

#include <QList>
#include <QTimer>
#include <map>
#include <memory>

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

// The timer of one interval and the clocks it steps.
struct DriftBeat {
    QTimer timer;
    QList<DriftClock *> clocks;
};

namespace {

std::map<int, std::unique_ptr<DriftBeat>> &beats()
{
    static std::map<int, std::unique_ptr<DriftBeat>> all;
    return all;
}

} // namespace

void DriftClock::stepClocks(DriftBeat &beat)
{
    // A step may stop or start clocks through the bindings it moves.
    const QList<DriftClock *> now = beat.clocks;
    for (DriftClock *c : now)
        if (beat.clocks.contains(c))
            c->step();
}

void DriftClock::stepAllNow()
{
    for (auto &[interval, beat] : beats()) {
        if (!beat->timer.isActive())
            continue;
        stepClocks(*beat);
        // Twice the beat: the next change normally comes first and steps
        // again; the timer takes over once the changes stop.
        if (beat->timer.isActive())
            beat->timer.start(2 * interval);
    }
}

DriftClock::DriftClock(QObject *parent) : QObject(parent) { }

DriftClock::~DriftClock()
{
    if (m_running)
        leave();
}

void DriftClock::join()
{
    auto &beat = beats()[m_interval];
    if (!beat) {
        beat = std::make_unique<DriftBeat>();
        beat->timer.setInterval(m_interval);
        beat->timer.setTimerType(Qt::CoarseTimer);
        DriftBeat *b = beat.get();
        const int interval = m_interval;
        QObject::connect(&b->timer, &QTimer::timeout, [b, interval] {
            b->timer.setInterval(interval); // back on its own beat after a held one
            stepClocks(*b);
        });
    }
    beat->clocks.append(this);
    if (!beat->timer.isActive())
        beat->timer.start();
}

void DriftClock::leave()
{
    const auto it = beats().find(m_interval);
    if (it == beats().end())
        return;
    // The beat stays (it may be the one stepping now); it only stops.
    it->second->clocks.removeOne(this);
    if (it->second->clocks.isEmpty())
        it->second->timer.stop();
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
    if (ms == m_interval)
        return;
    if (m_running)
        leave();
    m_interval = ms;
    if (m_running)
        join();
    Q_EMIT intervalChanged();
}

void DriftClock::setRunning(bool on)
{
    if (on == m_running)
        return;
    m_running = on;
    if (on) {
        m_clock.start();
        join();
    } else {
        m_offset += m_clock.elapsed();
        leave();
    }
    Q_EMIT runningChanged();
}

void DriftClock::step()
{
    const double next =
        pingPongPhase(std::chrono::milliseconds(m_offset + m_clock.elapsed()), std::chrono::milliseconds(m_period));
    if (next == m_phase)
        return;
    m_phase = next;
    Q_EMIT phaseChanged();
}

} // namespace kestro
