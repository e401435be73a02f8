#pragma once

// The window's own file and folder chooser, for desktops whose picker
// (the portal) is missing or fails: a dialog over the window that lists
// folders, and files of one kind, from the local file system.

#include "platform/FolderPicker.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestro {

class WindowOverlays;

// One folder's listing as the chooser shows it: folders first, then the
// files with the extension (none in folder mode), by name, case ignored;
// hidden entries are left out. A folder that cannot be read lists nothing.
class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Absolute and clean. Set to a path that is not a folder, it becomes the
    // nearest folder above it that exists (the home folder when none does).
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    // Without its dot; empty: folders only.
    Q_PROPERTY(QString extension READ extension WRITE setExtension NOTIFY folderChanged)
    // [{ name, path, isDir }]
    Q_PROPERTY(QVariantList entries READ entries NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
public:
    explicit FolderBrowser(QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    void setFolder(const QString &path);
    QString extension() const { return m_extension; }
    void setExtension(const QString &extension);
    QVariantList entries() const { return m_entries; }
    bool canGoUp() const;

    Q_INVOKABLE void up();
    // Into a folder of the listing; nothing for a file or an unknown name.
    Q_INVOKABLE void enter(const QString &name);

    static QString nearestFolder(const QString &path);
    static QVariantList listing(const QString &folder, const QString &extension);

signals:
    void folderChanged();

private:
    void reload();

    QString m_folder;
    QString m_extension;
    QVariantList m_entries;
};

// Opens the chooser as a dialog of the window. It starts where the last
// choice was made (the home folder at first); cancelling or dismissing it
// chooses nothing.
class WindowPickers : public FolderPicker, public FilePicker {
public:
    explicit WindowPickers(WindowOverlays &overlays);
    QCoro::Task<std::optional<QString>> pickFolderDialog(const QString &title) override;
    QCoro::Task<std::optional<QString>> pickFile(const QString &title, const QString &filterName,
                                                 const QString &extension) override;

private:
    QCoro::Task<std::optional<QString>> ask(QString title, QString filterName, QString extension);

    WindowOverlays &m_overlays;
    QString m_lastFolder;
};

// The desktop's pickers first; when one is missing or fails, the window's
// own. Only when that fails too does the failure reach the caller.
class FallbackPickers : public FolderPicker, public FilePicker {
public:
    // `folders` and `files` may be null: the fallback alone then.
    FallbackPickers(FolderPicker *folders, FilePicker *files, FolderPicker &folderFallback, FilePicker &fileFallback);
    QCoro::Task<std::optional<QString>> pickFolderDialog(const QString &title) override;
    QCoro::Task<std::optional<QString>> pickFile(const QString &title, const QString &filterName,
                                                 const QString &extension) override;

private:
    // By value: the callers' texts may be temporaries gone before the desktop answers.
    QCoro::Task<std::optional<QString>> folder(QString title);
    QCoro::Task<std::optional<QString>> file(QString title, QString filterName, QString extension);

    FolderPicker *m_folders;
    FilePicker *m_files;
    FolderPicker &m_folderFallback;
    FilePicker &m_fileFallback;
};

} // namespace kestro
