/*
 * Asks for a path through the FileChooser overlay and checks the answer against the file system
 * before handing it on. Both overrides lead to ask(), where an empty extension means that a folder
 * is wanted. The last accepted choice sets where the next chooser starts, for folders and files
 * alike.
 */
#include "ui/main/sheets/WindowPickers.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "ui/main/WindowOverlays.h"

#include <QDir>
#include <QFileInfo>

namespace kestro {

WindowPickers::WindowPickers(WindowOverlays &overlays) : m_overlays(overlays) { }

QCoro::Task<std::optional<QString>> WindowPickers::pickFolderDialog(const QString &title)
{
    return ask(title, QString(), QString());
}

QCoro::Task<std::optional<QString>> WindowPickers::pickFile(const QString &title, const QString &filterName,
                                                            const QString &extension)
{
    return ask(title, filterName, extension);
}

QCoro::Task<std::optional<QString>> WindowPickers::ask(QString title, QString filterName, QString extension)
{
    auto asking = m_overlays.ask(QStringLiteral("FileChooser"),
                                 {{QStringLiteral("title"), title},
                                  {QStringLiteral("filterName"), filterName},
                                  {QStringLiteral("extension"), extension},
                                  {QStringLiteral("start"), m_lastFolder.isEmpty() ? QDir::homePath() : m_lastFolder}});
    const QVariant answer = co_await asking;
    const QString path = answer.toString();
    if (path.isEmpty())
        co_return std::nullopt;
    const QFileInfo info(path);
    // Only what the chooser offers comes back: a folder, or a file of the kind.
    if (extension.isEmpty() ? !info.isDir() : !info.isFile())
        co_return std::nullopt;
    // Set only after the checks, so a cancelled or rejected answer leaves the starting place
    // alone. Choosing the file /home/a/x.torrent remembers /home/a; choosing the folder /home/a
    // remembers /home/a itself.
    m_lastFolder = extension.isEmpty() ? info.absoluteFilePath() : info.absolutePath();
    co_return info.absoluteFilePath();
}

} // namespace kestro
