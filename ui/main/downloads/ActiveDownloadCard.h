#pragma once

#include "core/records/DownloadTask.h"

#include <QString>
#include <QVariantMap>

namespace kestro {

// The decisions of the large card of an unfinished download.
struct ActiveDownloadCard {
    struct Figure {
        QString value;
        QString unit;
        bool operator==(const Figure &) const = default;
    };

    // The speed as its text shows it, in two pieces: 1.5 and MB/s; "—" when
    // there is no speed.
    static Figure speedFigure(double bytesPerSecond);
    // The text itself, or "—" when empty.
    static Figure plainFigure(const QString &text);
    // The custom name when set, else the media title.
    static QString name(const DownloadTask &task);
    // Whole percent of a fraction, rounded down (0.999 -> 99), the fraction
    // clamped to 0..1 first.
    static int ringPercent(double fraction);
    static double fraction(double progress);

    static QVariantMap view(const DownloadTask &task);
};

} // namespace kestro
