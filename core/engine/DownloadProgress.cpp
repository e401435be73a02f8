/*
 * Turns byte counts and speeds into the numbers and texts of a progress event. progressOf() fills
 * an event under way and finalProgress() the last one, whose file path is what makes isLast()
 * true; SpeedMeter supplies the speed from successive byte counts.
 */
#include "core/engine/DownloadProgress.h"

#include "core/records/SizeText.h"

#include <algorithm>
#include <cmath>

namespace kestro {

QString formatEta(qint64 s)
{
    // Both limits belong to the smaller unit: 60 gives "60s", 61 "1m 1s", 3600 "60m 0s" and 3725
    // "1h 2m".
    if (s <= 60)
        return QString::number(s) + QLatin1Char('s');
    if (s <= 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString speedText(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0))
        return {};
    return formatSize(std::llround(bytesPerSecond)) + QStringLiteral("/s");
}

std::optional<qint64> secondsLeft(qint64 totalBytes, qint64 doneBytes, double bytesPerSecond)
{
    // Written as a negation so that a NaN speed is turned away as well.
    if (totalBytes <= 0 || !(bytesPerSecond > 0))
        return std::nullopt;
    // With 1000 bytes in all, 250 done and 300 per second, 750 / 300 = 2.5 rounds to 3. More done
    // than expected counts as 0 left.
    return std::llround(double(std::max<qint64>(0, totalBytes - doneBytes)) / bytesPerSecond);
}

QString etaText(qint64 totalBytes, qint64 doneBytes, double bytesPerSecond)
{
    const auto left = secondsLeft(totalBytes, doneBytes, bytesPerSecond);
    return left ? formatEta(*left) : QStringLiteral("~");
}

DownloadProgress progressOf(qint64 doneBytes, qint64 totalBytes, double bytesPerSecond)
{
    // The percentages are not set here; `percent` stays 0 unless the caller fills it in.
    DownloadProgress p;
    p.bytesDone = doneBytes;
    p.bytesTotal = std::max<qint64>(0, totalBytes);
    p.bytesPerSecond = bytesPerSecond > 0 ? bytesPerSecond : 0;
    p.secondsLeft = secondsLeft(totalBytes, doneBytes, bytesPerSecond);
    p.sizeText = formatSize(p.sizeBytes());
    p.speedText = speedText(bytesPerSecond);
    p.etaText = p.secondsLeft ? formatEta(*p.secondsLeft) : QStringLiteral("~");
    return p;
}

double SpeedMeter::update(qint64 bytes)
{
    const qint64 now = m_clock.elapsed();
    // 1,000,000 bytes in 500 ms give 2,000,000 per second. Sooner calls return the previous speed,
    // which is 0 until the first measure.
    if (now - m_pointMs >= 400) {
        m_speed = double(bytes - m_pointBytes) / (double(now - m_pointMs) / 1000.0);
        m_pointMs = now;
        m_pointBytes = bytes;
    }
    return m_speed;
}

DownloadProgress finalProgress(qint64 size, const QString &filePath, std::optional<QList<double>> chunkPercents)
{
    DownloadProgress p;
    p.percent = 100;
    p.sizeText = formatSize(size);
    p.bytesDone = size;
    p.bytesTotal = size;
    p.filePath = filePath;
    p.chunkPercents = std::move(chunkPercents);
    return p;
}

} // namespace kestro
