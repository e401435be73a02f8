#pragma once

#include "platform/FolderPicker.h"

#include <QString>

namespace kestro {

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
