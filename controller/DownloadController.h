#pragma once

// The controller is a small facade over parts that own their state. Where
// each group of operations lives:
//  - adding: each request (an analysed link, quick add, a magnet link or a
//    .torrent file) and its outcome: AddService (controller/AddService.h),
//    reached through adding(); the add view's state over it lives with the
//    screens, which install the view (controller/AddView.h) that the
//    hand-overs below reach;
//  - the queue and single-task state changes: DownloadQueue, reached through
//    queue(); the controller's pause/resume/cancel/retry/remove add the
//    transfers, sidecars and the status line around them;
//  - scheduler and runner, task operations, the status line, keep-awake and
//    the mini window: here (DownloadController.cpp);
//  - torrents in the list: here (DownloadControllerTorrents.cpp), over the
//    torrent service;
//  - settings: read through settings(), changed through setSetting(key,
//    value); the effect of a key (the scheduler for maxConcurrent, the torrent
//    folder for downloadDir) is attached with onSettingSet, by the controller
//    for its own keys and by the layer that owns any other;
//  - the browser-extension bridge's approvals and hand-off:
//    DownloadControllerBridge.cpp, over the ExtensionBridge seam;
//  - start-up, shutdown and the shell's hooks: startUp/loadState/markStarted/
//    dispose here, the window and tray side in shell/.

#include "controller/AddService.h"
#include "controller/AddView.h"
#include "controller/DownloadQueue.h"
#include "controller/ExtensionBridge.h"
#include "controller/RunningTransfers.h"
#include "controller/SettingEffects.h"
#include "controller/ShellHooks.h"
#include "controller/TransferBackend.h"
#include "core/records/BridgeDownloadRequest.h"
#include "core/records/DownloadTask.h"
#include "core/records/TorrentItem.h"
#include "core/stores/AppSettings.h"
#include "core/stores/HistoryStore.h"
#include "extractors/DriveLinkResolver.h"
#include "extractors/LinkAnalysis.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Clock;
class CookieStore;
class KeepAwake;
class Notifications;
class Preferences;
class ShellOperations;
class SiteExtractor;
struct ExtractorConfig;
class TorrentService;

// What became of a task's file when it was removed with its file.
enum class FileDeletion {
    deleted, // the task's finished file was there and is gone
    absent,  // there was no file of the task to delete
    failed,  // the file is still there
};

// The YouTube download steps, installed by the YouTube layer: runs one task of
// type youtube as downloadDirect does for http tasks.
using YouTubeDownloadFn = std::function<QCoro::Task<void>(DownloadTaskPtr task)>;

// The speed test, installed by the shell: the rate text of one address, or a
// failure (see runSpeedTest in shell/SpeedTest.h).
using SpeedTestFn = std::function<QCoro::Task<QString>(QString address)>;

// A trimmed name with the characters file systems forbid made "_"; none when
// nothing is left. Inner blanks stay and nothing is cut.
std::optional<QString> sanitizeCustomName(const std::optional<QString> &name);

// The one observable controller of downloads and torrents: it owns the
// settings, the queue, the history, the torrent list and the adding service,
// runs the scheduler and every task operation. Listeners pick the signal of
// what they show: tasks, coalesced progress, torrents, settings, and the
// hand-overs to the home screen and the add view.
class DownloadController : public QObject {
    Q_OBJECT
public:
    // The services it uses, built by the composition root; each must outlive
    // the controller. Every pointer but preferences may stay null (headless
    // runs, screens' tests).
    struct Services {
        Clock *clock = nullptr; // the system clock when null
        TransferBackend *transfers = nullptr;
        KeepAwake *keepAwake = nullptr;
        Notifications *notifications = nullptr;
        ShellOperations *shell = nullptr;
        TrayStatus *tray = nullptr;
        MiniWindowHost *miniWindow = nullptr;
        WindowSurfacing *surfacing = nullptr;
        TorrentService *torrentService = nullptr;   // a private one when null
        Preferences *preferences = nullptr;         // where the settings load from and save to; loadState needs it
        CookieStore *cookies = nullptr;             // the sites' sign-in cookies; a private one in memory when null
        SiteExtractor *sites = nullptr;             // link analysis; a private one with the default limits when null
        ExtractorConfig *extractorConfig = nullptr; // what `sites` reads: its site client values follow the settings
    };

    explicit DownloadController(Services services, QObject *parent = nullptr);
    ~DownloadController() override;

