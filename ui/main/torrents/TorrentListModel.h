#pragma once

#include "core/records/TorrentItem.h"
#include "ui/main/KeyedListModel.h"
#include "ui/main/torrents/TorrentViews.h"
#include <QtQml/qqmlregistration.h>

namespace kestro {

class DownloadController;

// The rows of the torrents tab, one per torrent keyed by its info-hash, in
// the controller's order. Every torrent update (about one a second per
// running torrent) becomes the row changes it makes, never a reset. Besides
// `key`, each field of TorrentRowView is a role of its own name.
class TorrentListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        FirstViewRole // then one per field of the view
    };

    struct Entry {
        QString key;
        TorrentRowView data;
    };

    // Follows the controller's torrent list and language from now on.
    explicit TorrentListModel(DownloadController &controller, QObject *parent = nullptr);

    void setTorrents(const TorrentItemList &torrents);
    // Takes the controller's list again.
    void refresh();
    QStringList keys() const;
    int count() const { return int(m_entries.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    DownloadController &m_controller;
    QList<Entry> m_entries;
};

} // namespace kestro
