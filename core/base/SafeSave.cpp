#include "core/base/SafeSave.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestro {

namespace {

// Writes every byte or reports the failure (a short write is retried).
bool writeAll(QFileDevice &file, QByteArrayView bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool saveFileSafely(const QString &path, QByteArrayView bytes, QString *error)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: Qt's buffered flush at commit can lose ENOSPC and rename an
    // empty file over the good one.
    const auto fail = [&](const QString &why) {
        file.cancelWriting();
        if (error)
            *error = why;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    if (!writeAll(file, bytes))
        return fail(file.errorString());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool saveFileUnflushed(const QString &path, QByteArrayView bytes, QString *error)
{
    const QString partPath = path + QStringLiteral(".part");
    QFile part(partPath);
    const auto fail = [&](const QString &why) {
        part.close();
        QFile::remove(partPath);
        if (error)
            *error = why;
        return false;
    };
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(part.errorString());
    if (!writeAll(part, bytes))
        return fail(part.errorString());
    part.close();
    if (part.error() != QFileDevice::NoError)
        return fail(part.errorString());
    // rename(2) replaces the old file in one step; QFile::rename would refuse.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

} // namespace kestro
