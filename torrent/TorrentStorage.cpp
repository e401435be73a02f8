#include "torrent/TorrentStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QCoreApplication>
#include <QTimer>

#include "core/base/AsyncDisk.h"
#include "core/base/Log.h"
#include "core/texts/Localisation.h"

namespace kestro {

namespace {

qint64 diskFreeSpace(const QString &folder)
{
    const QStorageInfo disk(folder);
    return disk.isValid() && disk.isReady() ? disk.bytesAvailable() : -1;
}

std::function<qint64(const QString &)> &freeSpaceOf()
{
    static std::function<qint64(const QString &)> f = diskFreeSpace;
    return f;
}

// Behind the bitfield of the resume file: this, then for each selected file
// on disk its index (4 bytes), size and modification time in nanoseconds (8 each).
constexpr QByteArrayView stampMagic = "\nKSTAMPS";
constexpr qsizetype stampEntry = 4 + 8 + 8;

// The system's English words for an errno, for the log. strerror() would
// translate them through the C library's message catalogues, which it loads
// on first use and keeps until the process ends.
QString systemWords(int code)
{
    const char *words = strerrordesc_np(code);
    return words ? QString::fromLatin1(words) : QStringLiteral("error %1").arg(code);
}

// What the user reads when the disk refuses a file or folder, by the system's
// reason (`code`, an errno); the system's own English words go to the log.
StorageError diskRefusal(int code, const QString &path, bool folder, const QString &qtText = {})
{
    const QString systemText = code != 0 || qtText.isEmpty() ? systemWords(code) : qtText;
    logFailure(QStringLiteral("TorrentStorage"), path + QStringLiteral(": ") + systemText);
    auto withPath = [&](const char *key) { return fillPlaceholder(kestro::uiText(key), u"{path}", path); };
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return StorageError(kestro::uiText("errNotEnoughSpace"));
    case EACCES:
    case EPERM:
        return StorageError(withPath("torrentNoPermissionFmt"));
    case EROFS:
        return StorageError(withPath("torrentDiskReadOnlyFmt"));
    case ENAMETOOLONG:
        return StorageError(withPath("torrentNameTooLongFmt"));
    case ENOENT:
    case ENOTDIR:
        return StorageError(withPath("torrentPathGoneFmt"));
    default:
        return StorageError(withPath(folder ? "torrentFolderNotMadeFmt" : "torrentFileNotWrittenFmt"));
    }
}

// Opens and locks the lock file (flock: the kernel lets go when the process
// ends, however it ends) and writes our process id and name into it. The
// descriptor, or -EWOULDBLOCK with `owner` read from the file when another
// holds it, or -errno.
int takeLock(const QString &path, QString *owner)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return -errno;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            if (code == EWOULDBLOCK) {
                char text[256] = {};
                const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
                const QStringList lines = QString::fromUtf8(text, got > 0 ? got : 0).split(QLatin1Char('\n'));
                *owner = lines.value(1, QStringLiteral("?")) + QStringLiteral(", pid ") + lines.value(0);
            }
            ::close(fd);
            return -code;
        }
        // The holder before us may have removed the file between our open and our lock.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 || held.st_ino != named.st_ino
            || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QCoreApplication::applicationName().toUtf8() + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size()) {
            // The lock holds without its words; the second owner is refused all the same.
        }
        return fd;
    }
    return -EAGAIN;
}

// The locks this process holds, by path. A storage of the same torrent made
// while the one before still closes (a quick pause and resume, a session
// started again) shares the lock instead of taking itself for another program.
struct HeldLock {
    int fd = -1;
    int users = 0;
};

QHash<QString, HeldLock> &heldLocks()
{
    static QHash<QString, HeldLock> held;
    return held;
}

StorageError storageGone()
{
    return StorageError(QStringLiteral("the torrent's files were closed"));
}

} // namespace

TorrentStorage::TorrentStorage(TorrentMetainfo metainfo, QString folder)
    : m_meta(std::move(metainfo)), m_folder(std::move(folder)), m_disk(&AsyncDisk::shared())
{
    m_selected.assign(size_t(m_meta.files.size()), false);
    for (qsizetype i = 0; i < m_meta.files.size(); ++i)
        m_index.insert(m_meta.files[i].path, i);
}

