#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// One progress event of a transfer. The texts are ready to show.
struct DownloadProgress {
    double percent = 0;                          // 0..100; 100 only in the last event
    QString sizeText;
    QString speedText;                           // empty when there is no speed
    QString etaText;                             // "~" when unknown; empty in the last event
    std::optional<QString> filePath;             // the final path, in the last event only
    std::optional<QList<double>> chunkPercents;  // per range of a chunked transfer

    bool isLast() const { return filePath.has_value(); }
};

// Remaining time: "45s", "2m 5s", "1h 3m".
QString formatEta(qint64 seconds);

// formatSize of the speed rounded to whole bytes, then "/s"; empty when not above 0.
QString speedText(double bytesPerSecond);

// formatEta of the bytes still missing ÷ speed, rounded; "~" when the total or
// the speed is not above 0.
QString etaText(qint64 totalBytes, qint64 doneBytes, double bytesPerSecond);

// The last event of a transfer.
DownloadProgress finalProgress(qint64 size, const QString &filePath, std::optional<QList<double>> chunkPercents = {});

} // namespace kestro
