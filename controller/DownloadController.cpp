#include "controller/DownloadController.h"

#include "controller/YouTubeSteps.h"

#include "controller/Clock.h"
#include "controller/FileCategory.h"
#include "controller/StatusLine.h"
#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/RetryPolicy.h"
#include "core/engine/SidecarSweep.h"
#include "core/records/FileName.h"
#include "core/records/SizeText.h"
#include "core/records/TaskActions.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"
#include "extractors/SiteTable.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/ShellOperations.h"
#include "torrent/TorrentService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace kestro {

std::optional<QString> sanitizeCustomName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    QString out = name->trimmed();
    for (QChar &c : out)
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            c = u'_';
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Screens' tests and snapshots build a controller alone; it then keeps
// services of its own.
struct DownloadController::OwnServices {
    std::unique_ptr<TorrentService> torrents;
    std::unique_ptr<CookieStore> cookies;
    std::unique_ptr<ExtractorConfig> extractorConfig;
    std::unique_ptr<SiteExtractor> sites;

    DownloadController::Services fillIn(DownloadController::Services services)
    {
        if (!services.torrentService) {
            torrents = std::make_unique<TorrentService>();
            services.torrentService = torrents.get();
        }
        if (!services.cookies) {
            cookies = std::make_unique<CookieStore>();
            services.cookies = cookies.get();
        }
        if (!services.sites) {
            extractorConfig = std::make_unique<ExtractorConfig>();
            sites = std::make_unique<SiteExtractor>(*extractorConfig);
            services.sites = sites.get();
            services.extractorConfig = extractorConfig.get();
        }
        return services;
    }
};

DownloadController::DownloadController(Services services, QObject *parent)
    : QObject(parent), m_own(std::make_unique<OwnServices>()), m_services(m_own->fillIn(services)),
      m_clock(services.clock ? services.clock : &Clock::system())
{
    m_storedCookieDrive = std::make_unique<StoredCookieDriveResolver>(*m_services.sites, *m_services.cookies);
    m_drive = m_storedCookieDrive.get();
    // Told once a run: every later save would fail the same way.
    connect(&m_history, &HistoryStore::saveFailed, this, [this](const QString &reason) {
        if (std::exchange(m_toldSaveFailure, true))
            return;
        tellStateNotice(QStringLiteral("historyNotSavedFmt"),
                        {{QStringLiteral("{reason}"), reason},
                         {QStringLiteral("{path}"), m_history.downloadHistoryPath().value_or(QString())}});
    });
    m_torrentSave.setSingleShot(true);
    m_torrentSave.setInterval(HistoryStore::defaultSaveDelay);
    connect(&m_torrentSave, &QTimer::timeout, this, [this] {
        if (!m_torrentSaveWanted)
            return;
        m_torrentSaveWanted = false;
        m_history.saveTorrents(m_torrents);
        m_torrentSave.start();
    });
    onSettingSet(&AppSettings::maxConcurrent, [this] { schedule(); });
    onSettingSet(&AppSettings::downloadDir, [this] { useDownloadDir(); });
    for (QString AppSettings::*key :
         {&AppSettings::twitchClientId, &AppSettings::twitchClipQueryHash, &AppSettings::xGuestBearer,
          &AppSettings::soundCloudClientId, &AppSettings::bilibiliPlayQuery})
        onSettingSet(key, [this] { useSiteClientValues(); });
    // Every text looked up after a change of language is in the new one.
    onSettingSet(&AppSettings::language, [this] { setCurrentLang(m_settings.language); });
    m_queue.setTransfers(&m_running);
    m_queue.setNow([this] { return m_clock->now(); });
    m_queue.onChanged = [this] { Q_EMIT tasksChanged(); };
    m_queue.onSchedule = [this] { schedule(); };
    m_queue.onPersist = [this] { persist(); };
    m_queue.onAdded = [this] {
        m_taskJustAdded = true;
        Q_EMIT taskAdded();
    };
}

