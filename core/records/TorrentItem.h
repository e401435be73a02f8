#pragma once

#include "core/records/Json.h"
#include "core/records/TorrentFileEntry.h"
#include "core/records/TorrentStatus.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

namespace kestro {

// One torrent as the list, the views and the torrent history see it. The
// torrent engine fills the live fields while a session runs.
struct TorrentItem {
    QString id; // info-hash, 40 lower-case hex digits
    QString name;
    qint64 totalSize = 0; // 0 until the metadata is known
    QList<TorrentFileEntry> files;
    QStringList trackers;
    std::optional<QString> magnetUri;
    std::optional<QString> torrentFilePath;
    QDateTime addedAt = QDateTime::currentDateTime();
    TorrentStatus status = TorrentStatus::queued;
    double progress = 0;
    // Live, not stored.
    QString speedText;
    qint64 bytesPerSecond = 0; // the speed speedText shows
    int seeds = 0;
    int peers = 0;
    int utpPeers = 0;
    QString etaText;
    std::optional<qint64> secondsLeft; // the time etaText shows; none when not shown
    std::optional<QString> error;
    QString outputDir; // empty: the service's default folder

    Json toJson() const;
    // Throws RecordFormatError when the object cannot be read. A torrent that
    // was running when stored comes back queued.
    static TorrentItem fromJson(const Json &obj, const QDateTime &now = QDateTime::currentDateTime());
};

using TorrentItemPtr = std::shared_ptr<TorrentItem>;
using TorrentItemList = QList<TorrentItemPtr>;

} // namespace kestro
