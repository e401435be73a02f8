#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace kestro {

// Whether a transfer keeps bringing at least `floor` bytes per window: a
// connection that trickles a byte now and then is as good as a stalled one,
// while a slow one that keeps going is let finish however long it takes.
class SpeedFloor {
public:
    SpeedFloor(qint64 windowMs, qint64 floor) : m_windowMs(windowMs), m_floor(floor) { restart(0); }
    // Starts a window (at the head, and after a pause).
    void restart(qint64 done)
    {
        m_since.start();
        m_doneAtStart = done;
    }
    // left: the bytes still to come (-1: not known). A body that at this pace
    // ends within another window is let finish, however slowly it comes.
    // slackMs: a stall limit that ran out (its timer may fire a little early).
    bool tooSlow(qint64 done, qint64 left = -1, qint64 slackMs = 0) const
    {
        const qint64 elapsed = m_since.elapsed() + slackMs;
        const qint64 got = done - m_doneAtStart;
        if (m_windowMs <= 0 || m_floor <= 0 || elapsed < m_windowMs || got >= m_floor)
            return false;
        return left < 0 || got <= 0 || double(left) * double(elapsed) / double(got) > double(m_windowMs);
    }
    // After a block: true when the window that just ended fell short; a
    // window that ended well starts the next.
    bool fellShort(qint64 done, qint64 left = -1)
    {
        if (tooSlow(done, left))
            return true;
        if (m_since.elapsed() >= m_windowMs)
            restart(done);
        return false;
    }

private:
    qint64 m_windowMs, m_floor;
    QElapsedTimer m_since;
    qint64 m_doneAtStart = 0;
};

} // namespace kestro