DownloadController::~DownloadController()
{
    if (!m_disposed)
        dispose();
}

void DownloadController::useDownloadDir()
{
    torrentService().setDefaultFolder(m_settings.downloadDir);
    if (m_torrentFolder)
        m_torrentFolder(m_settings.downloadDir);
}

void DownloadController::notifyAll()
{
    Q_EMIT tasksChanged();
    Q_EMIT progressChanged();
    Q_EMIT torrentsChanged();
    Q_EMIT settingsChanged();
}

void DownloadController::progressSoon()
{
    if (m_progressTimer || m_disposed)
        return;
    m_progressTimer = m_clock->startTimer(progressInterval, false, [this] {
        m_progressTimer.reset();
        Q_EMIT progressChanged();
    });
}

void DownloadController::persist()
{
    // A task just added is written at once: a crash right after the add must
    // not lose it (nor have its working files swept at the next start).
    if (std::exchange(m_taskJustAdded, false))
        m_history.saveAdded(m_queue.tasks());
    else
        m_history.scheduleSave(m_queue.tasks());
}

// ---------------------------------------------------------------- start-up

QCoro::Task<void> DownloadController::startUp()
{
    QPointer<DownloadController> self(this);
    co_await loadState();
    if (!self)
        co_return;
    startTicker();
    markStarted();
}

QCoro::Task<void> DownloadController::loadState()
{
    QPointer<DownloadController> self(this);
    if (!m_services.preferences)
        throw Error("DownloadController.loadState: no preferences store");
    co_await m_settings.load(*m_services.preferences);
    if (!self)
        co_return;
    Preferences &preferences = *m_services.preferences;
    if (const QString problem = preferences.readProblem(); !problem.isEmpty()) {
        tellStateNotice(QStringLiteral("settingsNotReadFmt"),
                        {{QStringLiteral("{reason}"), problem}, {QStringLiteral("{path}"), preferences.filePath()}});
    }
    // Told once a run: every later save would fail the same way.
    connect(&preferences, &Preferences::saveFailed, this, [this, &preferences](const QString &reason) {
        if (std::exchange(m_toldSettingsSaveFailure, true))
            return;
        tellStateNotice(QStringLiteral("settingsNotSavedFmt"),
                        {{QStringLiteral("{reason}"), reason}, {QStringLiteral("{path}"), preferences.filePath()}});
    });
    co_await m_history.load(m_queue.tasks(), [this](int n) { m_queue.raiseCounter(n); });
    if (!self)
        co_return;
    co_await m_history.loadTorrents(m_torrents);
    if (!self)
        co_return;
    // The torrents' info dictionaries are kept beside their history.
    if (const auto history = m_history.torrentHistoryPath())
        torrentService().setInfoFolder(QFileInfo(*history).absolutePath() + QStringLiteral("/torrent_info"));
    if (m_settings.downloadDirReplaced) {
        tellStateNotice(QStringLiteral("downloadDirFallbackFmt"),
                        {{QStringLiteral("{wanted}"), *m_settings.downloadDirReplaced},
                         {QStringLiteral("{used}"), m_settings.downloadDir}});
    }
    if (m_history.downloadHistoryDamaged()) {
        // Records are missing: the sweep would take their downloads' data.
        recoverFromPlans();
        const auto copy = m_history.damagedCopy();
        if (copy)
            tellStateNotice(QStringLiteral("historyNotReadFmt"), {{QStringLiteral("{path}"), *copy}});
        else
            tellStateNotice(QStringLiteral("historyNotReadNoCopy"), {});
    } else {
        QStringList owned;
        for (const auto &task : m_queue.tasks()) {
            owned << taskFilePath(*task);
            // A YouTube task's parts sit beside the target it chose when it ran.
            if (task->type == DownloadType::youtube && task->filePath) {
                for (const QString &working : youTubeWorkingFiles(*task->filePath)) {
                    owned << working;
                    owned << working.left(working.lastIndexOf(QLatin1Char('.'))); // the owner of "X.video.part" itself
                }
            }
        }
        sweepOrphanSidecars(m_settings.downloadDir, owned);
    }
    useDownloadDir();
    checkLoadedTorrents();
    useSiteClientValues();
    notifyAll();
}

