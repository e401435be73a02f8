#pragma once

// The torrent screens' operations: the add-torrent sheet, the file-selection
// sheet and what a torrent row starts (its button, menu, open sheet, reveal,
// copy, delete with confirmation, properties). Decisions are made here and
// in TorrentViews; the QML only draws the state and calls these.

#include "core/records/TorrentItem.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;
class FilePicker;
class MessageBarModel;
class ShellOperations;
class TextClipboard;
class TorrentScreens;
class WindowOverlays;

// The state of one open add-torrent sheet: busy while an add runs, and the
// failure of the last add, shown under the magnet field until the next edit.
class AddTorrentSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent screens")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString fieldText READ fieldText NOTIFY changed)
public:
    AddTorrentSheetModel(TorrentScreens &screens, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    // What the magnet field starts with (the screenshot tool's busy scene).
    QString fieldText() const { return m_fieldText; }
    bool shown() const { return m_overlayId != 0; }
    int overlayId() const { return m_overlayId; }

    // The add button and the field's Enter (also while busy).
    Q_INVOKABLE void add(const QString &text);
    Q_INVOKABLE void browse();
    // The magnet field changed.
    Q_INVOKABLE void edited();
    // The busy state with `text` in the field, without an add behind it:
    // only the screenshot tool draws it this way.
    void showBusy(const QString &text);

    QCoro::Task<void> addMagnet(QString text);
    QCoro::Task<void> browseFile();

signals:
    void changed();

private:
    friend class TorrentScreens;
    // After an add that left the sheet open: the add's failure under the
    // field (a parsed torrent has closed the sheet for its selection).
    void afterAdd();
    void setBusy(bool busy);

    TorrentScreens &m_screens;
    int m_overlayId = 0; // 0 once the sheet is gone
    bool m_busy = false;
    QString m_errorText;
    QString m_fieldText;
};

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

// The torrents tab's operations, exposed to the QML as `torrentScreens`.
class TorrentScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
public:
    struct Services {
        WindowOverlays *overlays = nullptr;
        MessageBarModel *messages = nullptr;
        ShellOperations *shell = nullptr; // none: nothing opens, locations are copied
        TextClipboard *clipboard = nullptr;
        FilePicker *files = nullptr; // none: browsing picks nothing
    };

    TorrentScreens(DownloadController &controller, Services services, QObject *parent = nullptr);

    DownloadController &controller() const { return m_controller; }
    const Services &services() const { return m_services; }

    // The add-torrent sheet; its state while it is open.
    Q_INVOKABLE void openAddSheet();
    AddTorrentSheetModel *addSheet() const { return m_addSheet; }
    // The file-selection sheet for `item` (the pending torrent). Every
    // torrent that becomes pending, from the add sheet, the link bar, the
    // clipboard offer or the command line, comes here in place of the add
    // sheet and of a selection sheet for an older one.
    void showTorrentFileSelection(const TorrentItemPtr &item);
    TorrentFilesSheetModel *filesSheet() const { return m_filesSheet; }

    // A row's one-click button and its click.
    Q_INVOKABLE void pause(const QString &id);
    Q_INVOKABLE void resume(const QString &id);
    Q_INVOKABLE void click(const QString &id);
    // A right-click (with the position), a long press or the more button
    // (the anchor's lower-left corner): all in window coordinates.
    Q_INVOKABLE void showMenu(const QString &id, double x, double y);

    QCoro::Task<void> showContextMenu(QString id, QPointF anchor);
    QCoro::Task<void> carryOut(QString id, QString value);
    QCoro::Task<void> showOpenSheet(QString id);
    QCoro::Task<void> openLocation(QString id);
    void copyMagnet(const QString &id);
    QCoro::Task<void> showDeleteDialog(QString id);
    QCoro::Task<void> showProperties(QString id);

private:
    void onTorrentPending(const TorrentItemPtr &item);
    QCoro::Task<void> askThenCarryOut(QString kind, QVariantMap props, QString id);
    QCoro::Task<void> openFile(QString path, bool withChooser);
    template <typename Sheet>
    static void openSheet(WindowOverlays &overlays, const QString &kind, Sheet *sheet);

    DownloadController &m_controller;
    Services m_services;
    QPointer<AddTorrentSheetModel> m_addSheet;
    QPointer<TorrentFilesSheetModel> m_filesSheet;
};

} // namespace kestro
