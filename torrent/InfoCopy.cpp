#include "torrent/InfoCopy.h"

#include "core/base/Log.h"
#include "core/base/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestro::InfoCopy {

QString pathOf(const QString &folder, const QString &id)
{
    return folder + QLatin1Char('/') + id + QStringLiteral(".info");
}

void save(const QString &folder, const QString &id, const QByteArray &infoBytes)
{
    if (folder.isEmpty() || id.isEmpty())
        return;
    const QString path = pathOf(folder, id);
    if (QFile::exists(path) && QFileInfo(path).size() == infoBytes.size())
        return;
    if (!QDir().mkpath(folder)) {
        logFailure(QStringLiteral("InfoCopy.save"), QStringLiteral("cannot create ") + folder);
        return;
    }
    QString error;
    if (!saveFileSafely(path, infoBytes, &error))
        logFailure(QStringLiteral("InfoCopy.save"), path + QStringLiteral(": ") + error);
}

std::optional<QByteArray> load(const QString &folder, const QString &id)
{
    if (folder.isEmpty() || id.isEmpty())
        return std::nullopt;
    QFile file(pathOf(folder, id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void remove(const QString &folder, const QString &id)
{
    if (!folder.isEmpty() && !id.isEmpty())
        QFile::remove(pathOf(folder, id));
}

} // namespace kestro::InfoCopy
