#pragma once

#include "controller/DownloadQueue.h"
#include "controller/ShellHooks.h"
#include "controller/TransferBackend.h"
#include "core/records/DownloadTask.h"
#include "core/records/TorrentItem.h"
#include "core/stores/AppSettings.h"
#include "core/stores/HistoryStore.h"
#include "extractors/GoogleDrive.h"
#include "extractors/LinkAnalysis.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Clock;
class KeepAwake;
class Notifications;
class ShellOperations;
class TorrentService;

// Where a Google Drive link is fetched from at download time.
struct DriveRedirect {
    QString url;
    std::optional<QString> cookie;
};

// Google Drive's side of a download. The controller's own resolves with the
// stored cookie of Drive's web host; tests install another.
class DriveLinkResolver {
public:
    virtual ~DriveLinkResolver() = default;
    virtual std::optional<QString> googleDriveFileId(const QString &url) = 0;
    // Resolves the file again with the stored Drive cookie; none means the
    // task's own address is fetched. May throw (the task then fails).
    virtual QCoro::Task<std::optional<DriveRedirect>> resolveGoogleDrive(const QString &fileId) = 0;
};

// Where magnet links go, installed by the torrent layer.
class MagnetLinkSink {
public:
    virtual ~MagnetLinkSink() = default;
    virtual void addMagnet(const QString &link) = 0;
};

// The YouTube download steps, installed by the YouTube layer: runs one task of
// type youtube as downloadDirect does for http tasks.
using YouTubeDownloadFn = std::function<QCoro::Task<void>(DownloadTaskPtr task)>;

// A trimmed name with the characters file systems forbid made "_"; none when
// nothing is left. Inner blanks stay and nothing is cut.
std::optional<QString> sanitizeCustomName(const std::optional<QString> &name);

// The one observable controller of downloads and torrents: it owns the
// settings, the queue, the history and the torrent list, runs the scheduler
// and every task operation. Screens and the shell listen to changed().
class DownloadController : public QObject {
    Q_OBJECT
public:
    // The services it uses; every pointer may stay null (headless runs, tests).
    struct Services {
        Clock *clock = nullptr; // the system clock when null
        TransferBackend *transfers = nullptr;
        KeepAwake *keepAwake = nullptr;
        Notifications *notifications = nullptr;
        ShellOperations *shell = nullptr;
        TrayStatus *tray = nullptr;
        MiniWindowHost *miniWindow = nullptr;
        TorrentService *torrentService = nullptr; // a private one when null
    };

    explicit DownloadController(Services services, QObject *parent = nullptr);
    ~DownloadController() override;

    AppSettings &settings() { return m_settings; }
    DownloadQueue &queue() { return m_queue; }
    HistoryStore &history() { return m_history; }
    TorrentItemList &torrents() { return m_torrents; }
    bool started() const { return m_started; }

    // Hand-over fields of the add flow, read by the screens and written by
    // link analysis; whoever changes them calls notify().
    std::optional<MediaInfo> analyzedInfo;
    std::optional<QString> analyzeError;
    std::optional<QString> pendingDirectUrl;
    std::optional<QString> pendingDirectCookie;
    std::optional<QString> pendingDirectName;
    bool isAnalyzing = false;
    bool isProbing = false; // the running analysis probes a file or resolves a Drive link
    std::optional<QString> loginUrl; // where to sign in, with a sign-in analyzeError
    std::optional<QString> pendingLink; // a link the shell left for the add view
    std::optional<QString> analyzedUrl; // the address analyzedInfo belongs to
    int preferredHeight = 1080;
    bool preferAudioOnly = false;
    DownloadTaskPtr pendingInstaller; // a finished installer to offer
    TorrentItemPtr pendingTorrent; // a parsed torrent waiting for its file selection
    std::optional<int> requestedTab; // the home tab to show: 0 downloads, 1 torrents
    std::function<void()> scrollListToTop;

    // Seams for the layers above.
    void setYouTubeDownloader(YouTubeDownloadFn fn) { m_youTube = std::move(fn); }
    void setDriveResolver(DriveLinkResolver *resolver) { m_drive = resolver; }
    void setYouTubeService(YouTubeLinkService *service) { m_linkAnalysis.setYouTubeService(service); }
    void setMagnetSink(MagnetLinkSink *sink) { m_magnets = sink; }
    // The torrent service learns the download folder through this.
    void setTorrentFolderHook(std::function<void(const QString &)> hook) { m_torrentFolder = std::move(hook); }

    void notify() { Q_EMIT changed(); }

    // Start-up without a window: loadState, the tick, markStarted. The
    // shell's start-up runs the same pieces with its own services between.
    QCoro::Task<void> startUp();
    // Settings, download and torrent history, the orphan sweep, a notify.
    QCoro::Task<void> loadState();
    // Marks start-up done and runs the scheduler.
    void markStarted();
    void dispose();

    // Scheduler and runner.
    void schedule();
    QCoro::Task<void> runTask(DownloadTaskPtr task);
    QCoro::Task<void> finishTask(DownloadTaskPtr task);
    // The new path and the category, or none when the move failed.
    QCoro::Task<std::optional<std::pair<QString, QString>>> moveToCategory(const QString &path, const QString &folder);
    void startTicker();
    void onTick();
    QCoro::Task<void> downloadDirect(DownloadTaskPtr task);
    QCoro::Task<void> downloadYouTube(DownloadTaskPtr task);

