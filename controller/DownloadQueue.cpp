/*
 * Keeps the download list and a matching start order, and turns each request on a task into a
 * status change, a word to its transfer and callbacks to the owner. A new task is named, put at
 * the front, placed in m_order and then noted there; the scheduler later draws it through
 * takeQueued. Each change that makes a task queued must be noted, or the task is not found when
 * its turn comes. The list and m_order must hold the same number of tasks, since a difference is
 * read as a list changed from elsewhere and leads to a rebuild.
 */
#include "controller/DownloadQueue.h"

#include "controller/FileCategory.h"
#include "controller/TransferControl.h"
#include "core/engine/SidecarSweep.h"
#include "core/records/FileName.h"
#include "core/records/TaskActions.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace kestro {

// The callbacks are optional, and calling an empty std::function throws, hence the test before
// each call.
void DownloadQueue::emitChanged() const
{
    if (onChanged)
        onChanged();
}

void DownloadQueue::emitPersist() const
{
    if (onPersist)
        onPersist();
}

void DownloadQueue::cancelTransfer(const QString &id) const
{
    if (m_transfers)
        m_transfers->cancel(id);
}

// The caller runs the scheduler itself after adding. The new task is returned shared with the
// list, so later changes show in both.
DownloadTaskPtr DownloadQueue::add(NewTask values)
{
    ++m_lastNumber;
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("task_%1").arg(m_lastNumber);
    task->url = std::move(values.url);
    task->info = std::move(values.info);
    // Names reach the list from sites, servers, the bridge and the user: none
    // may show other than it is.
    task->info.title = withoutHiddenControls(task->info.title);
    task->formatSelector = std::move(values.formatSelector);
    task->qualityLabel = std::move(values.qualityLabel);
    task->isAudioOnly = values.isAudioOnly;
    task->outputDir = std::move(values.outputDir);
    task->type = values.type;
    task->scheduledAt = values.scheduledAt;
    // A scheduled task is not queued yet, so the note below leaves it out of the start order until
    // it is noted again as queued.
    task->status = values.scheduledAt ? DownloadStatus::scheduled : DownloadStatus::queued;
    // The middle of the range 1 to 9 that raisePriority and lowerPriority keep to.
    task->priority = 5;
    task->isPlaylist = false;
    task->addedAt = m_now ? m_now() : QDateTime::currentDateTime();
    task->customName = std::move(values.customName);
    if (task->customName)
        task->customName = withoutHiddenControls(*task->customName);
    task->cookie = std::move(values.cookie);
    task->referer = std::move(values.referer);
    // YouTube tasks choose their target when they run.
    if (task->type == DownloadType::http && !task->outputDir.isEmpty())
        task->targetPath = freeTarget(*task);
    // Prepended only after the target is chosen, so the task is not compared with itself in
    // freeTarget.
    m_tasks.prepend(task);
    // Placing must come before noting, because a task without a place is ignored there. The key
    // falls with each task: from 0 the first gets -1 and the next -2, and the smaller key starts
    // first at equal priority.
    m_order.place(task, --m_front);
    m_order.note(task);
    if (onAdded)
        onAdded();
    emitChanged();
    emitPersist();
    return task;
}

// freeFilePath checks each candidate itself on disk; the lambda adds what that check cannot see,
// the names held by listed tasks and the working files beside the candidate.
QString DownloadQueue::freeTarget(const DownloadTask &task) const
{
    const QFileInfo wanted(taskFilePath(task));
    // One listing of the folder serves every working-file name of every
    // candidate, instead of a look-up on disk for each.
    const QStringList listed =
        wanted.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QSet<QString> present(listed.cbegin(), listed.cend());
    const auto taken = [this, &present](const QString &path) {
        for (const auto &other : m_tasks)
            if (taskFilePath(*other) == path || other->filePath == path)
                return true;
        // The listing holds bare names, so the folder part is cut off before comparing. For
        // "/d/a.mp4" that is 8 - 5 = 3 characters, "/d/".
        const qsizetype folderPart = path.size() - QFileInfo(path).fileName().size();
        for (const QString &working : workingFilesBeside(path))
            if (present.contains(working.mid(folderPart)))
                return true;
        return false;
    };
    return freeFilePath(wanted.path(), wanted.fileName(), taken);
}

DownloadTaskPtr DownloadQueue::find(const QString &id) const
{
    for (const auto &task : m_tasks)
        if (task->id == id)
            return task;
    return nullptr;
}

