#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;
class MessageBarModel;
class ShellOperations;
class TextClipboard;
class WindowOverlays;

// The actions of a download row beyond its buttons: its menu and what the
// menu starts (open, reveal, rename, copy, task operations, delete with its
// confirmation, properties). Each acts on the task the row holds and stops
// silently when, after a wait, the row has left the list.
class DownloadRowActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
public:
    struct Services {
        WindowOverlays *overlays = nullptr;
        MessageBarModel *messages = nullptr;
        ShellOperations *shell = nullptr; // none: nothing opens, the folder is copied
        TextClipboard *clipboard = nullptr;
    };

    DownloadRowActions(DownloadController &controller, Services services, QObject *parent = nullptr);

    // A right-click (with the position), a long press or the more button
    // (the anchor's lower-left corner): all in window coordinates.
    Q_INVOKABLE void showMenu(const QString &id, double x, double y);
    // A copy icon of the properties sheet `sheetId`.
    Q_INVOKABLE void copyProperty(int sheetId, const QString &value);

    QCoro::Task<void> showContextMenu(QString id, QPointF anchor);
    QCoro::Task<void> carryOut(QString id, QString value);
    QCoro::Task<void> showDeleteDialog(QString id);
    QCoro::Task<void> showProperties(QString id);
    QCoro::Task<void> copyLocation(QString id);
    QCoro::Task<void> rename(QString id);

private:
    bool rowShown(const QString &id) const;

    DownloadController &m_controller;
    Services m_services;
};

} // namespace kestro
