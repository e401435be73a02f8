#pragma once

#include "controller/QueuedOrder.h"
#include "core/records/DownloadTask.h"

#include <QDateTime>
#include <functional>
#include <optional>

namespace kestro {

class TransferControl;

// The ordered list of downloads (newest first), the ids of new ones and the
// state changes of single tasks. It knows nothing of screens or transfers: it
// reports through the four callbacks and tells a task's transfer of its pause,
// resume and cancel.
class DownloadQueue {
public:
    // The values of a new task; the optional ones may stay empty.
    struct NewTask {
        QString url;
        MediaInfo info;
        QString formatSelector;
        QString qualityLabel;
        bool isAudioOnly = false;
        QString outputDir;
        DownloadType type = DownloadType::http;
        std::optional<QDateTime> scheduledAt;
        std::optional<QString> customName;
        std::optional<QString> cookie;
        std::optional<QString> referer;
    };

    std::function<void()> onChanged;  // listeners are notified
    std::function<void()> onSchedule; // the scheduler runs
    std::function<void()> onPersist;  // the history save is scheduled
    std::function<void()> onAdded;    // the list scrolls to the top

    void setTransfers(TransferControl *transfers) { m_transfers = transfers; }
    // Where "now" comes from for addedAt; the system time by default.
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

    DownloadTaskList &tasks() { return m_tasks; }
    const DownloadTaskList &tasks() const { return m_tasks; }
    int lastNumber() const { return m_lastNumber; }

    // Makes the task "task_<n>" at the front of the list, queued, or scheduled
    // when a time is given. Does not run the scheduler. A plain download takes
    // its file name then: one that no other listed task holds and that no file
    // beside it (working files included) has yet.
    DownloadTaskPtr add(NewTask values);
    DownloadTaskPtr find(const QString &id) const;

    void pause(const QString &id);
    void resume(const QString &id);
    void cancel(const QString &id);
    void retry(const QString &id);
    void remove(const QString &id);
    void removeFinished();
    void raisePriority(const QString &id);
    void lowerPriority(const QString &id);
    void raiseCounter(int number);

    // A task became queued outside the operations above (a retry after a
    // failure, a scheduled time that passed).
    void noteQueued(const DownloadTaskPtr &task) { m_order.note(task); }
    // Takes the list as it is when it changed without this queue (the
    // history load): true when it did.
    bool adoptList();
    // Up to `count` queued tasks in start order (smallest priority number,
    // then newest first) for which `eligible` holds. The caller starts them.
    DownloadTaskList takeQueued(int count, const std::function<bool(const DownloadTask &)> &eligible);
    // Queued entries looked at by takeQueued() so far.
    quint64 queuedLooks() const { return m_order.looks(); }

    // A target for the task's file that no task, file or working file holds
    // (the task's own present target counts as held).
    QString freeTarget(const DownloadTask &task) const;

private:
    void emitChanged() const;
    void emitPersist() const;
    void cancelTransfer(const QString &id) const;

    DownloadTaskList m_tasks;
    QueuedOrder m_order;
    qint64 m_front = 0; // the position key of the front task
    int m_lastNumber = 0;
    TransferControl *m_transfers = nullptr;
    std::function<QDateTime()> m_now;
};

} // namespace kestro
