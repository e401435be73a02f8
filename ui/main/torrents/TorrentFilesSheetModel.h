#pragma once

#include "core/records/TorrentItem.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestro {

class TorrentScreens;

// The state of one open file-selection sheet over the pending torrent.
class TorrentFilesSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent screens")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString sizeText READ sizeText CONSTANT)
    Q_PROPERTY(int fileCount READ fileCount CONSTANT)
    Q_PROPERTY(bool metadataPending READ metadataPending CONSTANT)
    Q_PROPERTY(QVariantList files READ files NOTIFY selectionChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY selectionChanged)
public:
    TorrentFilesSheetModel(TorrentScreens &screens, TorrentItemPtr item, QObject *parent = nullptr);

    QString name() const { return m_item->name; }
    QString sizeText() const;
    int fileCount() const { return int(m_item->files.size()); }
    // A magnet link whose file list comes with its metadata after the start.
    bool metadataPending() const;
    // Each file: path, name (its last part), sizeText, selected.
    QVariantList files() const;
    bool canStart() const { return metadataPending() || !m_selected.isEmpty(); }
    const QSet<QString> &selected() const { return m_selected; }
    const TorrentItemPtr &item() const { return m_item; }

    Q_INVOKABLE void toggle(const QString &path);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void start();

signals:
    void selectionChanged();

private:
    friend class TorrentScreens;
    TorrentScreens &m_screens;
    TorrentItemPtr m_item;
    QSet<QString> m_selected;
    int m_overlayId = 0;
};

} // namespace kestro
