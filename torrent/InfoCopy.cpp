/*
 * Keeps one file of info bytes per id in a folder, with save(), load() and remove() agreeing on
 * its place through pathOf(). An empty folder or id turns each of these three into a no-op, and
 * save() reports failures only to the log.
 */
#include "torrent/InfoCopy.h"

#include "core/base/AsyncDisk.h"
#include "core/base/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace kestro::InfoCopy {

QString pathOf(const QString &folder, const QString &id)
{
    return folder + QLatin1Char('/') + id + QStringLiteral(".info");
}

QCoro::Task<void> save(QString folder, QString id, QByteArray infoBytes)
{
    if (folder.isEmpty() || id.isEmpty())
        co_return;
    const QString path = pathOf(folder, id);
    // A file of the same size counts as already saved, without comparing contents; one of another
    // size is written again.
    if (const QFileInfo kept(path); kept.exists() && kept.size() == infoBytes.size())
        co_return;
    if (!QDir().mkpath(folder)) {
        logFailure(QStringLiteral("InfoCopy.save"), QStringLiteral("cannot create ") + folder);
        co_return;
    }
    // A flush on the loop's thread waits for the journal behind every other
    // write of the disk.
    const int error = co_await AsyncDisk::shared().saveFile(path, std::move(infoBytes), true);
    if (error != 0)
        logFailure(QStringLiteral("InfoCopy.save"),
                   path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)));
}

std::optional<QByteArray> load(const QString &folder, const QString &id)
{
    if (folder.isEmpty() || id.isEmpty())
        return std::nullopt;
    QFile file(pathOf(folder, id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An existing empty file gives an empty array, unlike the nullopt of one that cannot be
    // opened.
    return file.readAll();
}

void remove(const QString &folder, const QString &id)
{
    if (!folder.isEmpty() && !id.isEmpty())
        QFile::remove(pathOf(folder, id));
}

} // namespace kestro::InfoCopy
