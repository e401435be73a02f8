#pragma once

#include <QString>

namespace kestro {

// Size and speed texts shared by the transfers, the status line and the views.
// Each place keeps the form its users have always seen; one formatter gives them all.
enum class SizeStyle {
    // "512 B", "3 KB", "1.5 MB", "2.0 GB" (steps of 1024; a count of exactly
    // 1 MiB still reads "1024 KB").
    standard,
    // "1.5 KB", "150 KB", "2048 GB": one decimal below 100 except in bytes.
    compact,
    // A torrent's rate: "1023 B", "1 KB" from 1024 on (whole KB cut, not
    // rounded), "1.0 MB" from 1 MiB on; never GB.
    torrentRate,
    // The speed test's result: "513 B", "20 KB" (rounded), "1.5 MB", "3.00 GB";
    // each unit begins just above its step.
    speedTest,
};

// A size text in two pieces: "1.5" and "MB".
struct SizeFigure {
    QString value;
    QString unit;
    bool operator==(const SizeFigure &) const = default;
};

SizeFigure sizeFigure(double bytes, SizeStyle style = SizeStyle::standard);

// The figure's value, a blank and its unit.
QString formatSize(double bytes, SizeStyle style = SizeStyle::standard);

} // namespace kestro
