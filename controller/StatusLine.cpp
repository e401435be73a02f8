#include "controller/StatusLine.h"

#include "controller/Clock.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <cmath>

namespace kestro {

namespace {
const QString productTitle = QStringLiteral("Kestro Download");

bool torrentActive(const TorrentItem &t)
{
    return t.status == TorrentStatus::downloading || t.status == TorrentStatus::fetching
        || t.status == TorrentStatus::checking;
}
} // namespace

QString totalSpeedText(const DownloadTaskList &tasks)
{
    qint64 bytesPerSecond = 0;
    for (const auto &task : tasks)
        if (task->isRunning())
            bytesPerSecond += std::llround(task->bytesPerSecond);
    if (bytesPerSecond <= 0)
        return {};
    return formatSize(bytesPerSecond) + QStringLiteral("/s");
}

QString statusLineText(const DownloadTaskList &tasks, const TorrentItemList &torrents)
{
    int n = 0;
    int runningTasks = 0;
    double sum = 0;
    const TorrentItem *firstTorrent = nullptr;
    for (const auto &task : tasks) {
        if (task->isRunning()) {
            ++n;
            ++runningTasks;
            sum += task->progress;
        }
    }
    for (const auto &t : torrents) {
        if (torrentActive(*t)) {
            ++n;
            sum += t->progress;
            if (!firstTorrent)
                firstTorrent = t.get();
        }
    }
    if (n == 0)
        return {};
    // std::round rounds halves away from zero.
    const int average = std::clamp(int(std::round(sum / n)), 0, 100);
    QStringList parts{uiText("downloading2") + u' ' + QString::number(n), QString::number(average) + u'%'};
    const QString speed = runningTasks > 0 ? totalSpeedText(tasks) : QString();
    if (!speed.isEmpty())
        parts << speed;
    else if (firstTorrent && !firstTorrent->speedText.isEmpty())
        parts << firstTorrent->speedText;
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> TooltipThrottle::offer(const QString &text)
{
    if (text == m_last)
        return std::nullopt;
    const qint64 now = m_clock.elapsedMs();
    if (m_lastTime && now - *m_lastTime < minIntervalMs)
        return std::nullopt;
    m_last = text;
    m_lastTime = now;
    return text.isEmpty() ? productTitle : text;
}

QString TooltipThrottle::reset()
{
    m_last.clear();
    return productTitle;
}

} // namespace kestro
