#pragma once

// The window's own file and folder chooser, for desktops whose picker
// (the portal) is missing or fails: a dialog over the window that lists
// folders, and files of one kind, from the local file system.

#include "platform/FolderPicker.h"

#include <QString>

namespace kestro {

class WindowOverlays;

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

} // namespace kestro
