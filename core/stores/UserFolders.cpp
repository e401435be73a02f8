/*
 * Asks QStandardPaths for the user's folders; only the Documents folder is created here, the
 * others are just named.
 */
#include "core/stores/UserFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace kestro::UserFolders {

QCoro::Task<std::optional<QString>> documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath() also succeeds on an existing folder. Nothing is awaited, so the task is finished
    // when the caller gets it.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        co_return std::nullopt;
    co_return folder;
}

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kestro");
}

} // namespace kestro::UserFolders