    // Settings are read through this const view and changed only through
    // setSetting: it sets the key (clamped where it has a range), saves, runs
    // the effects attached to that key, then tells the listeners.
    const AppSettings &settings() const { return m_settings; }
    template <typename T>
    void setSetting(T AppSettings::*key, std::type_identity_t<T> value)
    {
        m_settings.set(key, std::move(value));
        m_settingEffects.run(m_settings, key);
        Q_EMIT settingsChanged();
    }
    // Runs `effect` after each setSetting of `key`.
    template <typename T>
    void onSettingSet(T AppSettings::*key, std::function<void()> effect)
    {
        m_settingEffects.attach(m_settings, key, std::move(effect));
    }
    // The shell's toggles; the effect of each key (the clipboard watcher, the
    // hotkey, the mini window, the autostart entry) is attached by the shell.
    void setClipboardMonitor(bool on) { setSetting(&AppSettings::clipboardMonitor, on); }
    void setFloatingWindow(bool on) { setSetting(&AppSettings::floatingWindow, on); }
    void setQuickAddHotkey(bool on) { setSetting(&AppSettings::quickAddHotkey, on); }
    // The in-app browser's desktop-mode switch.
    void setBrowserDesktopMode(bool on) { setSetting(&AppSettings::browserDesktopMode, on); }
    // Also ends the pending first switch-on (stored as autostartV2 true).
    void setStartWithWindows(bool on)
    {
        setSetting(&AppSettings::autostartPending, false);
        setSetting(&AppSettings::startWithWindows, on);
    }
    // Stores the text as it is (not trimmed).
    void setSpeedTestUrl(const QString &text) { setSetting(&AppSettings::speedTestUrl, text); }
    // The settings page's speed test of speedTestUrl: an empty setting gives
    // "" at once; a failure gives errFailed's text, ": " and the failure's
    // message (userMessage). Never throws.
    QCoro::Task<QString> runSpeedTest();
    void setSpeedTester(SpeedTestFn fn) { m_speedTest = std::move(fn); }
    DownloadQueue &queue() { return m_queue; }
    HistoryStore &history() { return m_history; }
    TorrentItemList &torrents() { return m_torrents; }
    bool started() const { return m_started; }
    // What the user is told once about the state kept on disk: the list not
    // read whole (and where its copy went), the list not saved, the download
    // folder replaced at start-up. Empty when there is nothing to tell.
    // In the current language.
    QStringList stateNotices() const;
    void dismissStateNotices();
    // A notice by its text key, with what replaces the key's "{name}" fields.
    void tellStateNotice(QString key, QList<QPair<QString, QString>> fields);

    AddService &adding() { return m_adding; }
    // The screens' add view, one at a time; null takes it away.
    void setAddView(AddView *view) { m_addView = view; }

    // Seams for the layers above.
    void setYouTubeDownloader(YouTubeDownloadFn fn) { m_youTube = std::move(fn); }
    // Run by dispose(): the YouTube side closes its library client.
    void setYouTubeDispose(std::function<void()> fn) { m_youTubeDispose = std::move(fn); }
    // The controller's own resolves with the stored cookie of Drive's web host; tests install another.
    void setDriveResolver(DriveLinkResolver *resolver) { m_drive = resolver; }
    // The torrent service learns the download folder through this.
    void setTorrentFolderHook(std::function<void(const QString &)> hook) { m_torrentFolder = std::move(hook); }
    // The shell's side, built after the controller (it needs the window).
    void setShellHooks(TrayStatus *tray, MiniWindowHost *miniWindow, WindowSurfacing *surfacing)
    {
        m_services.tray = tray;
        m_services.miniWindow = miniWindow;
        m_services.surfacing = surfacing;
    }

