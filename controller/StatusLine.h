#pragma once

#include "core/records/DownloadTask.h"
#include "core/records/TorrentItem.h"

#include <QString>
#include <optional>

namespace kestro {

class Clock;

// Sum of the speeds of the running, unpaused downloads as "<size>/s", or ""
// when none of them reports a speed.
QString totalSpeedText(const DownloadTaskList &tasks);

// The tray's summary of what downloads: "Downloading 2 · 46% · 1.5 MB/s".
// Empty when no download runs and no torrent downloads or fetches.
QString statusLineText(const DownloadTaskList &tasks, const TorrentItemList &torrents);

// The tray tooltip's rate rule: a text is shown only when it differs from the
// last one shown and 1.5 seconds have passed since then; others are dropped,
// not deferred. An empty text shows the product title.
class TooltipThrottle {
public:
    static constexpr qint64 minIntervalMs = 1500;

    explicit TooltipThrottle(Clock &clock) : m_clock(clock) { }

    // The tooltip to show now, or none when the text is dropped.
    std::optional<QString> offer(const QString &text);
    // Nothing is active: the title at once; the time of the last change stays.
    QString reset();

private:
    Clock &m_clock;
    QString m_last;
    std::optional<qint64> m_lastTime;
};

} // namespace kestro
