#pragma once

// The download steps of a YouTube task: a fresh plan, then one stream into
// the target, a muxed stream whose sound is extracted, or a video and an
// audio part joined into one MP4 file.

#include "core/records/DownloadTask.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;
class TransferBackend;
class YouTubeDownloadSource;
struct DownloadRequest;

// The working files of a YouTube target T: the parts, the combined file and
// the join's output before it is moved to its name.
QStringList youTubeWorkingFiles(const QString &target);
// "480p", "1080p HD", the translated 4K text from 2160 on.
QString youTubeQualityLabel(int height);
// The split of the progress scale between a video and an audio part (92 ×
// video ÷ total, 85 when the sizes are unknown).
double youTubeVideoShare(std::optional<qint64> videoSize, std::optional<qint64> audioSize);

class YouTubeDownloadSteps {
public:
    YouTubeDownloadSteps(DownloadController &controller, TransferBackend &transfers, YouTubeDownloadSource &source);

    // Returns when the file is done or the task was cancelled; throws otherwise.
    QCoro::Task<void> downloadYouTube(DownloadTaskPtr task);
    // A failed extraction keeps the video under the ".mp4" name and does not
    // throw, unless even that move fails.
    QCoro::Task<void> extractYouTubeAudio(DownloadTaskPtr task, QString target, QString combined);
    QCoro::Task<void> downloadYouTubeSplit(std::optional<qint64> audioSize, QString audioUrl, int connections,
                                           std::optional<QString> cookie, QString target, DownloadTaskPtr task,
                                           std::optional<qint64> videoSize, QString videoUrl);
    // The finished part's path; none when the task was cancelled. A complete
    // part of the known size is reused without a transfer.
    QCoro::Task<std::optional<QString>> downloadPart(int connections, std::optional<QString> cookie,
                                                     std::optional<qint64> size, QString path, DownloadTaskPtr task,
                                                     double from, double to, std::optional<qint64> total, QString url);

private:
    struct Band {
        double from = 0;
        double to = 100;
        std::optional<QString> sizeText; // in place of the event's
        std::optional<qint64> sizeBytes; // the bytes sizeText stands for
    };
    // Copies the events into the task; none when cancelled. Throws when the
    // stream ends without its last event while the task goes on.
    QCoro::Task<std::optional<QString>> transfer(DownloadTaskPtr task, DownloadRequest request, Band band);
    QString claimTarget(const DownloadTask &task, const QString &wanted);
    void startMerging(DownloadTask &task);
    // A join or extraction progress callback for the 92..100 band.
    std::function<void(qint64, qint64)> mergeProgress(DownloadTaskPtr task, double startValue, bool *started = nullptr);
    bool cancelled(const DownloadTask &task) const;
    static bool cancelledIn(const DownloadController *controller, const DownloadTask &task);
    void deleteWorkingFiles(const QString &target);
    // The target an earlier run of this task chose, when it still fits.
    std::optional<QString> earlierTarget(const DownloadTask &task, const QString &name, const QString &ext) const;

    DownloadController &m_controller;
    TransferBackend &m_transfers;
    YouTubeDownloadSource &m_source;
    QHash<QString, QString> m_targets; // task id → the target it holds while running
};

} // namespace kestro
