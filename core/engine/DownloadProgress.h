#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// One progress event of a transfer. The texts are ready to show.
struct DownloadProgress {
    double percent = 0; // 0..100; 100 only in the last event
    QString sizeText;
    QString speedText;                          // empty when there is no speed
    QString etaText;                            // "~" when unknown; empty in the last event
    std::optional<QString> filePath;            // the final path, in the last event only
    std::optional<QList<double>> chunkPercents; // per range of a chunked transfer

    bool isLast() const { return filePath.has_value(); }
};

// Remaining time: "45s", "2m 5s", "1h 3m".
QString formatEta(qint64 seconds);

// formatSize of the speed rounded to whole bytes, then "/s"; empty when not above 0.
QString speedText(double bytesPerSecond);

// formatEta of the bytes still missing ÷ speed, rounded; "~" when the total or
// the speed is not above 0.
QString etaText(qint64 totalBytes, qint64 doneBytes, double bytesPerSecond);

// The speed of one stream: measured again at most every 400 ms, over the bytes
// since the previous measure.
class SpeedMeter {
public:
    SpeedMeter() { m_clock.start(); }
    // Takes the bytes so far; the speed in bytes per second.
    double update(qint64 bytes);

private:
    QElapsedTimer m_clock;
    qint64 m_pointMs = 0;
    qint64 m_pointBytes = 0;
    double m_speed = 0;
};

// The last event of a transfer.
DownloadProgress finalProgress(qint64 size, const QString &filePath, std::optional<QList<double>> chunkPercents = {});

} // namespace kestro
