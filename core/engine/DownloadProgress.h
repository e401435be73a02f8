#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// One progress event of a transfer. The texts are ready to show; the numbers
// they were made from travel beside them for those that count.
struct DownloadProgress {
    double percent = 0; // 0..100; 100 only in the last event
    QString sizeText;
    QString speedText; // empty when there is no speed
    QString etaText;   // "~" when unknown; empty in the last event
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0; // 0 when unknown
    double bytesPerSecond = 0;
    std::optional<qint64> secondsLeft;          // none when unknown or not shown
    std::optional<QString> filePath;            // the final path, in the last event only
    std::optional<QList<double>> chunkPercents; // per range of a chunked transfer

    bool isLast() const { return filePath.has_value(); }
    // The bytes sizeText stands for: the whole when known, else what is written.
    qint64 sizeBytes() const { return bytesTotal > 0 ? bytesTotal : bytesDone; }
};

// Remaining time: "45s", "2m 5s", "1h 3m".
QString formatEta(qint64 seconds);

// formatSize of the speed rounded to whole bytes, then "/s"; empty when not above 0.
QString speedText(double bytesPerSecond);

// The bytes still missing ÷ speed, rounded; none when the total or the speed
// is not above 0.
std::optional<qint64> secondsLeft(qint64 totalBytes, qint64 doneBytes, double bytesPerSecond);

// formatEta of secondsLeft; "~" when there is none.
QString etaText(qint64 totalBytes, qint64 doneBytes, double bytesPerSecond);

// An event of a transfer under way: the numbers, and the size, speed and
// time-left texts made from them (sizeText of sizeBytes()).
DownloadProgress progressOf(qint64 doneBytes, qint64 totalBytes, double bytesPerSecond);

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
