#include "torrent/TorrentStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "core/base/Log.h"
#include "core/base/SafeSave.h"

namespace kestro {

TorrentStorage::TorrentStorage(TorrentMetainfo metainfo, QString folder)
    : m_meta(std::move(metainfo)), m_folder(std::move(folder))
{
}

TorrentStorage::~TorrentStorage() = default;

QString TorrentStorage::filePath(const QString &path) const
{
    return QDir(m_folder).filePath(path);
}

QString TorrentStorage::resumePath(const QString &hexId) const
{
    return QDir(m_folder).filePath("." + hexId + ".resume");
}

QCoro::Task<void> TorrentStorage::open(QSet<QString> selected)
{
    for (const auto &file : m_meta.files) {
        if (!selected.contains(file.path) || m_files.count(file.path))
            continue;
        const QString full = filePath(file.path);
        if (!QDir().mkpath(QFileInfo(full).absolutePath()))
            throw StorageError(("cannot create folder for " + full).toStdString());
        auto handle = std::make_unique<QFile>(full);
        // Unbuffered, so that a failed write shows at once, not at some later flush.
        if (!handle->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw StorageError(("cannot open " + full + ": " + handle->errorString()).toStdString());
        m_files[file.path] = std::move(handle);
        m_lengths.insert(file.path, file.length);
    }
    co_return;
}

QCoro::Task<void> TorrentStorage::write(qint64 offset, QByteArray bytes, QSet<QString> selected)
{
    const qint64 end = offset + bytes.size();
    for (qsizetype k = m_meta.firstFileEndingAfter(offset); k < m_meta.files.size() && m_meta.files[k].offset < end; ++k) {
        const MetainfoFile &file = m_meta.files[k];
        const qint64 fileEnd = file.offset + file.length;
        if (!selected.contains(file.path) || fileEnd <= offset || file.offset >= end)
            continue;
        auto it = m_files.find(file.path);
        if (it == m_files.end())
            continue;
        const qint64 start = std::max(offset, file.offset);
        const qint64 stop = std::min(end, fileEnd);
        QFile &handle = *it->second;
        if (!handle.seek(start - file.offset)
            || handle.write(bytes.constData() + (start - offset), stop - start) != stop - start)
            throw StorageError(("write to " + handle.fileName() + " failed: " + handle.errorString()).toStdString());
    }
    co_return;
}

QCoro::Task<QByteArray> TorrentStorage::read(qint64 offset, qint64 length)
{
    QByteArray out;
    const qint64 end = std::min(offset + length, m_meta.totalLength);
    for (qsizetype k = m_meta.firstFileEndingAfter(offset); k < m_meta.files.size() && m_meta.files[k].offset < end; ++k) {
        const MetainfoFile &file = m_meta.files[k];
        const qint64 fileEnd = file.offset + file.length;
        if (fileEnd <= offset || file.offset >= end || file.length == 0)
            continue;
        const qint64 start = std::max(offset, file.offset);
        if (start > offset + out.size())
            out.append(QByteArray(start - offset - out.size(), '\0')); // padding between files
        auto it = m_files.find(file.path);
        if (it == m_files.end())
            co_return out;
        const qint64 stop = std::min(end, fileEnd);
        QFile &handle = *it->second;
        if (!handle.seek(start - file.offset))
            co_return out;
        const QByteArray part = handle.read(stop - start);
        out += part;
        if (part.size() != stop - start)
            co_return out;
    }
    if (out.size() < end - offset)
        out.append(QByteArray(end - offset - out.size(), '\0'));
    co_return out;
}

QCoro::Task<void> TorrentStorage::flush()
{
    for (auto &[path, handle] : m_files) {
        if (!handle->flush() || ::fdatasync(handle->handle()) != 0)
            throw StorageError(("flush of " + handle->fileName() + " failed").toStdString());
    }
    co_return;
}

QCoro::Task<void> TorrentStorage::setExactLength(QString path)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        co_return;
    const qint64 length = m_lengths.value(path);
    if (it->second->size() != length && !it->second->resize(length))
        throw StorageError(("cannot set the length of " + it->second->fileName()).toStdString());
}

qint64 TorrentStorage::sizeOnDisk(const QString &path) const
{
    auto it = m_files.find(path);
    return it == m_files.end() ? -1 : it->second->size();
}

QCoro::Task<void> TorrentStorage::close()
{
    for (auto &[path, handle] : m_files)
        handle->close();
    m_files.clear();
    co_return;
}

QCoro::Task<std::optional<QByteArray>> TorrentStorage::readResume(QString hexId)
{
    QFile file(resumePath(hexId));
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return file.readAll();
}

QCoro::Task<void> TorrentStorage::writeResume(QString hexId, QByteArray bytes)
{
    QString error;
    if (!saveFileSafely(resumePath(hexId), bytes, &error))
        logFailure("TorrentStorage.writeResume", error);
    co_return;
}

} // namespace kestro
