#pragma once

#include "core/records/DownloadTask.h"

#include <QObject>
#include <QString>

namespace kestro {

// The large card as QML reads it: each field a role of the download list.
struct ActiveDownloadCardView {
    Q_GADGET
    Q_PROPERTY(QString taskId MEMBER taskId)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(QString speedValue MEMBER speedValue)
    Q_PROPERTY(QString speedUnit MEMBER speedUnit)
    Q_PROPERTY(QString eta MEMBER eta)
    Q_PROPERTY(QString size MEMBER size)
    Q_PROPERTY(bool isPaused MEMBER isPaused)
    Q_PROPERTY(int toggleGlyph MEMBER toggleGlyph)
    Q_PROPERTY(QString toggleLabel MEMBER toggleLabel)
    Q_PROPERTY(QString cancelLabel MEMBER cancelLabel)
public:
    QString taskId;
    QString name;
    double progress = 0; // 0..1
    QString speedValue;
    QString speedUnit;
    QString eta;
    QString size;
    bool isPaused = false;
    int toggleGlyph = 0;
    QString toggleLabel;
    QString cancelLabel;
};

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

    static ActiveDownloadCardView view(const DownloadTask &task);
};

} // namespace kestro
