#include "ui/main/sheets/WindowPickers.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "ui/main/WindowOverlays.h"

#include <QDir>
#include <QFileInfo>

namespace kestro {

// ------------------------------------------------------------ FolderBrowser

FolderBrowser::FolderBrowser(QObject *parent) : QObject(parent)
{
    setFolder(QDir::homePath());
}

QString FolderBrowser::nearestFolder(const QString &path)
{
    QString p = path.isEmpty() ? QDir::homePath() : QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo(p).isDir()) {
        const QString above = QFileInfo(p).path();
        if (above == p)
            return QDir::homePath();
        p = above;
    }
    return p;
}

QVariantList FolderBrowser::listing(const QString &folder, const QString &extension)
{
    QVariantList out;
    const auto add = [&out](const QFileInfoList &infos) {
        for (const QFileInfo &info : infos)
            out.append(QVariantMap{{QStringLiteral("name"), info.fileName()},
                                   {QStringLiteral("path"), info.absoluteFilePath()},
                                   {QStringLiteral("isDir"), info.isDir()}});
    };
    const QDir dir(folder);
    const QDir::SortFlags byName = QDir::Name | QDir::IgnoreCase;
    add(dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, byName));
    if (!extension.isEmpty()) // the filter ignores case: "A.TORRENT" is one too
        add(dir.entryInfoList({QStringLiteral("*.") + extension}, QDir::Files, byName));
    return out;
}

void FolderBrowser::setFolder(const QString &path)
{
    const QString next = nearestFolder(path);
    if (next == m_folder && !m_entries.isEmpty())
        return;
    m_folder = next;
    reload();
}

void FolderBrowser::setExtension(const QString &extension)
{
    if (extension == m_extension)
        return;
    m_extension = extension;
    reload();
}

void FolderBrowser::reload()
{
    m_entries = listing(m_folder, m_extension);
    Q_EMIT folderChanged();
}

bool FolderBrowser::canGoUp() const
{
    return !QDir(m_folder).isRoot();
}

void FolderBrowser::up()
{
    if (canGoUp())
        setFolder(QFileInfo(m_folder).path());
}

void FolderBrowser::enter(const QString &name)
{
    for (const QVariant &e : std::as_const(m_entries)) {
        const QVariantMap entry = e.toMap();
        if (entry.value(QStringLiteral("name")).toString() == name && entry.value(QStringLiteral("isDir")).toBool()) {
            setFolder(entry.value(QStringLiteral("path")).toString());
            return;
        }
    }
}

// ------------------------------------------------------------ WindowPickers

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
    m_lastFolder = extension.isEmpty() ? info.absoluteFilePath() : info.absolutePath();
    co_return info.absoluteFilePath();
}

// ------------------------------------------------------------ FallbackPickers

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
        try {
            auto picking = m_folders->pickFolderDialog(title);
            co_return co_await std::move(picking);
        } catch (const std::exception &e) {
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
