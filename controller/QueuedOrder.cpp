/*
 * Holds entries in a sorted map and corrects them late: a change adds a new entry and leaves the
 * old one, and take discards outdated ones as it walks from the front. The place of a task records
 * which entry counts.
 */
#include "controller/QueuedOrder.h"

namespace kestro {

void QueuedOrder::place(const DownloadTaskPtr &task, qint64 order)
{
    m_places[task.get()].order = order;
}

void QueuedOrder::note(const DownloadTaskPtr &task)
{
    auto it = m_places.find(task.get());
    if (it == m_places.end() || task->status != DownloadStatus::queued)
        return;
    // A task noted twice has entries with tickets 1 and 2; its place says 2, so the first is
    // dropped when met.
    it->ticket = ++m_lastTicket;
    m_entries.emplace(Key{task->priority, it->order, it->ticket}, task);
}

void QueuedOrder::forget(const DownloadTask *task)
{
    m_places.remove(task);
}

void QueuedOrder::clear()
{
    m_entries.clear();
    m_places.clear();
}

DownloadTaskList QueuedOrder::take(int count, const std::function<bool(const DownloadTask &)> &eligible)
{
    DownloadTaskList out;
    for (auto it = m_entries.begin(); it != m_entries.end() && out.size() < count;) {
        ++m_looks;
        const DownloadTaskPtr &task = it->second;
        const auto place = m_places.constFind(task.get());
        const bool current =
            place != m_places.cend() && place->ticket == it->first.ticket && task->status == DownloadStatus::queued;
        if (!current) {
            it = m_entries.erase(it);
            continue;
        }
        if (task->priority != it->first.priority) {
            // Changed without a note: entered again at its own place.
            const DownloadTaskPtr moved = task;
            // The copy above is needed because erasing destroys the pointer that the reference
            // names.
            it = m_entries.erase(it);
            note(moved);
            continue;
        }
        if (eligible && !eligible(*task)) {
            // An ineligible task keeps its entry for a later call.
            ++it;
            continue;
        }
        out.append(task);
        it = m_entries.erase(it);
    }
    return out;
}

} // namespace kestro
