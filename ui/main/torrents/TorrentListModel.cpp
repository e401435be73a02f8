/*
 * Presents the controller's torrents as a flat list of rows keyed by torrent id. A change of the
 * torrents or the settings leads through refresh() to setTorrents(), which builds a complete new
 * list of entries and has applyKeyed() bring the stored one in line with it. The views read the
 * stored entries only, through data().
 */
#include "ui/main/torrents/TorrentListModel.h"

#include "controller/DownloadController.h"
#include "ui/main/ViewRoles.h"

namespace kestro {

namespace {

// Built on the first call and then shared, so that role names, reads and comparisons go by the
// same table.
const ViewRoles &viewRoles()
{
    static const ViewRoles roles(TorrentListModel::FirstViewRole, {&TorrentRowView::staticMetaObject});
    return roles;
}

} // namespace

TorrentListModel::TorrentListModel(DownloadController &controller, QObject *parent)
    : KeyedListModel(parent), m_controller(controller)
{
    connect(&controller, &DownloadController::torrentsChanged, this, &TorrentListModel::refresh);
    connect(&controller, &DownloadController::settingsChanged, this, &TorrentListModel::refresh); // texts
    // The signals tell only of later changes, so the torrents already there are read here.
    refresh();
}

void TorrentListModel::refresh()
{
    setTorrents(m_controller.torrents());
}

void TorrentListModel::setTorrents(const TorrentItemList &torrents)
{
    const int before = count();
    QList<Entry> next;
    QSet<QString> seen;
    // Null items are skipped and the first of several equal ids wins: ids A, B, A give the rows A
    // and B.
    for (const TorrentItemPtr &item : torrents)
        if (item && !seen.contains(item->id)) { // one row per info-hash
            seen.insert(item->id);
            next.append({item->id, TorrentRow::view(*item)});
        }
    applyKeyed(m_entries, std::move(next),
               [](const Entry &before, const Entry &after) { return viewRoles().changed(before.data, after.data); });
    // Swapping one torrent for another keeps the count, so no signal is sent for it.
    if (count() != before)
        Q_EMIT countChanged();
}

QStringList TorrentListModel::keys() const
{
    QStringList out;
    for (const auto &e : m_entries)
        out << e.key;
    return out;
}

int TorrentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant TorrentListModel::data(const QModelIndex &index, int role) const
{
    // An invalid index, one outside the rows or one with a parent gives an empty value instead of
    // reaching into m_entries.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries[index.row()];
    if (role == KeyRole)
        return e.key;
    return viewRoles().read(e.data, role);
}

QHash<int, QByteArray> TorrentListModel::roleNames() const
{
    QHash<int, QByteArray> names = viewRoles().names();
    // The key is not part of the row view's table, so it is added by hand here and answered
    // separately in data().
    names.insert(KeyRole, "key");
    return names;
}

} // namespace kestro
