#include "controller/YouTubeSteps.h"

#include "controller/DownloadController.h"
#include "controller/FileCategory.h"
#include "controller/TransferBackend.h"
#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/mp4/M4aExtract.h"
#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4Mux.h"
#include "core/records/FileName.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/service/YouTubeService.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kestro {

namespace {

constexpr qint64 kMaxChunk = 8 * 1024 * 1024;
constexpr double kMergeFrom = 92;

const QString kVideoPart = QStringLiteral(".video.part");
const QString kAudioPart = QStringLiteral(".audio.part");
const QString kCombinedPart = QStringLiteral(".combined.part");
// The join's and the extraction's output before it gets its name; the
// start-up sweep treats it as the target's own working file.
const QString kAssembling = QStringLiteral(".assembling");

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

// T with its last extension replaced by ".mp4".
QString withMp4Extension(const QString &target)
{
    const QFileInfo info(target);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(base + QStringLiteral(".mp4"));
}

// Moves `from` to the first free name beside `target`; the path reached, or none.
std::optional<QString> moveToFreeName(const QString &from, const QString &target)
{
    const QFileInfo info(target);
    const QString to = freeFilePath(info.absolutePath(), info.fileName());
    if (!QFile::rename(from, to))
        return std::nullopt;
    return to;
}

// The YouTube sign-in goes to the site's own hosts only, never to a stream host.
std::optional<QString> cookieFor(const QString &url, const std::optional<QString> &cookie)
{
    if (!cookie || !clipforge::ClipforgeHttpClient::isYouTubeSite(QUrl(url)))
        return std::nullopt;
    return cookie;
}

} // namespace

QStringList youTubeWorkingFiles(const QString &target)
{
    return {target + kVideoPart, target + kAudioPart, target + kCombinedPart, target + kAssembling};
}

QString youTubeQualityLabel(int height)
{
    if (height < 720)
        return QString::number(height) + QLatin1Char('p');
    if (height < 2160)
        return QString::number(height) + QStringLiteral("p HD");
    return kestro::uiText("bestQuality4K");
}

double youTubeVideoShare(std::optional<qint64> videoSize, std::optional<qint64> audioSize)
{
    const qint64 total = videoSize.value_or(0) + audioSize.value_or(0);
    if (total < 1)
        return 85;
    return 92.0 * double(videoSize.value_or(0)) / double(total);
}

YouTubeDownloadSteps::YouTubeDownloadSteps(DownloadController &controller, TransferBackend &transfers,
                                           YouTubeDownloadSource &source)
    : m_controller(controller), m_transfers(transfers), m_source(source)
{
}

bool YouTubeDownloadSteps::cancelled(const DownloadTask &task) const
{
    return cancelledIn(&m_controller, task);
}

// Cancelled, or ended by a retry: the retry's run starts once this one has ended.
bool YouTubeDownloadSteps::cancelledIn(const DownloadController *controller, const DownloadTask &task)
{
    return task.status == DownloadStatus::cancelled || !controller || !controller->m_runOf.contains(task.id);
}

QString YouTubeDownloadSteps::claimTarget(const DownloadTask &task, const QString &wanted)
{
    // Another running task's target, or a file already there, is never shared:
    // the next free "name (n).ext" is taken instead.
    auto heldByOther = [&](const QString &path) {
        for (auto it = m_targets.cbegin(); it != m_targets.cend(); ++it)
            if (it.key() != task.id && it.value() == path)
                return true;
        return false;
    };
    const QFileInfo info(wanted);
    const QString path = freeFilePath(info.path(), info.fileName(), heldByOther);
    m_targets.insert(task.id, path);
    return path;
}

