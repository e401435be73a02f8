#pragma once

// The settings page's download speed test: a GET of an address the user
// gives, its body counted (never stored) for a short while, the rate as text.

#include <QString>
#include <chrono>

#include <qcoro/qcorotask.h>

namespace kestro {

struct SpeedTestLimits {
    std::chrono::milliseconds head{30'000};  // the answer's head must arrive by then
    std::chrono::milliseconds stall{30'000}; // this long without a body byte fails
    std::chrono::milliseconds total{20'000}; // reading stops after this much body time
    std::chrono::milliseconds shortest{500}; // a body that ends sooner is too short
    qint64 fewestBytes = 32 * 1024;          // ... and so is one with fewer bytes
    qint64 cap = 10 * 1024 * 1024;           // enough: reading stops here
};

// The rate in bytes per second as text (SizeStyle::speedTest, then "/s"):
// above 2^30 "x.xx GB/s", above 2^20 "x.x MB/s", above 1024 "x KB/s", else
// "x B/s"; decimals rounded.
QString speedRateText(double bytesPerSecond);

// Measures the address (http or https; the status is not looked at: any body
// counts). Reading stops at the cap, which is always enough data, or after
// limits.total, or at the body's end. Throws AppError ("errSpeedTestEmpty")
// for an empty address, AppError ("errInsufficientData") for a body that
// ended before limits.shortest or holds fewer than limits.fewestBytes, and
// NetworkError for a bad address, a failed connection, a late head or a stall.
QCoro::Task<QString> runSpeedTest(QString address, SpeedTestLimits limits = {});

} // namespace kestro