void TorrentStorage::releaseLock()
{
    if (m_lockFd < 0)
        return;
    const int fd = std::exchange(m_lockFd, -1);
    auto &held = heldLocks();
    if (const auto it = held.find(lockPath()); it != held.end() && it->fd == fd && --it->users > 0)
        return;
    held.remove(lockPath());
    // Removed while still held, so that nobody takes a file that is going away.
    ::unlink(QFile::encodeName(lockPath()).constData());
    ::close(fd);
}

TorrentStorage::~TorrentStorage()
{
    releaseLock();
    m_alive.reset();
    // Resumed from the event loop, once whatever destroys the storage is done
    // with it: they find it gone and end.
    if (!m_waiters.empty() && QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [waiters = std::move(m_waiters)] {
            for (const auto handle : waiters)
                handle.resume();
        });
}

void TorrentStorage::wakeWaiters()
{
    // Taken out first: a resumed task may wait again, or destroy the storage.
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto handle : waiters)
        handle.resume();
}

QString TorrentStorage::filePath(const QString &path) const
{
    return QDir(m_folder).filePath(path);
}

QString TorrentStorage::resumePath(const QString &hexId) const
{
    return QDir(m_folder).filePath("." + hexId + ".resume");
}

QString TorrentStorage::lockPath() const
{
    return QDir(m_folder).filePath("." + m_meta.infoHash.hex() + ".lock");
}

std::optional<QString> TorrentStorage::missingFile() const
{
    for (qsizetype i = 0; i < m_meta.files.size(); ++i) {
        if (!m_selected[size_t(i)])
            continue;
        const Stamp stamp = stampOnDisk(i);
        if (stamp.size != m_meta.files[i].length)
            return filePath(m_meta.files[i].path);
    }
    return std::nullopt;
}

qsizetype TorrentStorage::indexOf(const QString &path) const
{
    return m_index.value(path, -1);
}

QCoro::Task<void> TorrentStorage::open(QSet<QString> selected)
{
    for (qsizetype i = 0; i < m_meta.files.size(); ++i)
        if (selected.contains(m_meta.files[i].path))
            m_selected[size_t(i)] = true;
    // A folder that cannot be made fails the start, not the first write.
    errno = 0;
    if (!QDir().mkpath(m_folder) || ::access(QFile::encodeName(m_folder).constData(), W_OK) != 0)
        throw diskRefusal(errno, m_folder, true);
    // Two processes on one folder would fetch everything twice and trip over
    // each other's resume files: the second one refuses, naming the first.
    if (m_lockFd < 0) {
        if (const auto it = heldLocks().find(lockPath()); it != heldLocks().end()) {
            ++it->users;
            m_lockFd = it->fd;
        }
    }
    if (m_lockFd < 0) {
        QString owner;
        m_lockFd = takeLock(lockPath(), &owner);
        if (m_lockFd >= 0)
            heldLocks().insert(lockPath(), HeldLock{m_lockFd, 1});
        if (m_lockFd == -EWOULDBLOCK) {
            m_lockFd = -1;
            logFailure(QStringLiteral("TorrentStorage"), lockPath() + QStringLiteral(" is held by ") + owner);
            throw StorageError(fillPlaceholder(fillPlaceholder(kestro::uiText("torrentInUseFmt"), u"{path}", m_folder),
                                               u"{reason}", owner));
        }
        if (m_lockFd < 0) {
            const int code = -m_lockFd;
            m_lockFd = -1;
            throw diskRefusal(code, m_folder, true);
        }
    }
    // What the disk holds now is stamped once, here: the claims looked at
    // next and the first resume file take it from these, so that a torrent
    // of thousands of files is not looked at file by file again in one turn
    // of the loop. A torrent that cannot fit is found out now, not by filling the disk.
    m_stamps.assign(size_t(m_meta.files.size()), {});
    qint64 lacking = 0;
    for (qsizetype i = 0; i < m_meta.files.size(); ++i) {
        if (!m_selected[size_t(i)])
            continue;
        m_stamps[size_t(i)] = stampOnDisk(i);
        lacking += std::max<qint64>(0, m_meta.files[i].length - std::max<qint64>(0, m_stamps[size_t(i)].size));
    }
    m_stamped = true;
    m_touched.clear();
    const qint64 free = freeSpaceOf()(m_folder);
    if (lacking > 0 && free >= 0 && free < lacking)
        throw StorageError(kestro::uiText("errNotEnoughSpace"));
    co_return;
}

void TorrentStorage::setFreeSpace(std::function<qint64(const QString &folder)> freeSpace)
{
    freeSpaceOf() = freeSpace ? std::move(freeSpace) : std::function<qint64(const QString &)>(diskFreeSpace);
}

