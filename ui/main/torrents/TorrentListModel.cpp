#include "ui/main/torrents/TorrentListModel.h"

#include "controller/DownloadController.h"
#include "ui/main/torrents/TorrentViews.h"

namespace kestro {

TorrentListModel::TorrentListModel(DownloadController &controller, QObject *parent)
    : KeyedListModel(parent), m_controller(controller)
{
    connect(&controller, &DownloadController::torrentsChanged, this, &TorrentListModel::refresh);
    connect(&controller, &DownloadController::settingsChanged, this, &TorrentListModel::refresh); // texts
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
    for (const TorrentItemPtr &item : torrents)
        if (item && !seen.contains(item->id)) { // one row per info-hash
            seen.insert(item->id);
            next.append({item->id, TorrentRow::view(*item)});
        }
    applyKeyed(m_entries, std::move(next), EntryRole);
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
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries[index.row()];
    switch (role) {
    case KeyRole:
        return e.key;
    case EntryRole:
        return e.data;
    default:
        return {};
    }
}

QHash<int, QByteArray> TorrentListModel::roleNames() const
{
    return {{KeyRole, "key"}, {EntryRole, "entry"}};
}

} // namespace kestro
