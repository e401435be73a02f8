#pragma once

// The processor time this process has used since start(), for tests that
// bound how much work a parser does on hostile input. Unlike wall time it
// does not grow when other processes load the machine (std::clock is
// processor time on POSIX; elsewhere it may fall back to wall time).

#include <QtGlobal>

#include <ctime>

namespace kestro::test {

// AddressSanitizer's checks make the same work take about three times the
// processor time; bounds are written for a plain build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kCpuSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kCpuSlowdown = 3;
#else
inline constexpr int kCpuSlowdown = 1;
#endif
#else
inline constexpr int kCpuSlowdown = 1;
#endif

class CpuClock {
public:
    CpuClock() { start(); }
    void start() { m_start = std::clock(); }
    // In a plain build's milliseconds.
    qint64 elapsed() const { return qint64(std::clock() - m_start) * 1000 / CLOCKS_PER_SEC / kCpuSlowdown; }

private:
    std::clock_t m_start = 0;
};

} // namespace kestro::test