void TorrentStorage::closeLeastRecent()
{
    const qsizetype index = m_lru.back();
    m_lru.pop_back();
    auto it = m_open.find(index);
    it->second.file->close();
    m_open.erase(it);
}

QFile *TorrentStorage::handle(qsizetype index, bool create)
{
    if (auto it = m_open.find(index); it != m_open.end()) {
        m_lru.splice(m_lru.begin(), m_lru, it->second.use);
        return it->second.file.get();
    }
    const QString full = filePath(m_meta.files[index].path);
    if (!create && !QFileInfo::exists(full))
        return nullptr;
    makeFolderOf(full);
    while (m_open.size() >= size_t(kMaxOpenFiles))
        closeLeastRecent();
    auto file = std::make_unique<QFile>(full);
    // Unbuffered, so that a failed write shows at once, not at some later flush.
    while (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        // Out of descriptors (sockets count too): give up one of ours and try again.
        const int code = errno;
        const bool outOfDescriptors = code == EMFILE || code == ENFILE;
        if (!outOfDescriptors || m_open.empty())
            throw diskRefusal(code, full, false, file->errorString());
        closeLeastRecent();
    }
    m_lru.push_front(index);
    QFile *out = file.get();
    m_open.emplace(index, OpenFile{std::move(file), m_lru.begin()});
    return out;
}

void TorrentStorage::makeFolderOf(const QString &full)
{
    const QString parent = QFileInfo(full).absolutePath();
    if (!m_madeFolders.contains(parent)) {
        errno = 0;
        if (!QDir().mkpath(parent))
            throw diskRefusal(errno, parent, true);
        m_madeFolders.insert(parent);
    }
}

