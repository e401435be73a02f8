#pragma once

#include "core/base/SaveInTurn.h"
#include "core/records/DownloadTask.h"
#include "core/records/TorrentItem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Keeps the download and torrent lists across runs in "download_history.json"
// and "torrent_history.json" in the Documents folder: each one JSON array,
// rewritten whole and atomically (a crash mid-save leaves the old file). A
// file that cannot be read at load, or one of whose records had to be
// dropped, is kept beside it as "<name>.bad" before any save replaces it.
// Nothing here throws: failures go to the debug log, and those the user must
// hear of are signalled too.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSaveDelay{800};
    // However often the list keeps changing, a change reaches the disk this
    // long after it was first left unsaved.
    static constexpr std::chrono::milliseconds defaultSaveBound{1000};

    explicit HistoryStore(QObject *parent = nullptr);
    // Lets saves with the disk end (a second at most), so the list last
    // handed over is the one on disk.
    ~HistoryStore() override;

    // Tests shorten the debounce of scheduleSave() and its upper bound.
    void setSaveDelay(std::chrono::milliseconds delay);
    void setSaveBound(std::chrono::milliseconds bound);

    // Binds both files to the Documents folder and appends the stored tasks to
    // `tasks`; `raiseCounter` gets the highest task number among all of them.
    QCoro::Task<void> load(DownloadTaskList &tasks, std::function<void(int)> raiseCounter);
    // Appends the stored torrents; reads only a file that load() bound.
    QCoro::Task<void> loadTorrents(TorrentItemList &torrents);

    // Writes `tasks` once changes have paused for the save delay, or at the
    // save bound after the first unsaved change when they never pause; only
    // the list of the latest call is written.
    void scheduleSave(const DownloadTaskList &tasks);
    // Cancels a pending save and hands `tasks` to the disk now.
    void saveNow(const DownloadTaskList &tasks);
    // Cancels a pending save and writes `tasks` now, waiting for the disk
    // (a second at most for a save under way): for the end of the process.
    void flush(const DownloadTaskList &tasks);
    // A task was added: hands `tasks` to the disk now, unless a write came
    // within the save delay; then a burst of adds waits for scheduleSave()'s write.
    void saveAdded(const DownloadTaskList &tasks);
    void saveTorrents(const TorrentItemList &torrents);
    // saveTorrents() waiting for the disk, as flush() does.
    void flushTorrents(const TorrentItemList &torrents);
    // Waits until the list last handed over has been written (at once when
    // no save is pending), or the save bound and a second more have passed.
    QCoro::Task<void> untilWritten();

    bool isBound() const { return m_downloadFile.has_value(); }
    std::optional<QString> downloadHistoryPath() const { return m_downloadFile; }
    std::optional<QString> torrentHistoryPath() const { return m_torrentFile; }
    // A save waits for its time or is with the disk.
    bool savePending() const { return m_timer.isActive() || m_downloadWriter.busy(); }
    // A save of the torrent list is with the disk.
    bool torrentSaveUnderWay() const { return m_torrentWriter.busy(); }
    // A save of either list is with the disk.
    bool writing() const { return m_downloadWriter.busy() || m_torrentWriter.busy(); }
    // The download history was there but could not be read whole: some or all
    // of the list is missing. Set by load().
    bool downloadHistoryDamaged() const { return m_damaged; }
    // Where the damaged file was copied; none when no copy could be made.
    std::optional<QString> damagedCopy() const { return m_damagedCopy; }
    // The same of the torrent history, set by loadTorrents(); a record kept
    // without a field that did not read counts as damage too.
    bool torrentHistoryDamaged() const { return m_torrentsDamaged; }
    std::optional<QString> torrentsDamagedCopy() const { return m_torrentsDamagedCopy; }

signals:
    // A save of the download history did not reach the disk.
    void saveFailed(const QString &error);
    // A save of the download history was made, whether it reached the disk or not.
    void saveTried();

private:
    // One file's saves. The writes (and the rename over the old file, which
    // may wait a second for the file system's journal while much is being
    // downloaded) are the kernel's workers', one at a time; the newest list
    // handed over meanwhile is written next.
    void writeWaiting(SaveInTurn &writer, const QString &path, QByteArray bytes, bool downloads);
    void saveDownloads(const DownloadTaskList &tasks, bool waiting);
    void wrote(bool downloads, const QString &error);
    void savePendingNow();

    SaveInTurn m_downloadWriter;
    SaveInTurn m_torrentWriter;

    QTimer m_timer;
    QTimer m_bound;
    QElapsedTimer m_sinceWrite; // invalid until the first write
    DownloadTaskList m_pending;
    std::optional<QString> m_downloadFile;
    std::optional<QString> m_torrentFile;
    bool m_damaged = false;
    std::optional<QString> m_damagedCopy;
    bool m_torrentsDamaged = false;
    std::optional<QString> m_torrentsDamagedCopy;
};

} // namespace kestro
