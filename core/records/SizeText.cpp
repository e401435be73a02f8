/*
 * Turns a byte count or rate into a number text and a unit, in one of four styles. formatSize
 * joins the two pieces that sizeFigure gives, and sizeFigure hands the count to the function for
 * the chosen style. The styles differ in where a unit begins and how the number is rounded, so
 * their thresholds are not interchangeable.
 */
#include "core/records/SizeText.h"

#include <cmath>

namespace kestro {

namespace {
constexpr double kib = 1024, mib = kib * 1024, gib = mib * 1024;

SizeFigure standardFigure(double bytes)
{
    // Strictly above, so exactly 1 GiB still reads "1024.0 MB".
    if (bytes > gib)
        return {QString::number(bytes / gib, 'f', 1), QStringLiteral("GB")};
    if (bytes > mib)
        return {QString::number(bytes / mib, 'f', 1), QStringLiteral("MB")};
    // Includes the step itself: 1024 reads "1024 B", and 3000 falls through to "3 KB".
    if (bytes <= kib)
        return {QString::number(qint64(bytes)), QStringLiteral("B")};
    return {QString::number(bytes / kib, 'f', 0), QStringLiteral("KB")};
}

SizeFigure compactFigure(double value)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    // 1536 is divided once and gives "1.5 KB". The bound on unit stops at GB and keeps the index
    // inside the table.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // Looks at the value before rounding, so 99.96 KB prints as "100.0".
    const int decimals = unit > 0 && value < 100 ? 1 : 0;
    return {QString::number(value, 'f', decimals), QLatin1String(units[unit])};
}

SizeFigure torrentRateFigure(double rate)
{
    // The fraction is dropped before the comparisons, so 1023.9 stays "1023 B".
    const auto r = qint64(rate);
    if (r >= 1048576)
        return {QString::number(double(r) / 1048576.0, 'f', 1), QStringLiteral("MB")};
    if (r >= 1024)
        return {QString::number(r / 1024), QStringLiteral("KB")};
    return {QString::number(r), QStringLiteral("B")};
}

SizeFigure speedTestFigure(double rate)
{
    if (rate > gib)
        return {QString::number(rate / gib, 'f', 2), QStringLiteral("GB")};
    if (rate > mib)
        return {QString::number(rate / mib, 'f', 1), QStringLiteral("MB")};
    // std::round takes halves away from zero: 2560 is 2.5 steps and reads "3 KB".
    if (rate > kib)
        return {QString::number(std::round(rate / kib), 'f', 0), QStringLiteral("KB")};
    return {QString::number(std::round(rate), 'f', 0), QStringLiteral("B")};
}
} // namespace

SizeFigure sizeFigure(double bytes, SizeStyle style)
{
    switch (style) {
    case SizeStyle::compact:
        return compactFigure(bytes);
    case SizeStyle::torrentRate:
        return torrentRateFigure(bytes);
    case SizeStyle::speedTest:
        return speedTestFigure(bytes);
    case SizeStyle::standard:
        break;
    }
    return standardFigure(bytes);
}

QString formatSize(double bytes, SizeStyle style)
{
    const SizeFigure f = sizeFigure(bytes, style);
    return f.value + QLatin1Char(' ') + f.unit;
}

} // namespace kestro