void DownloadController::tellStateNotice(QString key, QList<QPair<QString, QString>> fields)
{
    m_stateNotices << StateNotice{std::move(key), std::move(fields)};
    Q_EMIT stateNoticesChanged();
}

QStringList DownloadController::stateNotices() const
{
    QStringList out;
    for (const StateNotice &notice : m_stateNotices) {
        QString text = kestro::uiText(notice.key);
        // Paths and reasons read left to right inside an Arabic sentence too.
        for (const auto &[field, value] : notice.fields)
            text.replace(field, QChar(0x2066) + value + QChar(0x2069));
        out << text;
    }
    return out;
}

void DownloadController::dismissStateNotices()
{
    if (m_stateNotices.isEmpty())
        return;
    m_stateNotices.clear();
    Q_EMIT stateNoticesChanged();
}

void DownloadController::recoverFromPlans()
{
    QSet<QString> ids, targets;
    for (const auto &task : m_queue.tasks()) {
        ids.insert(task->id);
        targets.insert(QFileInfo(taskFilePath(*task)).absoluteFilePath());
    }
    int highest = 0;
    bool any = false;
    for (const WorkingPlan &plan : workingPlansIn(m_settings.downloadDir)) {
        if (ids.contains(plan.taskId) || targets.contains(plan.target))
            continue;
        // The task keeps the id the plan names, so that its transfer trusts the plan.
        auto task = std::make_shared<DownloadTask>();
        task->id = plan.taskId;
        task->url = plan.url;
        const QFileInfo target(plan.target);
        task->info.title = target.fileName();
        task->outputDir = target.absolutePath();
        task->targetPath = plan.target;
        task->type = DownloadType::http;
        task->status = DownloadStatus::paused;
        task->isPaused = true;
        task->totalSize = formatSize(plan.totalSize);
        task->sizeBytes = plan.totalSize;
        task->progress = std::clamp(double(plan.written) * 100.0 / double(plan.totalSize), 0.0, 99.0);
        task->addedAt = QFileInfo(plan.target + QStringLiteral(".download.meta")).birthTime();
        if (!task->addedAt.isValid())
            task->addedAt = QDateTime::currentDateTime();
        ids.insert(task->id);
        m_queue.tasks().append(task);
        any = true;
        QString number = task->id;
        number.remove(0, number.startsWith(QLatin1String("task_")) ? 5 : 0);
        highest = std::max(highest, number.toInt());
    }
    m_queue.raiseCounter(highest);
    if (any)
        persist();
}

void DownloadController::useSiteClientValues()
{
    if (m_services.extractorConfig)
        m_services.extractorConfig->clientValues = SiteClientValues::withSettings(m_settings);
}

void DownloadController::markStarted()
{
    m_started = true;
    Q_EMIT tasksChanged();
    schedule();
}

void DownloadController::dispose()
{
    if (m_disposed)
        return;
    releaseKeepAwake();
    if (m_services.miniWindow)
        m_services.miniWindow->requestLeave();
    if (m_tickTimer) {
        m_clock->stopTimer(*m_tickTimer);
        m_tickTimer.reset();
    }
    if (m_progressTimer) {
        m_clock->stopTimer(*m_progressTimer);
        m_progressTimer.reset();
    }
    m_history.flush(m_queue.tasks());
    if (m_torrentSaveWanted) {
        m_torrentSave.stop();
        m_torrentSaveWanted = false;
        m_history.flushTorrents(m_torrents);
    }
    torrentService().stopAll();
    if (m_youTubeDispose)
        m_youTubeDispose();
    m_disposed = true;
}

// --------------------------------------------------------------- scheduler

bool DownloadController::waitingForRetry(const DownloadTask &task) const
{
    auto it = m_retryAt.constFind(task.id);
    return it != m_retryAt.cend() && m_clock->elapsedMs() < *it;
}

