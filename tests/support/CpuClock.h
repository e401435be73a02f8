#pragma once

// The processor time this process has used since start(), for tests that
// bound how much work a parser does on hostile input. Unlike wall time it
// does not grow when other processes load the machine (std::clock is
// processor time on POSIX; elsewhere it may fall back to wall time).

#include <QtGlobal>

#include <ctime>

namespace kestro::test {

class CpuClock {
public:
    CpuClock() { start(); }
    void start() { m_start = std::clock(); }
    qint64 elapsed() const { return qint64(std::clock() - m_start) * 1000 / CLOCKS_PER_SEC; }

private:
    std::clock_t m_start = 0;
};

} // namespace kestro::test