bool TorrentStorage::adopt(qsizetype index, int fd)
{
    if (m_open.find(index) != m_open.end())
        return false; // another write opened it meanwhile
    while (m_open.size() >= size_t(kMaxOpenFiles))
        closeLeastRecent();
    auto file = std::make_unique<QFile>(filePath(m_meta.files[index].path));
    if (!file->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return false;
    m_lru.push_front(index);
    m_open.emplace(index, OpenFile{std::move(file), m_lru.begin()});
    return true;
}

std::vector<TorrentStorage::Span> TorrentStorage::spans(qint64 offset, qint64 end) const
{
    std::vector<Span> out;
    for (qsizetype k = m_meta.firstFileEndingAfter(offset); k < m_meta.files.size() && m_meta.files[k].offset < end;
         ++k) {
        const MetainfoFile &file = m_meta.files[k];
        const qint64 fileEnd = file.offset + file.length;
        if (fileEnd <= offset || file.offset >= end)
            continue;
        out.push_back({k, std::max(offset, file.offset), std::min(end, fileEnd)});
    }
    return out;
}

QCoro::Task<void> TorrentStorage::write(qint64 offset, QByteArray bytes, QSet<QString> selected)
{
    const std::weak_ptr<char> alive = m_alive;
    const quint64 number = m_nextWrite++;
    const qint64 size = bytes.size();
    m_writing.insert(number);
    m_bytesWriting += size;
    const qint64 end = offset + size;
    try {
        for (const auto &[k, start, stop] : spans(offset, end)) {
            const MetainfoFile &file = m_meta.files[k];
            if (!m_selected[size_t(k)] || !selected.contains(file.path))
                continue;
            if (file.length >= m_meta.pieceLength && m_open.find(k) == m_open.end()) {
                // Opened (and created) by the kernel's workers: creating a
                // file waits for the file system's journal, which a busy disk
                // kept for a third of a second. Files smaller than a piece,
                // often thousands, are opened here: a round trip through the
                // workers for each cost more than the rare wait.
                const QString full = filePath(file.path);
                makeFolderOf(full);
                const int fd = co_await m_disk->openFile(QFile::encodeName(full), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                if (alive.expired()) {
                    if (fd >= 0)
                        ::close(fd);
                    throw storageGone();
                }
                if (fd >= 0 && !adopt(k, fd))
                    ::close(fd);
                // Refused (out of descriptors, say): handle() tries again and tells why.
            }
            QFile &handle = *this->handle(k, true);
            const QString name = handle.fileName();
            // A part of the piece without a copy: `bytes` outlives the write.
            const QByteArray part = start == offset && stop == end
                ? bytes
                : QByteArray::fromRawData(bytes.constData() + (start - offset), stop - start);
            m_touched.insert(k);
            const int code = co_await m_disk->write(handle.handle(), part, start - file.offset);
            if (alive.expired())
                throw storageGone();
            // The file time changed when the write completed: the next resume file stamps it again.
            m_touched.insert(k);
            if (code != 0)
                throw diskRefusal(code, name, false);
        }
    } catch (...) {
        if (!alive.expired()) {
            m_writing.erase(number);
            m_bytesWriting -= size;
            wakeWaiters();
        }
        throw;
    }
    m_writing.erase(number);
    m_bytesWriting -= size;
    wakeWaiters();
}

QCoro::Task<bool> TorrentStorage::writesDone(quint64 end)
{
    const std::weak_ptr<char> alive = m_alive;
    while (!m_writing.empty() && *m_writing.begin() < end) {
        co_await Wait{m_waiters};
        if (alive.expired())
            co_return false;
    }
    co_return true;
}

QByteArray TorrentStorage::read(qint64 offset, qint64 length)
{
    QByteArray out;
    const qint64 end = std::min(offset + length, m_meta.totalLength);
    for (const auto &[k, start, stop] : spans(offset, end)) {
        const MetainfoFile &file = m_meta.files[k];
        if (start == stop)
            continue;
        if (start > offset + out.size())
            out.append(QByteArray(start - offset - out.size(), '\0')); // padding between files
        QFile *handle = m_selected[size_t(k)] ? this->handle(k, false) : nullptr;
        if (!handle)
            return out;
        if (!handle->seek(start - file.offset))
            return out;
        const QByteArray part = handle->read(stop - start);
        out += part;
        if (part.size() != stop - start)
            return out;
    }
    if (out.size() < end - offset)
        out.append(QByteArray(end - offset - out.size(), '\0'));
    return out;
}

QCoro::Task<QByteArray> TorrentStorage::readAsync(qint64 offset, qint64 length)
{
    const std::weak_ptr<char> alive = m_alive;
    ++m_reading;
    const auto finished = qScopeGuard([this, alive] {
        if (alive.expired())
            return;
        --m_reading;
        wakeWaiters();
    });
    QByteArray out;
    const qint64 end = std::min(offset + length, m_meta.totalLength);
    for (const auto &[k, start, stop] : spans(offset, end)) {
        const MetainfoFile &file = m_meta.files[k];
        if (start == stop)
            continue;
        if (start > offset + out.size())
            out.append(QByteArray(start - offset - out.size(), '\0')); // padding between files
        QFile *handle = m_selected[size_t(k)] ? this->handle(k, false) : nullptr;
        if (!handle)
            co_return out;
        const AsyncDisk::ReadResult part = co_await m_disk->read(handle->handle(), start - file.offset, stop - start);
        if (alive.expired())
            throw storageGone();
        out += part.bytes;
        if (part.error != 0 || part.bytes.size() != stop - start)
            co_return out;
    }
    if (out.size() < end - offset)
        out.append(QByteArray(end - offset - out.size(), '\0'));
    co_return out;
}

void TorrentStorage::prefetch(qint64 offset, qint64 length)
{
    const qint64 end = std::min(offset + length, m_meta.totalLength);
    for (const auto &[k, start, stop] : spans(offset, end)) {
        const MetainfoFile &file = m_meta.files[k];
        if (!m_selected[size_t(k)] || start == stop)
            continue;
        QFile *handle = this->handle(k, false);
        if (!handle)
            continue;
        m_disk->adviseWillNeed(handle->handle(), start - file.offset, stop - start);
    }
}

QCoro::Task<void> TorrentStorage::setExactLength(QString path)
{
    const qsizetype index = indexOf(path);
    if (index < 0 || !m_selected[size_t(index)])
        co_return;
    const qint64 length = m_meta.files[index].length;
    QFile &file = *handle(index, true);
    if (file.size() != length) {
        errno = 0;
        if (!file.resize(length)) {
            const int code = errno;
            throw diskRefusal(code, file.fileName(), false, file.errorString());
        }
    }
    m_touched.insert(index);
}

qint64 TorrentStorage::sizeOnDisk(const QString &path) const
{
    const qsizetype index = indexOf(path);
    if (index < 0 || !m_selected[size_t(index)])
        return -1;
    return knownStamp(index).size;
}

TorrentStorage::Stamp TorrentStorage::knownStamp(qsizetype index) const
{
    return m_stamped && !m_touched.contains(index) ? m_stamps[size_t(index)] : stampOnDisk(index);
}

TorrentStorage::Stamp TorrentStorage::stampOnDisk(qsizetype index) const
{
    struct stat st { };
    const QByteArray name = QFile::encodeName(filePath(m_meta.files[index].path));
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool TorrentStorage::changedSinceResume(const QString &path) const
{
    if (!m_resumeStamps)
        return false;
    const qsizetype index = indexOf(path);
    if (index < 0)
        return true;
    const Stamp kept = (*m_resumeStamps)[size_t(index)];
    return kept.size < 0 || !(kept == knownStamp(index));
}

QCoro::Task<void> TorrentStorage::close()
{
    const std::weak_ptr<char> alive = m_alive;
    if (!co_await writesDone(m_nextWrite))
        co_return;
    // A read under way would open its next file again; a resume save under
    // way is what the next start reads.
    while (m_reading > 0 || m_resumeSaves > 0) {
        co_await Wait{m_waiters};
        if (alive.expired())
            co_return;
    }
    for (auto &[index, open] : m_open)
        open.file->close();
    m_open.clear();
    m_lru.clear();
    releaseLock();
    co_return;
}

QCoro::Task<std::optional<QByteArray>> TorrentStorage::readResume(QString hexId)
{
    m_resumeStamps.reset();
    QFile file(resumePath(hexId));
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QByteArray bytes = file.readAll();
    const qsizetype bits = (m_meta.pieceCount() + 7) / 8;
    const QByteArrayView rest = QByteArrayView(bytes).sliced(std::min(bits, bytes.size()));
    if (!rest.startsWith(stampMagic) || (rest.size() - stampMagic.size()) % stampEntry != 0)
        co_return bytes; // the older form: the bitfield alone
    std::vector<Stamp> stamps(size_t(m_meta.files.size()));
    for (qsizetype at = stampMagic.size(); at < rest.size(); at += stampEntry) {
        const quint32 index = qFromBigEndian<quint32>(rest.data() + at);
        if (index >= stamps.size())
            co_return bytes;
        stamps[index] = {qFromBigEndian<qint64>(rest.data() + at + 4), qFromBigEndian<qint64>(rest.data() + at + 12)};
    }
    m_resumeStamps = std::move(stamps);
    co_return bytes.left(bits);
}

QCoro::Task<QString> TorrentStorage::writeResume(QString hexId, QByteArray bitfield)
{
    const std::weak_ptr<char> alive = m_alive;
    // close() waits for this save: the next start reads what it writes.
    ++m_resumeSaves;
    const auto counted = qScopeGuard([this, alive] {
        if (!alive.expired() && --m_resumeSaves == 0)
            wakeWaiters();
    });
    // The file times stamped must be those the claimed pieces' writes left.
    if (!co_await writesDone(m_nextWrite))
        co_return QString();
    // One save at a time: they share the file written beside the resume file.
    while (m_savingResume) {
        co_await Wait{m_waiters};
        if (alive.expired())
            co_return QString();
    }
    if (!m_stamped) {
        m_stamps.assign(size_t(m_meta.files.size()), {});
        for (qsizetype i = 0; i < m_meta.files.size(); ++i)
            if (m_selected[size_t(i)])
                m_stamps[size_t(i)] = stampOnDisk(i);
        m_stamped = true;
    } else {
        // The others are as open() or an earlier save found them.
        for (const qsizetype i : std::as_const(m_touched))
            m_stamps[size_t(i)] = stampOnDisk(i);
    }
    m_touched.clear();
    QByteArray bytes = bitfield;
    bytes += stampMagic;
    for (qsizetype i = 0; i < m_meta.files.size(); ++i) {
        const Stamp &stamp = m_stamps[size_t(i)];
        if (!m_selected[size_t(i)] || stamp.size < 0)
            continue;
        char entry[stampEntry];
        qToBigEndian<quint32>(quint32(i), entry);
        qToBigEndian<qint64>(stamp.size, entry + 4);
        qToBigEndian<qint64>(stamp.mtimeNs, entry + 12);
        bytes.append(entry, stampEntry);
    }
    const QString path = resumePath(hexId);
    m_savingResume = true;
    const int code = co_await m_disk->saveFile(path, bytes);
    if (alive.expired())
        co_return QString();
    m_savingResume = false;
    QString failure;
    if (code != 0) {
        logFailure("TorrentStorage.writeResume", path + QStringLiteral(": ") + systemWords(code));
        // The folder is what the save needs: gone or closed to us, say so of it.
        failure = diskRefusal(code, m_folder, true).userMessage();
    }
    wakeWaiters();
    co_return failure;
}

} // namespace kestro
