#pragma once

// The torrent screens' operations: the add-torrent sheet, the file-selection
// sheet and what a torrent row starts (its button, menu, open sheet, reveal,
// copy, delete with confirmation, properties). Decisions are made here and
// in TorrentViews; the QML only draws the state and calls these.

#include "core/records/TorrentItem.h"
#include "ui/main/torrents/AddTorrentSheetModel.h"
#include "ui/main/torrents/TorrentFilesSheetModel.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kestro {

class AddFlow;
class DownloadController;
class FilePicker;
class MessageBarModel;
class ShellOperations;
class TextClipboard;
class TorrentScreens;
class WindowOverlays;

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

    TorrentScreens(DownloadController &controller, AddFlow &addFlow, Services services, QObject *parent = nullptr);

    DownloadController &controller() const { return m_controller; }
    AddFlow &addFlow() const { return m_addFlow; }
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
    AddFlow &m_addFlow;
    Services m_services;
    QPointer<AddTorrentSheetModel> m_addSheet;
    QPointer<TorrentFilesSheetModel> m_filesSheet;
};

} // namespace kestro