void DownloadController::schedule()
{
    if (!m_started || m_disposed)
        return;
    // A runner that fails before its first wait ends inside runTask() below
    // and asks for the scheduler again; that run happens after this one, so
    // no run works from a list another run has already changed.
    if (m_scheduling) {
        m_scheduleAgain = true;
        return;
    }
    QPointer<DownloadController> self(this);
    m_scheduling = true;
    do {
        m_scheduleAgain = false;
        // A list changed behind the queue's back (the history load) may hold
        // running tasks of no runner here.
        if (m_queue.adoptList()) {
            m_runners.clear();
            for (const auto &task : m_queue.tasks())
                if (task->isRunning())
                    m_runners.append(task);
        }
        int running = 0;
        DownloadTaskList resumed; // held transfers waiting for a slot
        for (const auto &task : std::as_const(m_runners)) {
            ++m_schedulerLooks;
            if (task->waitsForSlot && (!task->isPaused || !isActive(*task)))
                task->waitsForSlot = false; // ended, cancelled or resumed meanwhile
            if (task->waitsForSlot)
                resumed.append(task);
            // A run ending for a retry keeps its slot for the retry's run.
            if (task->isRunning() || !m_runOf.contains(task->id))
                ++running;
        }
        int free = m_settings.maxConcurrent - running;
        // Transfers already under way go first: they hold their connections.
        for (const auto &task : resumed) {
            if (free <= 0)
                break;
            task->waitsForSlot = false;
            m_queue.resume(task->id); // its own run of the scheduler comes after this one
            if (!self)
                return;
            --free;
        }
        if (free <= 0)
            continue;
        // A task retried while its last run still ends waits for that end:
        // two runs of one task would write one file.
        const DownloadTaskList next = m_queue.takeQueued(
            free, [this](const DownloadTask &task) { return !waitingForRetry(task) && !isRunner(task); });
        for (const auto &task : next) {
            task->status = DownloadStatus::downloading;
            m_retryAt.remove(task->id);
            m_runners.append(task);
            runDetached(runTask(task), QStringLiteral("DownloadController.runTask")); // the scheduler does not wait
            if (!self)
                return;
        }
    } while (m_scheduleAgain && !m_disposed);
    m_scheduling = false;
    refreshStatus();
    Q_EMIT tasksChanged();
}

