/*
 * Turns a list of download tasks into the rows of one sectioned list: unfinished tasks as cards
 * under a heading, the rest as plain rows below them. entriesFor() builds the complete wanted
 * list, and apply() compares it with m_entries by key and emits just the row signals that lead
 * there. startShowing() and setTasks() share that path. The first registers the ids with
 * EntranceKeys and stays silent, while the second emits tasksAdded() when an id is new against
 * m_knownIds.
 */
#include "ui/main/DownloadListModel.h"

#include "core/texts/Localisation.h"
#include "ui/main/ActiveDownloadCard.h"
#include "ui/main/DownloadRow.h"
#include "ui/secondary/Motion.h"

namespace kestro {

namespace {

QVariantMap heading(const char *key, int count, bool active)
{
    return {{"title", kestro::uiText(key)}, {"count", count}, {"active", active}};
}

QSet<QString> idsOf(const DownloadTaskList &tasks)
{
    QSet<QString> ids;
    for (const auto &t : tasks)
        ids.insert(t->id);
    return ids;
}

} // namespace

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractListModel(parent) {}

// The key carries the section as a prefix: task "7" is "a7" while unfinished and "d7" afterwards.
// Finishing therefore removes a card and inserts a row, which apply() relies on, as it updates an
// entry's data but not its kind.
QList<DownloadListModel::Entry> DownloadListModel::entriesFor(const DownloadTaskList &tasks)
{
    DownloadTaskList active, earlier;
    for (const auto &t : tasks)
        (t->isUnfinished() ? active : earlier).append(t);
    QList<Entry> out;
    if (!active.isEmpty()) {
        out.append({QStringLiteral("h:now"), Kind::heading, heading("nowDownloading", int(active.size()), true)});
        for (const auto &t : active)
            out.append({QLatin1Char('a') + t->id, Kind::card, ActiveDownloadCard::view(*t)});
    }
    if (!earlier.isEmpty()) {
        // With no unfinished tasks there is nothing to set apart, so the rows stand without a
        // heading.
        if (!active.isEmpty())
            out.append({QStringLiteral("h:earlier"), Kind::heading,
                        heading("earlierDownloads", int(earlier.size()), false)});
        for (const auto &t : earlier)
            out.append({QLatin1Char('d') + t->id, Kind::row, DownloadRow::view(*t)});
    }
    return out;
}

void DownloadListModel::startShowing(const DownloadTaskList &tasks)
{
    m_knownIds = idsOf(tasks);
    EntranceKeys::addAll(QStringList(m_knownIds.begin(), m_knownIds.end()));
    apply(entriesFor(tasks));
}

void DownloadListModel::setTasks(const DownloadTaskList &tasks)
{
    const QSet<QString> ids = idsOf(tasks);
    // Compared before m_knownIds is replaced. Going from {1, 2} to {2, 3} leaves {3} and counts as
    // added; going to {2} leaves nothing.
    const bool added = !(ids - m_knownIds).isEmpty();
    m_knownIds = ids;
    apply(entriesFor(tasks));
    if (added)
        Q_EMIT tasksAdded();
}

void DownloadListModel::apply(QList<Entry> next)
{
    QSet<QString> nextKeys;
    for (const auto &e : next)
        nextKeys.insert(e.key);
    // Runs backwards so that a removal does not shift the rows still to be visited.
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        if (nextKeys.contains(m_entries[i].key))
            continue;
        beginRemoveRows({}, i, i);
        m_entries.removeAt(i);
        endRemoveRows();
    }
    // What is left keeps its relative order unless tasks were reordered;
    // walk the new list and bring each entry into place.
    for (int i = 0; i < next.size(); ++i) {
        if (i < m_entries.size() && m_entries[i].key == next[i].key) {
            if (m_entries[i].data != next[i].data) {
                m_entries[i].data = std::move(next[i].data);
                Q_EMIT dataChanged(index(i), index(i), {EntryRole});
            }
            continue;
        }
        // Rows before i already match the new list, so an entry out of place can only be further
        // down.
        int from = -1;
        for (int j = i + 1; j < m_entries.size(); ++j)
            if (m_entries[j].key == next[i].key) {
                from = j;
                break;
            }
        if (from < 0) {
            beginInsertRows({}, i, i);
            m_entries.insert(i, std::move(next[i]));
            endInsertRows();
            continue;
        }
        // Since from is greater than i, the row moves up, and Qt's destination row equals the
        // final index that move() takes.
        beginMoveRows({}, from, from, {}, i);
        m_entries.move(from, i);
        endMoveRows();
        if (m_entries[i].data != next[i].data) {
            m_entries[i].data = std::move(next[i].data);
            Q_EMIT dataChanged(index(i), index(i), {EntryRole});
        }
    }
}

QStringList DownloadListModel::keys() const
{
    QStringList out;
    for (const auto &e : m_entries)
        out << e.key;
    return out;
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    // Refuses stale or nested indexes before the row is used to reach into m_entries.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries[index.row()];
    switch (role) {
    case KeyRole: return e.key;
    case KindRole:
        return e.kind == Kind::heading ? QStringLiteral("heading")
            : e.kind == Kind::card     ? QStringLiteral("card")
                                       : QStringLiteral("row");
    case EntryRole: return e.data;
    default: return {};
    }
}

QHash<int, QByteArray> DownloadListModel::roleNames() const
{
    return {{KeyRole, "key"}, {KindRole, "kind"}, {EntryRole, "entry"}};
}

} // namespace kestro