    // State changed from outside the operations (fixtures, screenshot
    // scenes): every signal is sent once.
    void notifyAll();
    // Hand-overs to the home screen (DownloadControllerHandOver.cpp). The
    // shell leaves its results in four fields and signals; the home screen
    // takes (reads and clears) them after its next frame. Setting a field
    // that is set replaces the older value.
    // The pending link: an http or https address for the add view.
    void handOverLink(const QString &link);
    // 0 downloads, 1 torrents.
    void requestTab(int tab);
    std::optional<QString> takePendingLink() { return std::exchange(m_pendingLink, std::nullopt); }
    std::optional<int> takeRequestedTab() { return std::exchange(m_requestedTab, std::nullopt); }
    bool takeNoLinkFlag() { return std::exchange(m_noLinkFlag, false); }
    // Command lines and the hotkey's text: the first argument that is a magnet
    // link, an existing .torrent file (also as a file: URL) or holds a web
    // address is acted on; true when one was.
    bool handleArgs(const QStringList &args);
    // The hotkey's clipboard text; a text without a link sets the no-link flag.
    void handleText(const QString &text);
    // A magnet link is added and started; a web address becomes the pending link.
    void openLink(const QString &text);
    // The link the clipboard watcher offers on the home screen's banner.
    const std::optional<QString> &clipboardLink() const { return m_clipboardLink; }
    // Offered only while no analysis runs and no analysed media is on show.
    void onClipboardLink(const QString &link);
    // The banner's use: a magnet link is added, anything else analysed.
    void useClipboardLink();
    void dismissClipboardLink();
    // Brings the window forward through the shell's surfacing chain.
    void surfaceForProgress();
    void surfaceForDecision(const QString &url);
    QCoro::Task<void> surfaceWindow(QString reason);
    // The browser-extension bridge (DownloadControllerBridge.cpp). The shell
    // installs the server; without one the toggle only stores the setting.
    void setExtensionBridge(ExtensionBridge *bridge) { m_bridge = bridge; }
    ExtensionBridge *extensionBridge() const { return m_bridge; }
    // The extension offered to the user for approval; one at a time.
    struct PendingApproval {
        QString browser;
        QString id;
        bool operator==(const PendingApproval &) const = default;
    };
    const std::optional<PendingApproval> &pendingApproval() const { return m_pendingApproval; }
    // The bridge's report of a newly pending extension: offered when nothing is.
    void onExtensionPending(const QString &id, const QString &browser);
    void approvePending(const QString &id);
    void denyPending();
    // Requests that became downloads in this run.
    int bridgeHandoffCount() const { return m_bridgeHandoffCount; }
    // A download the extension sent: queued, held in the add view, or
    // refused. Throws when storing the cookie fails; a notification that
    // fails is logged and the hand-off goes on.
    QCoro::Task<BrowserHandoff> handleBridgeDownload(BridgeDownloadRequest request);
    // Stores browserIntegration, then starts or stops the bridge; off also
    // withdraws the offered approval.
    QCoro::Task<void> setBrowserIntegration(bool on);

    // How often progress reaches the listeners at most: the engine's tick.
    static constexpr std::chrono::milliseconds progressInterval{250};

    // Start-up without a window: loadState, the tick, markStarted. The
    // shell's start-up runs the same pieces with its own services between.
    QCoro::Task<void> startUp();
    // Settings, download and torrent history, the orphan sweep (or, when the
    // history was damaged, the tasks given back from their plans), a notify.
    QCoro::Task<void> loadState();
    // Marks start-up done and runs the scheduler.
    void markStarted();
    void dispose();

    // Scheduler and runner.
    void schedule();
    // Tasks the scheduler has looked at since the controller was made.
    quint64 schedulerLooks() const { return m_schedulerLooks + m_queue.queuedLooks(); }
    QCoro::Task<void> runTask(DownloadTaskPtr task);
    QCoro::Task<void> finishTask(DownloadTaskPtr task);
    QCoro::Task<void> moveIntoCategory(DownloadTaskPtr task);
    void offerInstallerOf(const DownloadTaskPtr &task);
    // Writes the list at the next turn of the loop: the moves of a burst share one write.
    void writeListSoon();
    // The new path and the category, or none when the move failed.
    QCoro::Task<std::optional<std::pair<QString, QString>>> moveToCategory(const QString &path, const QString &folder);
    void startTicker();
    void onTick();
    QCoro::Task<void> downloadDirect(DownloadTaskPtr task);
    QCoro::Task<void> downloadYouTube(DownloadTaskPtr task);