QCoro::Task<void> YouTubeDownloadSteps::downloadYouTube(DownloadTaskPtr task)
{
    QPointer<DownloadController> self(&m_controller);
    auto resolving = m_source.resolveDownload(task->formatSelector, task->isAudioOnly, task->info.id);
    const YouTubeDownloadPlan plan = co_await std::move(resolving);
    if (!self || cancelled(*task))
        co_return;

    if (plan.height && !task->isAudioOnly) {
        const QString label = youTubeQualityLabel(*plan.height);
        if (label != task->qualityLabel) {
            task->qualityLabel = label;
            Q_EMIT m_controller.tasksChanged();
        }
    }
    const QString name = sanitizeFileName(task->customName.value_or(task->info.title));
    const QString wanted = QDir(task->outputDir).filePath(name + QLatin1Char('.') + plan.ext);
    // A target this task wrote to before (a restart, a retry) stays its own,
    // so that its parts are found again.
    const std::optional<QString> earlier = earlierTarget(*task, name, plan.ext);
    const QString target = earlier ? *earlier : claimTarget(*task, wanted);
    m_targets.insert(task->id, target);
    if (task->filePath != target) {
        task->filePath = target; // kept in the history, so that a restart finds the parts
        m_controller.persist();
    }
    struct Release {
        QHash<QString, QString> &targets;
        QString id;
        ~Release() { targets.remove(id); }
    } release{m_targets, task->id};

    const int connections = std::clamp(m_controller.settings().connectionsPerDownload, 1, 4);
    const std::optional<QString> cookie = m_source.youTubeCookieHeader();

    if (plan.isPair()) {
        auto split = downloadYouTubeSplit(plan.audioSize, *plan.audioUrl, connections, cookie, target, task, plan.size,
                                          plan.url);
        co_await std::move(split);
        co_return;
    }

    const QString downloadPath = plan.extractAudio ? target + kCombinedPart : target;
    if (plan.size && *plan.size > 0 && fileSize(downloadPath) >= 0 && fileSize(downloadPath) != *plan.size)
        QFile::remove(downloadPath); // a stale file of another length
    DownloadRequest request;
    request.url = plan.url;
    request.path = downloadPath;
    request.taskId = task->id;
    request.connections = connections;
    request.cookie = cookieFor(plan.url, cookie).value_or(QString());
    request.knownSize = plan.size;
    request.keepName = true;
    request.maxChunkSize = kMaxChunk;
    auto fetching = transfer(task, std::move(request), Band{});
    const std::optional<QString> fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!fetched) {
        m_controller.deletePartialFiles(downloadPath);
        deleteWorkingFiles(target);
        co_return;
    }
    if (plan.extractAudio) {
        auto extracting = extractYouTubeAudio(task, target, *fetched);
        co_await std::move(extracting);
        co_return;
    }
    task->filePath = *fetched;
}

QCoro::Task<std::optional<QString>> YouTubeDownloadSteps::transfer(DownloadTaskPtr task, DownloadRequest request,
                                                                   Band band)
{
    QPointer<DownloadController> self(&m_controller);
    const QString path = request.path;
    // A pause or cancel that came while nothing was running reaches this transfer.
    auto [running, kept] = m_controller.m_running.start(m_transfers, *task, std::move(request));
    auto &stream = running.progress();
    std::optional<QString> finalPath;
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        if (!self)
            co_return std::nullopt;
        if (cancelled(*task))
            co_return std::nullopt;
        const DownloadProgress &event = *it;
        if (event.filePath)
            finalPath = event.filePath;
        m_controller.takeProgress(*task, event, band.from + event.percent / 100.0 * (band.to - band.from),
                                  band.sizeText.value_or(event.sizeText), band.sizeBytes.value_or(event.sizeBytes()));
    }
    if (!self || cancelled(*task))
        co_return std::nullopt;
    if (!finalPath) {
        // Ended without its last event while the task goes on: nothing is there to keep.
        logLine(QStringLiteral("yt transfer ended early: ") + path);
        throw AppError(kestro::uiText("errDownloadFailedTry"), ErrorKind::transient);
    }
    co_return finalPath;
}

