/*
 * Presents the download queue as one flat list: unfinished tasks as cards under a heading, then
 * the other tasks as rows. entriesFor() builds the wanted list, and apply() compares it with
 * m_entries by key so that views see small changes instead of a reset. startShowing() sets the
 * starting point, setTasks() takes later queues and announces new tasks, and refreshCards()
 * updates card data without rebuilding the list.
 */
#include "ui/main/downloads/DownloadListModel.h"

#include "core/texts/Localisation.h"
#include "ui/main/ViewRoles.h"
#include "ui/secondary/Motion.h"

#include <algorithm>

namespace kestro {

namespace {

// `live` while a transfer of the section moves: only then does its dot pulse,
// so a window whose downloads are all paused or waiting draws nothing.
DownloadListHeading heading(const char *key, int count, bool active, bool live = false)
{
    return {kestro::uiText(key), count, active, live};
}

const ViewRoles &viewRoles()
{
    // Shared by all instances. Role numbers follow the order of these views, with names already
    // seen keeping their first number.
    static const ViewRoles roles(DownloadListModel::FirstViewRole,
                                 {&DownloadListHeading::staticMetaObject, &ActiveDownloadCardView::staticMetaObject,
                                  &DownloadRowView::staticMetaObject});
    return roles;
}

QList<int> changedRoles(const DownloadListModel::Entry &before, const DownloadListModel::Entry &after)
{
    // Entries holding different view types have no fields to compare one by one, and std::get
    // below would throw, so every view role counts as changed.
    if (before.data.index() != after.data.index())
        return viewRoles().all();
    return std::visit(
        [&](const auto &was) {
            using View = std::decay_t<decltype(was)>;
            return viewRoles().changed(was, std::get<View>(after.data));
        },
        before.data);
}

QSet<QString> idsOf(const DownloadTaskList &tasks)
{
    QSet<QString> ids;
    for (const auto &t : tasks)
        ids.insert(t->id);
    return ids;
}

} // namespace

DownloadListModel::DownloadListModel(QObject *parent) : KeyedListModel(parent) { }

// For an unfinished task 1 and finished tasks 2 and 3 the keys are h:now, a1, h:earlier, d2, d3.
// The prefix is part of the identity: when task 1 finishes, its key turns from a1 into d1, so the
// card goes and a row arrives.
QList<DownloadListModel::Entry> DownloadListModel::entriesFor(const DownloadTaskList &tasks)
{
    DownloadTaskList active, earlier;
    for (const auto &t : tasks)
        (t->isUnfinished() ? active : earlier).append(t);
    QList<Entry> out;
    if (!active.isEmpty()) {
        const bool live = std::any_of(active.begin(), active.end(), [](const auto &t) { return t->isRunning(); });
        out.append({QStringLiteral("h:now"), Kind::heading, heading("nowDownloading", int(active.size()), true, live)});
        for (const auto &t : active)
            out.append({QLatin1Char('a') + t->id, Kind::card, ActiveDownloadCard::view(*t)});
    }
    if (!earlier.isEmpty()) {
        // The second heading only separates the two groups. With no unfinished tasks the rows
        // stand alone.
        if (!active.isEmpty())
            out.append(
                {QStringLiteral("h:earlier"), Kind::heading, heading("earlierDownloads", int(earlier.size()), false)});
        for (const auto &t : earlier)
            out.append({QLatin1Char('d') + t->id, Kind::row, DownloadRow::view(*t)});
    }
    return out;
}

void DownloadListModel::startShowing(const DownloadTaskList &tasks)
{
    // Recording the ids here keeps the next setTasks() from announcing these tasks as added.
    m_knownIds = idsOf(tasks);
    EntranceKeys::addAll(QStringList(m_knownIds.begin(), m_knownIds.end()));
    apply(entriesFor(tasks));
}

void DownloadListModel::setTasks(const DownloadTaskList &tasks)
{
    const QSet<QString> ids = idsOf(tasks);
    // Only ids missing from the previous queue count: going from {1, 2} to {2, 3} announces 3,
    // while a pure removal announces nothing. An id that left and comes back counts as new.
    const bool added = !(ids - m_knownIds).isEmpty();
    m_knownIds = ids;
    apply(entriesFor(tasks));
    // Emitted after apply(), so listeners already find the new entries in the model.
    if (added)
        Q_EMIT tasksAdded();
}

// All checks come before the first change, so a false return leaves the model untouched.
bool DownloadListModel::refreshCards(const DownloadTaskList &tasks)
{
    DownloadTaskList active;
    for (const auto &t : tasks)
        if (t->isUnfinished())
            active.append(t);
    const int first = active.isEmpty() ? 0 : 1; // after the heading
    for (int i = 0; i < active.size(); ++i) {
        const int at = first + i;
        // Cards must match in order as well as in number, because the data is written by position
        // below.
        if (at >= m_entries.size() || m_entries[at].kind != Kind::card
            || m_entries[at].key != QLatin1Char('a') + active[i]->id)
            return false;
    }
    // With two unfinished tasks the cards take rows 1 and 2. A card in row 3 means the list holds
    // one too many.
    if (first + active.size() < m_entries.size() && m_entries[first + active.size()].kind == Kind::card)
        return false;
    // The old key is kept, so only the card's data changes and only the roles that differ are
    // reported.
    for (int i = 0; i < active.size(); ++i)
        changeData(m_entries, first + i,
                   Entry{m_entries[first + i].key, Kind::card, ActiveDownloadCard::view(*active[i])}, changedRoles);
    return true;
}

void DownloadListModel::apply(QList<Entry> next)
{
    applyKeyed(m_entries, std::move(next), changedRoles);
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
    // A flat list has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries[index.row()];
    switch (role) {
    case KeyRole:
        return e.key;
    case KindRole:
        return e.kind == Kind::heading ? QStringLiteral("heading")
            : e.kind == Kind::card     ? QStringLiteral("card")
                                       : QStringLiteral("row");
    default:
        // The visit picks the view type the entry holds, and a role that belongs only to another
        // view gives an empty value of its type.
        return std::visit([role](const auto &view) { return viewRoles().read(view, role); }, e.data);
    }
}

QHash<int, QByteArray> DownloadListModel::roleNames() const
{
    QHash<int, QByteArray> names = viewRoles().names();
    names.insert(KeyRole, "key");
    names.insert(KindRole, "kind");
    return names;
}

} // namespace kestro
