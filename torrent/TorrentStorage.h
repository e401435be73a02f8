#pragma once

// Between verified pieces and the disk: writes a piece's bytes across the
// selected files, keeps the files' exact lengths, and reads and writes the
// resume file. Writes and reads go to the kernel without waiting for the disk
// (core/base/AsyncDisk), so several writes of different pieces may be under
// way at once; a resume file is written only once the writes asked before have
// completed, after the saves asked before it, and files are closed only once
// the writes and reads asked before have completed.
// Files are opened when first needed and kept in a small pool, the least
// recently used closed first, so that a torrent of any number of files stays
// under any limit of open files; a file is created when its first bytes are
// written or it is set to its length.

#include "core/base/AppError.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <coroutine>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorotask.h>

#include "torrent/Metainfo.h"

class QFile;

namespace kestro {

class AsyncDisk;

class StorageError : public Error {
public:
    using Error::Error;
};

class TorrentStorage {
public:
    // Files kept open at once at most; fewer when the process runs out of descriptors.
    static constexpr int kMaxOpenFiles = 32;

    TorrentStorage(TorrentMetainfo metainfo, QString folder);
    ~TorrentStorage();

    const TorrentMetainfo &metainfo() const { return m_meta; }
    const QString &folder() const { return m_folder; }
    QString filePath(const QString &path) const;
    QString resumePath(const QString &hexId) const;
    // Held from open() to close(): one process at a time downloads a torrent into a folder.
    QString lockPath() const;
    // The first selected file that is not on disk at its place with its exact
    // length (deleted, moved, or its folder gone); none when all are.
    std::optional<QString> missingFile() const;

    // Takes the selection, takes the folder's lock for this torrent ("in use"
    // when another process holds it), and makes sure the output folder exists and has room
    // for what the selected files still lack ("not enough space" otherwise,
    // before any byte is written); opens nothing.
    QCoro::Task<void> open(QSet<QString> selected);
    // Free bytes of a folder's file system (negative: unknown); tests give it
    // a small disk.
    static void setFreeSpace(std::function<qint64(const QString &folder)> freeSpace);
    // Writes the bytes at `offset` of the torrent's byte stream into the
    // selected files; bytes of other files are dropped. Throws StorageError,
    // also when the storage is destroyed before the write completed.
    QCoro::Task<void> write(qint64 offset, QByteArray bytes, QSet<QString> selected);
    // Bytes of writes asked for that have not completed yet.
    qint64 bytesWriting() const { return m_bytesWriting; }
    // The bytes the selected files hold for [offset, offset + length);
    // shorter when a file is missing, short or not selected.
    QByteArray read(qint64 offset, qint64 length);
    // The same, read without holding the event loop while the disk answers.
    // Throws StorageError when the storage is destroyed meanwhile.
    QCoro::Task<QByteArray> readAsync(qint64 offset, qint64 length);
    // Asks the system to start reading [offset, offset + length) of the
    // selected files into its cache, without waiting, so that a later read()
    // finds the bytes there.
    void prefetch(qint64 offset, qint64 length);
    // Sets a selected file to its exact length from the metainfo, creating it when missing.
    QCoro::Task<void> setExactLength(QString path);
    // Size on disk of a selected file, -1 when it is missing or not selected:
    // as open() found it, unless written since.
    qint64 sizeOnDisk(const QString &path) const;
    // Whether the file may have been changed by someone else since the resume
    // file last read was written: its size or modification time differs from
    // the ones kept there, or the resume file kept none for a file it relies on.
    // False for resume files of the older form, which keep no times.
    bool changedSinceResume(const QString &path) const;
    // Closes the files once the writes and reads under way have completed.
    QCoro::Task<void> close();
    int openFileCount() const { return int(m_open.size()); }

    // The bitfield of the resume file; the file times kept behind it are
    // taken for changedSinceResume.
    QCoro::Task<std::optional<QByteArray>> readResume(QString hexId);
    // Replaces the resume file atomically with the bitfield and the present
    // size and time of every selected file on disk. A failure is logged, and
    // its reason as the user reads it is the result (empty on success).
    // The data written is not pushed to the disk first (that would stop the
    // event loop for as long as the disk takes): a killed process leaves it in
    // the system's cache, and after a lost power the changed file times send
    // the pieces claimed to a new check. The resume file itself is not flushed
    // either: its flush waited on the disk's journal for up to half a second
    // while a fast download filled the cache; a resume file that did not
    // survive a lost power sends the pieces to a new check too.
    QCoro::Task<QString> writeResume(QString hexId, QByteArray bitfield);

private:
    struct Stamp {
        qint64 size = -1; // -1: none
        qint64 mtimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct OpenFile {
        std::unique_ptr<QFile> file;
        std::list<qsizetype>::iterator use; // its place in m_lru
    };
    // The open file of a selected file, opened (and with `create` created) when needed.
    QFile *handle(qsizetype index, bool create);
    // Makes the folder of a file's full path, once. Throws StorageError.
    void makeFolderOf(const QString &full);
    // Takes a descriptor opened for the file into the pool; false (the
    // descriptor still the caller's) when the file is open already or QFile refused it.
    bool adopt(qsizetype index, int fd);
    // The part of each file that [offset, end) of the torrent covers, in order; an empty
    // file that starts inside the span is listed too, with start == stop.
    struct Span {
        qsizetype index;
        qint64 start; // offsets in the torrent
        qint64 stop;
    };
    std::vector<Span> spans(qint64 offset, qint64 end) const;
    void closeLeastRecent();
    void releaseLock();
    Stamp stampOnDisk(qsizetype index) const;
    // The stamp open() or the last resume save found, looked at again for a
    // file written since.
    Stamp knownStamp(qsizetype index) const;
    // Suspends a task until the next write, read or resume save completes; it then
    // looks again at what it waits for, and at whether the storage is still there.
    struct Wait {
        std::deque<std::coroutine_handle<>> &queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { queue.push_back(h); }
        void await_resume() const noexcept { }
    };
    // Resumes the tasks waiting, in the order they came: a resume save asked
    // earlier goes before one asked later.
    void wakeWaiters();
    // Waits until every write asked for before `end` (a write number) has
    // completed; false when the storage was destroyed meanwhile.
    QCoro::Task<bool> writesDone(quint64 end);
    qsizetype indexOf(const QString &path) const;

    TorrentMetainfo m_meta;
    QString m_folder;
    QHash<QString, qsizetype> m_index; // metainfo path -> file index
    std::vector<bool> m_selected;      // by file index
    std::unordered_map<qsizetype, OpenFile> m_open;
    std::list<qsizetype> m_lru; // most recently used first
    QSet<QString> m_madeFolders;
    // From the resume file last read; empty for one of the older form.
    std::optional<std::vector<Stamp>> m_resumeStamps;
    // What the disk showed at the last resume write; only files changed since are looked at again.
    std::vector<Stamp> m_stamps;
    bool m_stamped = false;
    QSet<qsizetype> m_touched;
    AsyncDisk *m_disk;
    // Tasks resumed after the storage is gone find it expired.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    std::set<quint64> m_writing; // numbers of the writes not completed
    quint64 m_nextWrite = 0;
    qint64 m_bytesWriting = 0;
    bool m_savingResume = false;
    int m_reading = 0;     // readAsync() calls under way
    int m_resumeSaves = 0; // writeResume() calls under way
    std::deque<std::coroutine_handle<>> m_waiters;
    int m_lockFd = -1; // the lock file, held from open() to close()
};

} // namespace kestro
