/*
 * Tries the desktop's picker and turns to the window's own one when that does not work, by the
 * same steps for folders and files. The two overrides are plain functions that only start a
 * private coroutine. An answer without a path still counts as an answer and is returned as it is,
 * so it does not bring up a second chooser.
 */
#include "ui/main/sheets/FallbackPickers.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"

namespace kestro {

FallbackPickers::FallbackPickers(FolderPicker *folders, FilePicker *files, FolderPicker &folderFallback,
                                 FilePicker &fileFallback)
    : m_folders(folders), m_files(files), m_folderFallback(folderFallback), m_fileFallback(fileFallback)
{
}

QCoro::Task<std::optional<QString>> FallbackPickers::pickFolderDialog(const QString &title)
{
    return folder(title);
}

QCoro::Task<std::optional<QString>> FallbackPickers::pickFile(const QString &title, const QString &filterName,
                                                              const QString &extension)
{
    return file(title, filterName, extension);
}

QCoro::Task<std::optional<QString>> FallbackPickers::folder(QString title)
{
    if (m_folders) {
        // The block covers both the call and the wait, so a picker that throws at once and one
        // that fails later end in the same handler.
        try {
            auto picking = m_folders->pickFolderDialog(title);
            co_return co_await std::move(picking);
        } catch (const std::exception &e) {
            // A handler may not contain co_await, so the failure is only logged here and control
            // falls through to the fallback below.
            logFailure(QStringLiteral("Desktop folder picker"), errorText(e));
        }
    }
    auto picking = m_folderFallback.pickFolderDialog(title);
    co_return co_await std::move(picking);
}

QCoro::Task<std::optional<QString>> FallbackPickers::file(QString title, QString filterName, QString extension)
{
    if (m_files) {
        try {
            auto picking = m_files->pickFile(title, filterName, extension);
            co_return co_await std::move(picking);
        } catch (const std::exception &e) {
            logFailure(QStringLiteral("Desktop file picker"), errorText(e));
        }
    }
    auto picking = m_fileFallback.pickFile(title, filterName, extension);
    co_return co_await std::move(picking);
}

} // namespace kestro