// Only the flag changes, not the status, so the task keeps its state while held and resume can
// tell a live transfer from one that has yet to start.
void DownloadQueue::pause(const QString &id)
{
    auto task = find(id);
    if (!task || !allowedActions(*task).testFlag(TaskAction::pause))
        return;
    task->isPaused = true;
    if (m_transfers)
        m_transfers->pause(id);
    emitChanged();
}

void DownloadQueue::resume(const QString &id)
{
    auto task = find(id);
    // Only a task the user paused has a pause to lift; a stored paused status
    // alone never occurs while the program runs.
    if (!task || !task->isPaused)
        return;
    task->isPaused = false;
    // A task given back paused at start-up has no transfer to wake: it waits its turn.
    if (task->status == DownloadStatus::paused) {
        task->status = DownloadStatus::queued;
        m_order.note(task);
    } else if (m_transfers)
        m_transfers->resume(id);
    emitChanged();
    if (onSchedule)
        onSchedule();
}

void DownloadQueue::cancel(const QString &id)
{
    auto task = find(id);
    if (!task || !allowedActions(*task).testFlag(TaskAction::cancel))
        return;
    // Asked before the status is overwritten, since the answer is about the state the task is
    // leaving.
    if (isActive(*task))
        cancelTransfer(id);
    // An entry the task still has in m_order needs no removal: take drops it when it meets a
    // status other than queued.
    task->status = DownloadStatus::cancelled;
    emitChanged();
    emitPersist();
}

void DownloadQueue::retry(const QString &id)
{
    auto task = find(id);
    if (!task || !allowedActions(*task).testFlag(TaskAction::retry))
        return;
    // Set before the note below, which ignores a task that is not queued.
    task->status = DownloadStatus::queued;
    task->progress = 0;
    task->speedText.clear();
    task->bytesPerSecond = 0;
    task->etaText.clear();
    task->errorMessage.reset();
    task->retryCount = 0;
    // A flag left from a pause before the cancel would let the task run
    // uncounted by the limit and show it as paused.
    task->isPaused = false;
    m_order.note(task);
    emitChanged();
    if (onSchedule)
        onSchedule();
    emitPersist();
}

void DownloadQueue::remove(const QString &id)
{
    auto task = find(id);
    if (!task)
        return;
    if (isActive(*task)) {
        cancelTransfer(id);
        // Others may still hold the shared task after it leaves the list; they see it as
        // cancelled.
        task->status = DownloadStatus::cancelled;
    }
    m_tasks.removeOne(task);
    // Forgetting keeps the number of places equal to the list's length; otherwise the next
    // takeQueued would rebuild the whole order.
    m_order.forget(task.get());
    emitChanged();
    emitPersist();
}

void DownloadQueue::removeFinished()
{
    m_tasks.removeIf([this](const DownloadTaskPtr &task) {
        if (!isFinished(*task))
            return false;
        m_order.forget(task.get());
        return true;
    });
    emitChanged();
    emitPersist();
}

// A smaller number starts sooner, so raising takes 5 to 4 and stops at 1. The new note outdates
// the entry made under the old number.
void DownloadQueue::raisePriority(const QString &id)
{
    auto task = find(id);
    if (!task || task->priority <= 1)
        return;
    --task->priority;
    m_order.note(task);
    emitChanged();
}

void DownloadQueue::lowerPriority(const QString &id)
{
    auto task = find(id);
    if (!task || task->priority >= 9)
        return;
    ++task->priority;
    m_order.note(task);
    emitChanged();
}

// The test compares counts only: a loaded list of 20 tasks with 0 places is adopted, one with 20
// places is left alone.
bool DownloadQueue::adoptList()
{
    if (m_order.placed() == m_tasks.size())
        return false;
    m_order.clear();
    for (qsizetype i = 0; i < m_tasks.size(); ++i) {
        m_order.place(m_tasks[i], i);
        m_order.note(m_tasks[i]);
    }
    // The adopted tasks hold keys 0 and up, so the next added task gets -1 and sorts before them.
    m_front = 0;
    return true;
}

DownloadTaskList DownloadQueue::takeQueued(int count, const std::function<bool(const DownloadTask &)> &eligible)
{
    // Must come first, or tasks loaded into the list from elsewhere would have no entries to take.
    adoptList();
    return m_order.take(count, eligible);
}

// Keeps new ids from repeating those in a loaded list: with the counter at 7, 12 makes the next
// task "task_13", while 3 changes nothing.
void DownloadQueue::raiseCounter(int number)
{
    if (number > m_lastNumber)
        m_lastNumber = number;
}

} // namespace kestro
