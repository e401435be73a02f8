/*
 * Reads one folder at a time from the local file system and keeps the result for the view. Moves
 * by up(), enter() or the folder property all pass through setFolder(), which settles on an
 * existing folder before it stores anything. reload() then replaces the whole listing and sends
 * the one signal that the properties share.
 */
#include "ui/main/sheets/FolderBrowser.h"

#include <QDir>
#include <QFileInfo>

namespace kestro {

FolderBrowser::FolderBrowser(QObject *parent) : QObject(parent)
{
    setFolder(QDir::homePath());
}

QString FolderBrowser::nearestFolder(const QString &path)
{
    QString p = path.isEmpty() ? QDir::homePath() : QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo(p).isDir()) {
        // The path of the root is the root itself, which ends the climb. With only /home/a
        // present, /home/a/x/y goes to /home/a/x and then to /home/a.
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
    // Two separate passes keep the folders ahead of the files; each pass is sorted by itself.
    add(dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, byName));
    if (!extension.isEmpty()) // the filter ignores case: "A.TORRENT" is one too
        add(dir.entryInfoList({QStringLiteral("*.") + extension}, QDir::Files, byName));
    return out;
}

void FolderBrowser::setFolder(const QString &path)
{
    const QString next = nearestFolder(path);
    // An empty listing is read again even for the same folder; one with entries stays as it was,
    // without a signal.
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
            // setFolder() can replace the list this loop is walking, so the return has to follow
            // at once.
            setFolder(entry.value(QStringLiteral("path")).toString());
            return;
        }
    }
}

} // namespace kestro