    // Link analysis: classifies the link and leaves its outcome in the
    // add-flow fields; never fails. Only the latest call writes them.
    QCoro::Task<void> analyzeLink(QString link, std::optional<QString> suggestedName = {});
    // A magnet link becomes the pending torrent, or its error the add flow's
    // error text (a magnet sink, where one is installed, takes the link instead).
    void addMagnet(const QString &link);
    static std::optional<QString> googleDriveFileId(const QString &url);
    static QCoro::Task<std::optional<DriveDownload>> resolveGoogleDrive(QString fileId, std::optional<QString> cookie);

    // Adding.
    QCoro::Task<void> addAnalyzed(MediaFormat format, QString url, std::optional<QString> customName = {});
    QCoro::Task<void> addWithPreset(QString url, std::optional<QDateTime> scheduledAt = {},
                                    std::optional<QString> customName = {});
    QCoro::Task<bool> quickAdd(QString url, std::optional<QString> suggestedName = {});
    bool isDuplicate(const QString &url) const;
    static std::optional<MediaFormat> pickFormat(const QList<MediaFormat> &formats, int preferredHeight, bool audioOnly);

    // Task operations.
    void pause(const QString &id);
    void resume(const QString &id);
    void cancel(const QString &id);
    void retry(const QString &id);
    void raisePriority(const QString &id);
    void lowerPriority(const QString &id);
    void remove(const QString &id, bool deleteFile = false);
    void clearFinished();
    void pauseAll();
    void resumeAll();
    QCoro::Task<bool> renameTask(QString id, QString newName);
    DownloadTaskPtr taskById(const QString &id) const { return m_queue.find(id); }
    static QString taskFileName(const DownloadTask &task);
    QCoro::Task<void> openDownloadFolder();
    void deleteTaskSidecars(const DownloadTask &task);
    void deleteTaskFile(const DownloadTask &task);
    void deletePartialFiles(const QString &path);

    // Status line, keep-awake and mini window.
    void refreshStatus();
    void updateMiniWindow();
    void keepAwake();
    void releaseKeepAwake();
    bool keepAwakeHeld() const { return m_keepAwakeHeld; }
    QString totalSpeedText() const;

    // Torrents.
    TorrentService &torrentService() const;
    QCoro::Task<void> addTorrentFile(QString path);
    void addMagnetAndStart(const QString &link);
    void startPendingTorrent(std::optional<QStringList> selectedPaths = {});
    void startTorrent(const TorrentItemPtr &item);
    void pauseTorrent(const QString &id);
    void resumeTorrent(const QString &id);
    QCoro::Task<void> removeTorrent(QString id, bool deleteFiles = false);
    void resumeQueuedTorrents();
    // Every update notifies and refreshes the status line; the torrent
    // history is written at once, then at most once per save delay.
    void onTorrentUpdate(const TorrentItemPtr &item);
    TorrentItemPtr torrentById(const QString &id) const;

    // Settings setters: set, save, notify (and their own effects).
    void setMaxConcurrent(int value);
    void setConnectionsPerDownload(int value);
    void setDownloadDir(const QString &folder);
    void setAutoRetry(bool on);
    void setAutoCategorize(bool on);
    void setPreventDuplicates(bool on);
    void setToastNotif(bool on);
    void setSoundNotif(bool on);
    void setMinimizeToTray(bool on);
    void setBrowserDesktopMode(bool on);
    void setBrowserRememberLast(bool on);
    void setBrowserJavaScript(bool on);

Q_SIGNALS:
    void changed();

private:
    // True (with the duplicate error shown) when the address is already in the list.
    bool refuseDuplicate(const QString &url);
    void persist();
    void saveTorrentsSoon();
    bool waitingForRetry(const DownloadTask &task) const;
    QCoro::Task<void> retryLater(int retryNumber);

    Services m_services;
    Clock *m_clock;
    AppSettings m_settings;
    HistoryStore m_history;
    DownloadQueue m_queue;
    TorrentItemList m_torrents;
    bool m_started = false;
    bool m_disposed = false;
    bool m_keepAwakeHeld = false;
    bool m_scheduling = false;
    bool m_scheduleAgain = false;
    std::optional<quint64> m_tickTimer;
    // Not-before times (clock milliseconds) of tasks put back after a failure.
    QHash<QString, qint64> m_retryAt;

    YouTubeDownloadFn m_youTube;
    std::unique_ptr<TorrentService> m_ownTorrentService;
    std::unique_ptr<DriveLinkResolver> m_storedCookieDrive;
    DriveLinkResolver *m_drive = nullptr;
    LinkAnalysis m_linkAnalysis;
    quint64 m_analysisGeneration = 0;
    MagnetLinkSink *m_magnets = nullptr;
    std::function<void(const QString &)> m_torrentFolder;
    QTimer m_torrentSave; // the quiet time after a torrent history write
    bool m_torrentSaveWanted = false;
};

} // namespace kestro
