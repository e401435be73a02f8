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

    // "1.5 MB/s" -> 1.5 and MB/s; a text without a blank is all value; "" -> "—".
    static Figure speedFigure(const QString &speedText);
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
