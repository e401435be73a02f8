#pragma once

#include "core/records/DownloadStatus.h"
#include "core/records/DownloadType.h"
#include "core/records/Json.h"
#include "core/records/MediaInfo.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kestro {

// One download, as the list, the screens and the download history see it.
// The queue owns tasks through DownloadTaskPtr; transfers and screens share
// the same object, so a change made by one is seen by all.
struct DownloadTask {
    QString id; // "task_" and a number
    QString url;
    MediaInfo info;
    QString formatSelector; // "direct", "best_<height>", "audio_only" or a format_id
    QString qualityLabel;
    bool isAudioOnly = false;
    QString outputDir;
    QDateTime addedAt = QDateTime::currentDateTime();
    DownloadType type = DownloadType::http;
    DownloadStatus status = DownloadStatus::queued;
    double progress = 0; // percent
    QString speedText;
    QString etaText;
    QString totalSize; // size text as shown, not a number
    // The bytes totalSize stands for, stored as "totalBytes"; none in records
    // written before it was kept.
    std::optional<qint64> sizeBytes;
    double bytesPerSecond = 0; // the speed speedText shows; not stored
    std::optional<QString> filePath;
    std::optional<QString> errorMessage;
    int priority = 5; // 1 is the most urgent
    std::optional<QDateTime> scheduledAt;
    int retryCount = 0;
    bool isPaused = false;
    // Resumed while every slot was taken: the transfer stays held, and the
    // task waits in the queue for the scheduler to free one. Not stored.
    bool waitsForSlot = false;
    QList<double> speedSamples; // KB/s, oldest first, at most 60
    std::optional<QString> category;
    bool isPlaylist = false;
    std::optional<QList<double>> chunkPercents;
    std::optional<QString> cookie;
    std::optional<QString> referer;
    std::optional<QString> customName; // without extension
    // The path its transfer writes under, taken when the task was added so that
    // no other task shares its working files; none for tasks of older lists.
    std::optional<QString> targetPath;

    bool isUnfinished() const;
    // Counts against the limit of simultaneous downloads.
    bool isRunning() const;
    // The name the screens show: the one the user chose (typed before adding,
    // or given by a rename), else the title of the media; a task whose own
    // file took a number beside a twin ("movie (1).bin") shows that file name.
    QString shownName() const;
    // sizeBytes; for a record stored before it was kept, the bytes its size
    // text reads as ("1.5 GB", "512 B"; letter case ignored; 0 when unreadable).
    qint64 knownSizeBytes() const;
    // Lower-case extension for the list filters; "" when none is known.
    QString fileExtension() const;

    Json toJson() const;
    // Throws RecordFormatError when the object cannot be read. A task that was
    // running when stored comes back queued; unset times become `now`.
    static DownloadTask fromJson(const Json &obj, const QDateTime &now = QDateTime::currentDateTime());
};

using DownloadTaskPtr = std::shared_ptr<DownloadTask>;
using DownloadTaskList = QList<DownloadTaskPtr>;

} // namespace kestro