QCoro::Task<std::optional<QString>> YouTubeDownloadSteps::downloadPart(int connections, std::optional<QString> cookie,
                                                                       std::optional<qint64> size, QString path,
                                                                       DownloadTaskPtr task, double from, double to,
                                                                       std::optional<qint64> total, QString url)
{
    if (size && *size > 0) {
        const qint64 have = fileSize(path);
        if (have == *size) {
            task->progress = to;
            m_controller.progressSoon();
            co_return path;
        }
        if (have >= 0)
            QFile::remove(path); // a stale part of another length; the sidecars resume what was cut
    }
    DownloadRequest request;
    request.url = url;
    request.path = path;
    request.taskId = task->id;
    request.connections = connections;
    request.cookie = cookieFor(url, cookie).value_or(QString());
    request.knownSize = size;
    request.keepName = true;
    request.maxChunkSize = kMaxChunk;
    Band band{from, to, total ? std::optional<QString>(formatSize(*total, SizeStyle::compact)) : std::nullopt, total};
    auto fetching = transfer(task, std::move(request), band);
    const std::optional<QString> fetched = co_await std::move(fetching);
    if (fetched && size && *size > 0 && fileSize(*fetched) != *size) {
        // Missing or of another size than the stream's: never joined.
        QFile::remove(*fetched);
        throw AppError(kestro::uiText("errDownloadFailedTry"), ErrorKind::transient);
    }
    co_return fetched;
}

void YouTubeDownloadSteps::startMerging(DownloadTask &task)
{
    task.status = DownloadStatus::merging;
    task.speedText.clear();
    task.bytesPerSecond = 0;
    task.etaText.clear();
    Q_EMIT m_controller.tasksChanged();
}

std::function<void(qint64, qint64)> YouTubeDownloadSteps::mergeProgress(DownloadTaskPtr task, double startValue,
                                                                        bool *started)
{
    auto last = std::make_shared<double>(startValue);
    QPointer<DownloadController> self(&m_controller);
    return [task, last, started, self](qint64 done, qint64 total) {
        if (started)
            *started = true;
        if (total <= 0 || !self)
            return; // no size to count against: nothing to show
        const double value = std::clamp(kMergeFrom + 8.0 * double(done) / double(total), 0.0, 100.0);
        if (std::abs(value - *last) < 0.5)
            return;
        *last = value;
        task->progress = value;
        self->progressSoon();
    };
}

void YouTubeDownloadSteps::deleteWorkingFiles(const QString &target)
{
    for (const QString &path : youTubeWorkingFiles(target))
        m_controller.deletePartialFiles(path);
}

std::optional<QString> YouTubeDownloadSteps::earlierTarget(const DownloadTask &task, const QString &name,
                                                           const QString &ext) const
{
    if (!task.filePath || QFileInfo::exists(*task.filePath))
        return std::nullopt;
    const QFileInfo info(*task.filePath);
    if (QDir(info.absolutePath()) != QDir(task.outputDir))
        return std::nullopt;
    const QRegularExpression own(QLatin1Char('^') + QRegularExpression::escape(name)
                                 + QStringLiteral("( \\(\\d+\\))?\\.") + QRegularExpression::escape(ext)
                                 + QLatin1Char('$'));
    if (!own.match(info.fileName()).hasMatch())
        return std::nullopt;
    for (auto it = m_targets.cbegin(); it != m_targets.cend(); ++it)
        if (it.key() != task.id && it.value() == *task.filePath)
            return std::nullopt;
    return task.filePath;
}