    // Task operations.
    void pause(const QString &id);
    void resume(const QString &id);
    void cancel(const QString &id);
    void retry(const QString &id);
    void raisePriority(const QString &id);
    void lowerPriority(const QString &id);
    // Removes the task from the list, with its sidecars; with deleteFile also
    // its finished file (never another file under the same name). Gives what
    // became of that file (absent without deleteFile).
    FileDeletion remove(const QString &id, bool deleteFile = false);
    void clearFinished();
    void pauseAll();
    void resumeAll();
    QCoro::Task<bool> renameTask(QString id, QString newName);
    DownloadTaskPtr taskById(const QString &id) const { return m_queue.find(id); }
    static QString taskFileName(const DownloadTask &task);
    QCoro::Task<void> openDownloadFolder();
    void deleteTaskSidecars(const DownloadTask &task);
    FileDeletion deleteTaskFile(const DownloadTask &task);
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
    void startTorrent(const TorrentItemPtr &item);
    void pauseTorrent(const QString &id);
    void resumeTorrent(const QString &id);
    // With deleteFiles, the listed files inside the output folder go, then
    // the folders they leave empty and the resume file; gives what became
    // of the listed files (absent without deleteFiles or for an unknown id).
    QCoro::Task<FileDeletion> removeTorrent(QString id, bool deleteFiles = false);
    void resumeQueuedTorrents();
    // Every update notifies and refreshes the status line; the torrent
    // history is written at once, then at most once per save delay.
    void onTorrentUpdate(const TorrentItemPtr &item);
    TorrentItemPtr torrentById(const QString &id) const;

signals:
    // The task list or the state of a task other than its progress.
    void tasksChanged();
    // Progress of running tasks, at most once per progressInterval for all.
    void progressChanged();
    void torrentsChanged();
    void settingsChanged();
    // Hand-overs to the home screen, taken after a frame.
    void tabRequested(int tab); // 0 downloads, 1 torrents
    void linkHandedOver(const QString &link);
    // The hotkey's text held no link: the home screen shows quickAddNoLink.
    void noLinkFlagSet();
    void clipboardLinkChanged();
    // A finished installer, for the add view to offer.
    void installerFinished(const kestro::DownloadTaskPtr &task);
    // A task joined the list: the download list scrolls to the top.
    void taskAdded();
    // pendingApproval was set or cleared.
    void pendingApprovalChanged();
    // bridgeHandoffCount grew: the home screen shows its note.
    void bridgeHandoffCountChanged();
    void stateNoticesChanged();

private:
    friend class YouTubeDownloadSteps; // copies progress as downloadDirect does
    // A torrent joins the list and the torrent history, and starts.
    void listTorrent(const TorrentItemPtr &item);
    // After the torrent history is read: a damaged one is noticed and the
    // torrents it lost come back from their info copies and resume files; a
    // completed torrent whose files are not where it says turns to an error.
    void checkLoadedTorrents();
    void persist();
    void progressSoon();
    // After a damaged history: the downloads whose plans name tasks the list
    // lost come back as paused tasks, and nothing is swept.
    void recoverFromPlans();
    // A transfer's event copied into its task (percent already scaled), then
    // the status line and the coalesced progress signal.
    void takeProgress(DownloadTask &task, const DownloadProgress &event, double progress, const QString &sizeText,
                      qint64 sizeBytes);
    // The torrent side follows the download folder.
    void useDownloadDir();
    // The site client values the extractors send: the built-in ones with the settings that replace them.
    void useSiteClientValues();
    void saveTorrentsSoon();
    bool waitingForRetry(const DownloadTask &task) const;
    QCoro::Task<void> retryLater(int retryNumber);

    // What the controller builds itself for the services left null.
    struct OwnServices;
    std::unique_ptr<OwnServices> m_own;
    Services m_services;
    Clock *m_clock;
    AppSettings m_settings;
    SettingEffects m_settingEffects;
    HistoryStore m_history;
    RunningTransfers m_running; // what the queue's pause, resume and cancel reach
    DownloadQueue m_queue;
    TorrentItemList m_torrents;
    bool m_started = false;
    bool m_disposed = false;
    bool m_listWriteQueued = false;
    struct StateNotice {
        QString key;
        QList<QPair<QString, QString>> fields;
    };
    QList<StateNotice> m_stateNotices;
    bool m_toldSaveFailure = false;
    bool m_toldSettingsSaveFailure = false;
    bool m_keepAwakeHeld = false;
    bool m_scheduling = false;
    bool m_scheduleAgain = false;
    quint64 m_schedulerLooks = 0;
    bool m_taskJustAdded = false; // the next persist() follows an add
    std::optional<quint64> m_tickTimer;
    std::optional<quint64> m_progressTimer; // a progressChanged is due
    // Not-before times (clock milliseconds) of tasks put back after a failure.
    QHash<QString, qint64> m_retryAt;
    DownloadTaskList m_runners; // tasks whose runner the scheduler started
    // The run each task has now; a retry ends it, and a run no longer
    // listed here ends quietly.
    QHash<QString, quint64> m_runOf;
    quint64 m_lastRun = 0;
    bool isCurrentRun(const DownloadTask &task, quint64 run) const { return m_runOf.value(task.id) == run; }
    bool isRunner(const DownloadTask &task) const
    {
        return std::any_of(m_runners.begin(), m_runners.end(), [&](const auto &r) { return r.get() == &task; });
    }

    YouTubeDownloadFn m_youTube;
    std::function<void()> m_youTubeDispose;
    SpeedTestFn m_speedTest;
    std::unique_ptr<TorrentService> m_ownTorrentService;
    std::unique_ptr<StoredCookieDriveResolver> m_storedCookieDrive;
    DriveLinkResolver *m_drive = nullptr;
    AddService m_adding{*this, *m_services.sites, *m_services.cookies,
                        [this](const TorrentItemPtr &item) { listTorrent(item); }};
    AddView *m_addView = nullptr;
    std::function<void(const QString &)> m_torrentFolder;
    std::optional<QString> m_pendingLink;
    std::optional<int> m_requestedTab;
    bool m_noLinkFlag = false;
    std::optional<QString> m_clipboardLink;
    ExtensionBridge *m_bridge = nullptr;
    std::optional<PendingApproval> m_pendingApproval;
    int m_bridgeHandoffCount = 0;
    QTimer m_torrentSave; // the quiet time after a torrent history write
    bool m_torrentSaveWanted = false;
};

} // namespace kestro
