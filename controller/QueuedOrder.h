#pragma once

#include "core/records/DownloadTask.h"

#include <QHash>
#include <functional>
#include <map>

namespace kestro {

// The queued tasks in the order the scheduler starts them: smallest priority
// number first, then list order (newest first). Kept up to date as single
// tasks change, so that starting the next task costs about what it touches
// instead of a walk and a sort of the whole list.
//
// Each task has a place: its position key in the list (smaller is nearer the
// front). note() enters a task with its current priority; an entry whose task
// has since left the list, left `queued` or been noted again is dropped when
// it is next passed.
class QueuedOrder {
public:
    // The task's position key; a task placed again keeps its entries valid.
    void place(const DownloadTaskPtr &task, qint64 order);
    // The task is queued now, or its priority changed: entered again.
    void note(const DownloadTaskPtr &task);
    // The task left the list.
    void forget(const DownloadTask *task);
    void clear();
    qsizetype placed() const { return m_places.size(); }

    // Up to `count` queued tasks, in start order, for which `eligible` holds;
    // they are taken out (the caller starts them).
    DownloadTaskList take(int count, const std::function<bool(const DownloadTask &)> &eligible);

    // Entries looked at by take() so far.
    quint64 looks() const { return m_looks; }

private:
    struct Key {
        int priority;
        qint64 order;
        quint64 ticket; // which note() made the entry
        bool operator<(const Key &o) const
        {
            return std::tie(priority, order, ticket) < std::tie(o.priority, o.order, o.ticket);
        }
    };
    struct Place {
        qint64 order = 0;
        quint64 ticket = 0; // the latest note(); 0 when none
    };

    std::map<Key, DownloadTaskPtr> m_entries;
    QHash<const DownloadTask *, Place> m_places;
    quint64 m_lastTicket = 0;
    quint64 m_looks = 0;
};

} // namespace kestro