namespace {

// The disk refused the file (full, read-only, too large): another try only
// writes the same bytes until it refuses them again.
bool isLocalFileFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FileError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> DownloadController::runTask(DownloadTaskPtr task)
{
    QPointer<DownloadController> self(this);
    // A retry while this run still waits (for a link, say) ends it: from
    // then on it touches nothing, and the next run starts once it has ended.
    const quint64 run = ++m_lastRun;
    m_runOf.insert(task->id, run);
    std::exception_ptr failure;
    try {
        if (task->type == DownloadType::youtube)
            co_await downloadYouTube(task);
        else
            co_await downloadDirect(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_disposed)
        co_return;
    m_runners.removeOne(task);
    if (!isCurrentRun(*task, run)) {
        schedule(); // the retry waiting for this end
        co_return;
    }
    m_runOf.remove(task->id);

    if (!failure) {
        if (task->status != DownloadStatus::cancelled && task->status != DownloadStatus::error) {
            task->status = DownloadStatus::completed;
            task->progress = 100;
            task->speedText.clear();
            task->bytesPerSecond = 0;
            task->etaText.clear();
            // Written at once, as an add is: the notification and the move
            // into a category may take a while, and a process ended meanwhile
            // would find the task unfinished and fetch its file again.
            m_history.saveAdded(m_queue.tasks());
            co_await finishTask(task);
            if (!self || m_disposed)
                co_return;
            persist();
        }
    } else if (task->status == DownloadStatus::cancelled) {
        // Cancelled or removed while failing: left as it is.
    } else if (m_settings.autoRetry && task->retryCount < m_settings.autoRetryMax && !isLocalFileFailure(failure)) {
        const int k = ++task->retryCount;
        task->status = DownloadStatus::queued;
        task->progress = 0;
        task->speedText.clear();
        task->bytesPerSecond = 0;
        task->etaText.clear();
        task->errorMessage =
            kestro::uiText("retryingProgress") + QStringLiteral(" %1/%2...").arg(k).arg(m_settings.autoRetryMax);
        // The task waits for real: no scheduler run starts it before its time,
        // while the slot it leaves is free for the others at once.
        m_retryAt.insert(task->id, m_clock->elapsedMs() + RetryPolicy::taskDelay(k).count());
        m_queue.noteQueued(task);
        Q_EMIT tasksChanged();
        retryLater(k);
        schedule();
        co_return;
    } else {
        task->status = DownloadStatus::error;
        task->errorMessage = userMessage(failure, kestro::uiText("errDownloadFailedTry"));
        persist();
    }
    Q_EMIT tasksChanged();
    schedule();
}

QCoro::Task<void> DownloadController::retryLater(int retryNumber)
{
    QPointer<DownloadController> self(this);
    co_await m_clock->sleep(RetryPolicy::taskDelay(retryNumber));
    if (self)
        schedule();
}

QCoro::Task<void> DownloadController::finishTask(DownloadTaskPtr task)
{
    QPointer<DownloadController> self(this);
    // The move waits for the list on disk; the slot the task leaves does not.
    const bool moving = m_settings.autoCategorize && task->filePath;
    if (moving)
        runDetached(moveIntoCategory(task), QStringLiteral("DownloadController.moveIntoCategory"));
    if (m_settings.toastNotif && m_services.notifications) {
        // The download is done and its file in place; a desktop that refuses
        // the notification changes nothing about that.
        try {
            co_await m_services.notifications->showNotification(QStringLiteral("Kestro Download"), task->shownName());
        } catch (const std::exception &e) {
            logFailure(QStringLiteral("DownloadController.finishTask"), errorText(e));
        }
        if (!self)
            co_return;
    }
    if (!moving)
        offerInstallerOf(task);
}

QCoro::Task<void> DownloadController::moveIntoCategory(DownloadTaskPtr task)
{
    QPointer<DownloadController> self(this);
    // The file leaves the place where a next run would find it finished only
    // once the list on disk says it is completed.
    co_await m_history.untilWritten();
    if (!self || m_disposed || !task->filePath || task->status != DownloadStatus::completed
        || m_queue.find(task->id) != task)
        co_return;
    auto moved = co_await moveToCategory(*task->filePath, task->outputDir);
    if (!self || m_disposed)
        co_return;
    if (moved) {
        task->filePath = moved->first;
        task->category = moved->second;
        // Not a save delay later: a process ended meanwhile would list the
        // file where it no longer is, for good.
        writeListSoon();
        Q_EMIT tasksChanged();
    }
    offerInstallerOf(task);
}

void DownloadController::writeListSoon()
{
    if (std::exchange(m_listWriteQueued, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_listWriteQueued = false;
        if (!m_disposed)
            m_history.saveNow(m_queue.tasks());
    });
}

void DownloadController::offerInstallerOf(const DownloadTaskPtr &task)
{
    if (task->filePath) {
        const QString lower = task->filePath->toLower();
        if (lower.endsWith(QStringLiteral(".exe")) || lower.endsWith(QStringLiteral(".msi"))) {
            Q_EMIT installerFinished(task);
        }
    }
}

QCoro::Task<std::optional<std::pair<QString, QString>>> DownloadController::moveToCategory(const QString &path,
                                                                                           const QString &folder)
{
    const QString category = categoryForFile(path);
    const QString targetDir = QDir(folder).filePath(category);
    if (!QDir().mkpath(targetDir))
        co_return std::nullopt;
    const QFileInfo source(path);
    if (QDir(source.absolutePath()) == QDir(targetDir))
        co_return std::make_pair(path, category);
    const QString target = freeFilePath(targetDir, source.fileName());
    if (!QFile::rename(path, target))
        co_return std::nullopt;
    co_return std::make_pair(target, category);
}

void DownloadController::startTicker()
{
    if (m_tickTimer)
        m_clock->stopTimer(*m_tickTimer);
    m_tickTimer = m_clock->startTimer(std::chrono::seconds(30), true, [this] { onTick(); });
}

void DownloadController::onTick()
{
    const QDateTime now = m_clock->now();
    bool released = false;
    for (const auto &task : m_queue.tasks()) {
        if (task->status == DownloadStatus::scheduled && task->scheduledAt && *task->scheduledAt < now) {
            task->status = DownloadStatus::queued;
            task->scheduledAt.reset();
            m_queue.noteQueued(task);
            released = true;
        }
    }
    if (released) {
        Q_EMIT tasksChanged();
        schedule();
    }
}

QCoro::Task<void> DownloadController::downloadYouTube(DownloadTaskPtr task)
{
    if (!m_youTube)
        throw AppError(kestro::uiText("errUnsupportedUrl"));
    co_await m_youTube(task);
}

void DownloadController::takeProgress(DownloadTask &task, const DownloadProgress &event, double progress,
                                      const QString &sizeText, qint64 sizeBytes)
{
    task.progress = progress;
    task.speedText = event.speedText;
    task.bytesPerSecond = event.bytesPerSecond;
    task.etaText = event.etaText;
    task.totalSize = sizeText;
    task.sizeBytes = sizeBytes;
    task.chunkPercents = event.chunkPercents;
    // The speed as speedText shows it: whole bytes per second.
    const double kbs = double(std::llround(event.bytesPerSecond)) / 1024;
    if (kbs > 0) {
        task.speedSamples.append(kbs);
        while (task.speedSamples.size() > 60)
            task.speedSamples.removeFirst();
    }
    refreshStatus();
    progressSoon();
}

QCoro::Task<void> DownloadController::downloadDirect(DownloadTaskPtr task)
{
    QPointer<DownloadController> self(this);
    if (!m_services.transfers)
        throw AppError(kestro::uiText("errDownloadFailedTry"));
    // A plan beside the target that cannot be read names no owner. Beside
    // the target kept for this task, which was free when it was added, it is
    // this task's own, damaged: it goes with its data file, and the task
    // starts afresh under its name. Anywhere else it is never used or
    // deleted, and the task takes another free name.
    if (task->type == DownloadType::http && !task->outputDir.isEmpty()) {
        const QString target = taskFilePath(*task);
        const QString plan = target + QStringLiteral(".download.meta");
        if (QFileInfo::exists(plan) && !HttpDownloadEngine::planWriter(plan)) {
            if (task->targetPath) {
                if (!QFile::remove(plan))
                    QDir().rmdir(plan); // a folder in its place, when empty
                if (!QFileInfo::exists(plan))
                    QFile::remove(target + QStringLiteral(".download"));
            }
            if (QFileInfo::exists(plan)) {
                task->targetPath = m_queue.freeTarget(*task);
                persist();
            }
        }
    }
    const QString path = taskFilePath(*task);
    const quint64 run = m_runOf.value(task->id);
    FetchTarget target{task->url, task->cookie};
    if (m_drive) {
        auto resolving = m_drive->fetchTarget(task->url, task->cookie);
        target = co_await std::move(resolving);
        if (!self || !isCurrentRun(*task, run))
            co_return;
    }

    DownloadRequest request;
    request.url = target.url;
    request.path = path;
    request.taskId = task->id;
    request.connections = m_settings.connectionsPerDownload;
    request.cookie = target.cookie.value_or(QString());
    if (!target.driveLink && task->info.isDirect && !task->info.formats.isEmpty())
        request.knownSize = task->info.formats.first().filesize;
    request.referer = task->referer.value_or(QString());
    request.keepName = task->customName.has_value();
    request.ownsPath = task->targetPath.has_value() && *task->targetPath == path;

    std::optional<QString> finalPath;
    // A pause or cancel that came while the Drive link was resolved found no transfer yet.
    auto [transfer, kept] = m_running.start(*m_services.transfers, *task, std::move(request));
    auto &stream = transfer.progress();
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        if (!self)
            co_return;
        if (task->status == DownloadStatus::cancelled || task->status == DownloadStatus::paused
            || !isCurrentRun(*task, run))
            co_return; // the stream is dropped with this frame
        const DownloadProgress &event = *it;
        if (event.filePath)
            finalPath = event.filePath;
        takeProgress(*task, event, event.percent, event.sizeText, event.sizeBytes());
    }
    if (!self || task->status == DownloadStatus::cancelled || task->status == DownloadStatus::paused
        || !isCurrentRun(*task, run))
        co_return;
    // Only the last event says the file is whole; a stream that just stops
    // left at most a part of it.
    if (!finalPath)
        throw AppError(kestro::uiText("errTransferEndedEarly"), ErrorKind::transient);
    task->filePath = finalPath;
}

// --------------------------------------------------------- task operations

void DownloadController::pause(const QString &id)
{
    if (auto task = m_queue.find(id); task && task->waitsForSlot) {
        task->waitsForSlot = false; // paused again before its turn came
        Q_EMIT tasksChanged();
    }
    m_queue.pause(id);
    refreshStatus();
}

void DownloadController::resume(const QString &id)
{
    auto task = m_queue.find(id);
    if (!task || !allowedActions(*task).testFlag(TaskAction::resume) || task->waitsForSlot)
        return;
    if (!m_runners.contains(task)) { // no transfer held: the queue takes it back
        m_queue.resume(id);
        return;
    }
    // Back to the queue: the scheduler resumes it within the limit.
    task->waitsForSlot = true;
    Q_EMIT tasksChanged();
    schedule();
}

void DownloadController::cancel(const QString &id)
{
    m_queue.cancel(id);
    m_retryAt.remove(id);
    refreshStatus();
}

void DownloadController::retry(const QString &id)
{
    m_retryAt.remove(id);
    m_runOf.remove(id); // a run still ending is over: it touches nothing more
    m_queue.retry(id);
}

void DownloadController::raisePriority(const QString &id)
{
    m_queue.raisePriority(id);
}

void DownloadController::lowerPriority(const QString &id)
{
    m_queue.lowerPriority(id);
}

FileDeletion DownloadController::remove(const QString &id, bool deleteFile)
{
    FileDeletion outcome = FileDeletion::absent;
    if (auto task = m_queue.find(id)) {
        deleteTaskSidecars(*task);
        if (deleteFile)
            outcome = deleteTaskFile(*task);
    }
    m_queue.remove(id);
    m_retryAt.remove(id);
    refreshStatus();
    return outcome;
}

void DownloadController::clearFinished()
{
    for (const auto &task : m_queue.tasks())
        if (isFinished(*task))
            deleteTaskSidecars(*task);
    m_queue.removeFinished();
}

void DownloadController::pauseAll()
{
    const DownloadTaskList copy = m_queue.tasks();
    for (const auto &task : copy) {
        task->waitsForSlot = false;
        if (allowedActions(*task).testFlag(TaskAction::pause)) {
            m_queue.pause(task->id);
            refreshStatus();
        }
    }
}

void DownloadController::resumeAll()
{
    const DownloadTaskList copy = m_queue.tasks();
    bool any = false;
    for (const auto &task : copy) {
        if (!allowedActions(*task).testFlag(TaskAction::resume) || task->waitsForSlot)
            continue;
        if (!m_runners.contains(task)) {
            m_queue.resume(task->id);
            continue;
        }
        task->waitsForSlot = true;
        any = true;
    }
    if (!any)
        return;
    Q_EMIT tasksChanged();
    schedule();
}

QCoro::Task<bool> DownloadController::renameTask(QString id, QString newName)
{
    auto task = m_queue.find(id);
    if (!task || !task->filePath)
        co_return false;
    // sanitizeFileName turns an empty name into a placeholder; a blank new
    // name is refused before that.
    if (newName.trimmed().isEmpty())
        co_return false;
    QString name = sanitizeFileName(newName).trimmed();
    const QString oldPath = *task->filePath;
    const QFileInfo old(oldPath);
    if (!old.exists())
        co_return false;
    auto extensionOf = [](const QString &n) -> QString {
        const qsizetype dot = n.lastIndexOf(u'.');
        return dot > 0 ? n.mid(dot) : QString();
    };
    if (extensionOf(name).isEmpty())
        name += extensionOf(old.fileName());
    const QString newPath = QDir(old.absolutePath()).filePath(name);
    if (newPath == oldPath)
        co_return true;
    if (QFileInfo::exists(newPath))
        co_return false;
    if (!QFile::rename(oldPath, newPath))
        co_return false;
    task->filePath = newPath;
    if (task->targetPath)
        task->targetPath = newPath;
    const QString ext = extensionOf(name);
    task->customName = name.left(name.size() - ext.size());
    persist();
    Q_EMIT tasksChanged();
    co_return true;
}

QString DownloadController::taskFileName(const DownloadTask &task)
{
    return QFileInfo(taskFilePath(task)).fileName();
}

QCoro::Task<void> DownloadController::openDownloadFolder()
{
    if (m_services.shell)
        co_await m_services.shell->openFolderInExplorer(m_settings.downloadDir);
}

void DownloadController::deleteTaskSidecars(const DownloadTask &task)
{
    if (task.type == DownloadType::torrent || !m_services.transfers)
        return;
    if (task.type == DownloadType::youtube) {
        // Its working files beside the target it chose, never the result.
        if (task.filePath)
            for (const QString &working : youTubeWorkingFiles(*task.filePath))
                deletePartialFiles(working);
        return;
    }
    m_services.transfers->deleteSidecars(taskFilePath(task));
}

FileDeletion DownloadController::deleteTaskFile(const DownloadTask &task)
{
    // Only the file this task finished. The computed path may hold some
    // other file of the same name (the task's own partial data lives in the
    // sidecars, which are deleted separately).
    if (!task.filePath || !QFileInfo(*task.filePath).isFile())
        return FileDeletion::absent;
    return QFile::remove(*task.filePath) ? FileDeletion::deleted : FileDeletion::failed;
}

void DownloadController::deletePartialFiles(const QString &path)
{
    if (m_services.transfers)
        m_services.transfers->deleteSidecars(path);
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

// ---------------------------------------------------------- status line

QString DownloadController::totalSpeedText() const
{
    return kestro::totalSpeedText(m_queue.tasks());
}

void DownloadController::refreshStatus()
{
    const QString line = statusLineText(m_queue.tasks(), m_torrents);
    if (line.isEmpty()) {
        if (m_services.tray)
            m_services.tray->resetTooltip();
        releaseKeepAwake();
    } else {
        if (m_services.tray)
            m_services.tray->setTooltip(line);
        keepAwake();
    }
    updateMiniWindow();
}

void DownloadController::updateMiniWindow()
{
    if (!m_settings.floatingWindow || !m_services.miniWindow)
        return;
    const DownloadTaskPtr shown = currentTask(m_queue.tasks());
    if (!shown) {
        m_services.miniWindow->requestLeave();
        return;
    }
    m_services.miniWindow->setItem(MiniWindowItem::of(*shown));
}

void DownloadController::keepAwake()
{
    if (m_keepAwakeHeld)
        return;
    m_keepAwakeHeld = true;
    if (m_services.keepAwake)
        m_services.keepAwake->hold();
}

void DownloadController::releaseKeepAwake()
{
    if (!m_keepAwakeHeld)
        return;
    m_keepAwakeHeld = false;
    if (m_services.keepAwake)
        m_services.keepAwake->release();
}

} // namespace kestro
