#pragma once

#include <algorithm>
#include <chrono>

namespace kestro {

// When a failed step is tried again, how often, and after how long: the
// engine's probes, ranges and single streams, and the controller's retry of a
// whole task, all read this one table.
struct RetryPolicy {
    // Rounds of the size probe after the first while the server says it is busy.
    int busyProbeRetries = 2;
    // Tries after the first of a range (or the one stream) answered with an
    // error status, or too slow: each of those waits out a whole window.
    int statusRetries = 6;
    // Tries after the first of a range whose connection failed, or that met
    // another passing failure.
    int connectionRetries = 12;

    // A status that says the server is busy for now: it is waited for (as
    // long as its Retry-After asks, when it does), and a range that meets it
    // while others get through leaves the connection to them.
    static constexpr bool isBusy(int status) { return status == 429 || status == 503; }

    // The pause before a range's next try, by the count of tries that failed.
    static constexpr int rangeDelayMs(int attempt) { return std::min(700 * (attempt + 1), 8000); }

    // The wait before the task's automatic retry k: 4, 8, 16, then 30 seconds.
    // How many there are is the user's setting.
    static constexpr std::chrono::milliseconds taskDelay(int retryNumber)
    {
        const int n = std::clamp(retryNumber, 0, 4);
        return std::chrono::seconds(std::clamp(2 << n, 2, 30));
    }
};

inline constexpr RetryPolicy kRetryPolicy{};

} // namespace kestro