QCoro::Task<void> YouTubeDownloadSteps::extractYouTubeAudio(DownloadTaskPtr task, QString target, QString combined)
{
    QPointer<DownloadController> self(&m_controller);
    startMerging(*task);
    const QString working = target + kAssembling;
    bool started = false;
    std::exception_ptr failure;
    try {
        auto extracting = extractAudioTrack(combined, working, mergeProgress(task, 0, &started),
                                            [self, task] { return cancelledIn(self, *task); });
        co_await std::move(extracting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure && !cancelled(*task)) {
        const std::optional<QString> moved = moveToFreeName(working, target);
        if (moved) {
            task->filePath = *moved;
            task->progress = 100;
            logLine(QStringLiteral("yt audio extracted to ") + *moved);
            m_controller.deletePartialFiles(combined);
            Q_EMIT m_controller.tasksChanged();
            co_return;
        }
        failure = std::make_exception_ptr(AppError(kestro::uiText("errDownloadFailedTry")));
    }
    m_controller.deletePartialFiles(working);
    if (cancelled(*task)) {
        m_controller.deletePartialFiles(combined);
        Q_EMIT m_controller.tasksChanged();
        co_return;
    }
    logLine(QStringLiteral("yt audio extraction failed, keeping the video: ")
            + userMessage(failure, QStringLiteral("unknown failure")));
    const std::optional<QString> kept = moveToFreeName(combined, withMp4Extension(target));
    if (!kept) {
        // The combined file stays for another attempt; a task never completes on a working file.
        throw AppError(kestro::uiText("errDownloadFailedTry"), ErrorKind::transient);
    }
    m_transfers.deleteSidecars(combined);
    task->filePath = *kept;
    task->errorMessage = kestro::uiText("audioExtractFailed");
    Q_EMIT m_controller.tasksChanged();
}

QCoro::Task<void> YouTubeDownloadSteps::downloadYouTubeSplit(std::optional<qint64> audioSize, QString audioUrl,
                                                             int connections, std::optional<QString> cookie,
                                                             QString target, DownloadTaskPtr task,
                                                             std::optional<qint64> videoSize, QString videoUrl)
{
    QPointer<DownloadController> self(&m_controller);
    const QString videoPath = target + kVideoPart;
    const QString audioPath = target + kAudioPart;
    const qint64 total = videoSize.value_or(0) + audioSize.value_or(0);
    const double split = youTubeVideoShare(videoSize, audioSize);
    const std::optional<qint64> shownTotal = total >= 1 ? std::optional<qint64>(total) : std::nullopt;
    auto dropParts = [&] {
        m_controller.deletePartialFiles(videoPath);
        m_controller.deletePartialFiles(audioPath);
    };

    std::optional<QString> video, audio;
    try {
        auto fetchingVideo =
            downloadPart(connections, cookie, videoSize, videoPath, task, 0, split, shownTotal, videoUrl);
        video = co_await std::move(fetchingVideo);
        if (self && video && !cancelled(*task)) {
            auto fetchingAudio =
                downloadPart(connections, cookie, audioSize, audioPath, task, split, 92, shownTotal, audioUrl);
            audio = co_await std::move(fetchingAudio);
        }
    } catch (...) {
        if (self && cancelled(*task))
            dropParts();
        throw;
    }
    if (!self)
        co_return;
    if (!video || !audio || cancelled(*task)) {
        dropParts();
        co_return;
    }
    // Both parts must still be there before they are joined.
    if (fileSize(*video) < 0 || fileSize(*audio) < 0)
        throw AppError(kestro::uiText("errDownloadFailedTry"), ErrorKind::transient);

    startMerging(*task);
    const QString working = target + kAssembling;
    std::optional<std::chrono::microseconds> duration;
    if (task->info.duration && *task->info.duration > 0)
        duration = std::chrono::seconds(*task->info.duration);
    std::exception_ptr failure;
    try {
        auto joining = muxFragmentedMp4(
            *video, *audio, working, duration, [self, task] { return cancelledIn(self, *task); },
            mergeProgress(task, kMergeFrom));
        co_await std::move(joining);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (cancelled(*task)) {
        m_controller.deletePartialFiles(working);
        m_controller.deletePartialFiles(*video);
        m_controller.deletePartialFiles(*audio);
        dropParts();
        co_return;
    }
    if (failure) {
        m_controller.deletePartialFiles(working);
        try {
            std::rethrow_exception(failure);
        } catch (const Mp4MuxException &) {
            throw AppError(kestro::uiText("errDownloadFailedTry"));
        }
    }
    const std::optional<QString> moved = moveToFreeName(working, target);
    if (!moved) {
        m_controller.deletePartialFiles(working);
        throw AppError(kestro::uiText("errDownloadFailedTry"), ErrorKind::transient);
    }
    task->filePath = *moved;
    m_controller.deletePartialFiles(*video);
    m_controller.deletePartialFiles(*audio);
}

} // namespace kestro
