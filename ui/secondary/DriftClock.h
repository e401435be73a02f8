#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <chrono>

namespace kestro {

// Where a motion that runs forwards over `period` and back over the next one
// stands after `elapsed`: 0 at the start, 1 at the end of the forward run.
// A period of 0 or less stands still at 0.
double pingPongPhase(std::chrono::milliseconds elapsed, std::chrono::milliseconds period);

// The clock of a slow decoration (a drifting backdrop, a floating logo): its
// phase moves forwards and back like a repeating animation, but in steps of
// `interval` milliseconds on a plain timer, so a motion of a few pixels a
// second does not make the window draw at the display's frame rate. Running
// clocks of one interval share one timer and step in the same turn, so the
// decorations on screen change in one frame rather than each in its own.
struct DriftBeat;

class DriftClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)         // ms, one way
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged) // ms between steps
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double phase READ phase NOTIFY phaseChanged) // 0..1
public:
    explicit DriftClock(QObject *parent = nullptr);
    ~DriftClock() override;

    int period() const { return m_period; }
    void setPeriod(int ms);
    int interval() const { return m_interval; }
    void setInterval(int ms);
    bool running() const { return m_running; }
    void setRunning(bool on);
    double phase() const { return m_phase; }

    // Steps every running clock now, in the turn of another change the
    // window draws anyway (a progress event), and holds their timers back
    // while such changes keep coming: the window then draws once a beat
    // rather than once for the change and once for the decorations.
    static void stepAllNow();

signals:
    void periodChanged();
    void intervalChanged();
    void runningChanged();
    void phaseChanged();

private:
    static void stepClocks(DriftBeat &beat);
    void step();
    void join();
    void leave();

    int m_period = 1000;
    bool m_running = false;
    double m_phase = 0;
    int m_interval = 100;
    QElapsedTimer m_clock;
    qint64 m_offset = 0; // ms run before the last stop, so a restart goes on from there
};

} // namespace kestro
