#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or none when the user cancelled. Any other failure
    // throws PlatformError with the facility's code.
    virtual QCoro::Task<std::optional<QString>> pickFolderDialog(const QString &title) = 0;
};

// A file-open picker for one file of a kind.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen file, or none when the user cancelled. `filterName` names
    // the kind ("Torrent files"), `extension` is without its dot ("torrent").
    // Any other failure throws PlatformError with the facility's code.
    virtual QCoro::Task<std::optional<QString>> pickFile(const QString &title, const QString &filterName,
                                                         const QString &extension) = 0;
};

// The desktop portal's FileChooser in folder mode, modal to the application.
// The event loop keeps running while it is open.
class PortalFolderPicker : public QObject, public FolderPicker {
    Q_OBJECT
public:
    explicit PortalFolderPicker(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    QCoro::Task<std::optional<QString>> pickFolderDialog(const QString &title) override;

private:
    QDBusConnection m_bus;
    int m_requests = 0;
};

// The desktop portal's FileChooser for one file, with an extension filter.
class PortalFilePicker : public QObject, public FilePicker {
    Q_OBJECT
public:
    explicit PortalFilePicker(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    QCoro::Task<std::optional<QString>> pickFile(const QString &title, const QString &filterName,
                                                 const QString &extension) override;

private:
    QDBusConnection m_bus;
    int m_requests = 0;
};

} // namespace kestro
