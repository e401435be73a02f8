#pragma once

// Between verified pieces and the disk: writes a piece's bytes across the
// selected files, keeps the files' exact lengths, and reads and writes the
// resume file. Operations run one after another in the order they were asked.

#include "core/base/AppError.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "torrent/Metainfo.h"

class QFile;

namespace kestro {

class StorageError : public Error {
public:
    using Error::Error;
};

class TorrentStorage {
public:
    TorrentStorage(TorrentMetainfo metainfo, QString folder);
    ~TorrentStorage();

    const TorrentMetainfo &metainfo() const { return m_meta; }
    const QString &folder() const { return m_folder; }
    QString filePath(const QString &path) const;
    QString resumePath(const QString &hexId) const;

    // Creates the folders and opens (creating, never truncating) each selected file.
    QCoro::Task<void> open(QSet<QString> selected);
    // Writes the bytes at `offset` of the torrent's byte stream into the
    // selected open files; bytes of other files are dropped. Throws StorageError.
    QCoro::Task<void> write(qint64 offset, QByteArray bytes, QSet<QString> selected);
    // The bytes the selected open files hold for [offset, offset + length);
    // shorter when a file is missing, short or not selected.
    QCoro::Task<QByteArray> read(qint64 offset, qint64 length);
    // Pushes written data to the disk, so that a resume file written after it never claims more than is there.
    QCoro::Task<void> flush();
    // Sets an open file to its exact length from the metainfo.
    QCoro::Task<void> setExactLength(QString path);
    // Size on disk of a selected open file, -1 when it is not open.
    qint64 sizeOnDisk(const QString &path) const;
    QCoro::Task<void> close();

    QCoro::Task<std::optional<QByteArray>> readResume(QString hexId);
    // Replaces the resume file atomically; failures are logged and ignored.
    QCoro::Task<void> writeResume(QString hexId, QByteArray bytes);

private:
    TorrentMetainfo m_meta;
    QString m_folder;
    std::map<QString, std::unique_ptr<QFile>> m_files;
    QHash<QString, qint64> m_lengths;  // of the open files
};

} // namespace kestro
