// Reads and writes handed to the kernel: the bytes land where asked, errors
// come back as the system's reason, and a write the kernel holds up does not
// hold up the event loop. The plain calls, used where the ring cannot be set
// up, give the same answers.

#include "core/base/AsyncDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <qcoro/qcorotask.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/torrent/StallProbe.h"

using namespace kestro;

class TestAsyncDisk : public QObject {
    Q_OBJECT

    // The disk of a row: the ring unless `plain`; skips when the ring cannot be had.
    static AsyncDisk *diskOf(bool plain)
    {
        AsyncDisk::forcePlain(plain);
        AsyncDisk *disk = &AsyncDisk::shared();
        AsyncDisk::forcePlain(false);
        return disk;
    }

    static QCoro::Task<void> writeInto(AsyncDisk *disk, int fd, QByteArray bytes, int *code, bool *done)
    {
        *code = co_await disk->write(fd, std::move(bytes), -1);
        *done = true;
    }

    // Pages of the file at `path` the system holds in its cache.
    static int cachedPages(const QByteArray &path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0)
            return -1;
        void *map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED)
            return -1;
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(size_t((st.st_size + page - 1) / page));
        const int code = ::mincore(map, size_t(st.st_size), resident.data());
        ::munmap(map, size_t(st.st_size));
        return code != 0 ? -1
                         : int(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    }

    // Writes `size` bytes to a new file at `path` and has the system drop it from its cache.
    static bool writeUncached(const QByteArray &path, qint64 size)
    {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray bytes(size, 'c');
        const bool ok = ::write(fd, bytes.constData(), size_t(size)) == size && ::fdatasync(fd) == 0
            && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
        return ok && cachedPages(path) == 0;
    }

private slots:
    void cleanup() { AsyncDisk::forcePlain(false); }

    void bothWays_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::newRow("ring") << false;
        QTest::newRow("plain calls") << true;
    }

    void writesAndReadsWhereAsked_data() { bothWays_data(); }
    void writesAndReadsWhereAsked()
    {
        QFETCH(bool, plain);
        AsyncDisk *disk = diskOf(plain);
        if (!plain && !disk->usesRing())
            QSKIP("no io_uring here");
        QVERIFY(disk->usesRing() != plain);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("f"));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(QCoro::waitFor(disk->write(fd, QByteArray(3 << 20, 'b'), 1 << 20)), 0);
        QCOMPARE(QCoro::waitFor(disk->write(fd, "head", 0)), 0);
        ::close(fd); // the file closed while nothing is under way
        const int again = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(again >= 0);
        const AsyncDisk::ReadResult head = QCoro::waitFor(disk->read(again, 0, 6));
        QCOMPARE(head.error, 0);
        QCOMPARE(head.bytes, QByteArray("head\0\0", 6)); // the hole reads as zeros
        // Past the end: as much as there is.
        const AsyncDisk::ReadResult tail = QCoro::waitFor(disk->read(again, (4 << 20) - 3, 100));
        QCOMPARE(tail.error, 0);
        QCOMPARE(tail.bytes, QByteArray(3, 'b'));
        QCOMPARE(QCoro::waitFor(disk->read(again, 5 << 20, 10)).bytes, QByteArray());
        ::close(again);
        QCOMPARE(disk->bytesInFlight(), 0);
    }

    // Plain calls are the loop's own: a long read goes a slice at a time with
    // turns of the loop between (a cold disk holds it for one slice), and the
    // caller closing its file meanwhile, its number taken by another, changes
    // nothing.
    void plainLongReadLetsTheLoopTurn()
    {
        AsyncDisk *disk = diskOf(true);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("f"));
        QByteArray bytes(8 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i % 251);
        QFile out(dir.filePath("f"));
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        int turns = 0;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (++turns == 1) {
                ::close(fd);
                fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
            }
        });
        ticker.start();
        const AsyncDisk::ReadResult read = QCoro::waitFor(disk->read(fd, 0, bytes.size()));
        ticker.stop();
        ::close(fd);
        QCOMPARE(read.error, 0);
        QVERIFY(read.bytes == bytes);
        QVERIFY2(turns >= 4, qPrintable(QString::number(turns)));
    }

    void failuresGiveTheReason_data() { bothWays_data(); }
    void failuresGiveTheReason()
    {
        QFETCH(bool, plain);
        AsyncDisk *disk = diskOf(plain);
        if (!plain && !disk->usesRing())
            QSKIP("no io_uring here");
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY(full >= 0);
        QCOMPARE(QCoro::waitFor(disk->write(full, QByteArray(65536, 'x'), 0)), ENOSPC);
        ::close(full);
        QTemporaryDir dir;
        const int readOnly = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(readOnly >= 0);
        QCOMPARE(QCoro::waitFor(disk->write(readOnly, "x", 0)), EBADF); // a folder opened for reading
        QCOMPARE(QCoro::waitFor(disk->read(readOnly, 0, 10)).error, EISDIR);
        ::close(readOnly);
        QCOMPARE(QCoro::waitFor(disk->read(-1, 0, 10)).error, EBADF);
    }

    // Writes to one file through several descriptors, all under way at once
    // (the ranges of a download, a torrent's pieces): each lands, and where
    // two cover the same bytes the later one given is what the file holds.
    void writesToOneFileLandInTheirOrder_data() { bothWays_data(); }
    void writesToOneFileLandInTheirOrder()
    {
        QFETCH(bool, plain);
        AsyncDisk *disk = diskOf(plain);
        if (!plain && !disk->usesRing())
            QSKIP("no io_uring here");
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("f"));
        const QByteArray otherPath = QFile::encodeName(dir.filePath("g"));
        constexpr int writers = 8;
        constexpr qint64 block = 1 << 20;
        std::vector<int> fds;
        for (int i = 0; i < writers; ++i)
            fds.push_back(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        const int other = ::open(otherPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(other >= 0 && std::all_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
        std::vector<QCoro::Task<int>> writes;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < writers; ++i) {
                // Every writer covers block 0, then a block of its own.
                writes.push_back(disk->write(fds[size_t(i)], QByteArray(block, char('a' + round * writers + i)), 0));
                writes.push_back(disk->write(fds[size_t(i)], QByteArray(block, char('A' + i)), (i + 1) * block));
            }
            writes.push_back(disk->write(other, QByteArray(block, char('0' + round)), round * block));
        }
        for (auto &w : writes)
            QCOMPARE(QCoro::waitFor(std::move(w)), 0);
        QCOMPARE(disk->bytesInFlight(), 0);
        const AsyncDisk::ReadResult all = QCoro::waitFor(disk->read(fds[0], 0, (writers + 1) * block));
        QCOMPARE(all.bytes.size(), (writers + 1) * block);
        QCOMPARE(all.bytes.first(block), QByteArray(block, char('a' + 3 * writers + writers - 1)));
        for (int i = 0; i < writers; ++i)
            QCOMPARE(all.bytes.sliced((i + 1) * block, block), QByteArray(block, char('A' + i)));
        const AsyncDisk::ReadResult others = QCoro::waitFor(disk->read(other, 0, 4 * block));
        for (int round = 0; round < 4; ++round)
            QCOMPARE(others.bytes.sliced(round * block, block), QByteArray(block, char('0' + round)));
        for (int fd : fds)
            ::close(fd);
        ::close(other);
    }

    // A file replaced in one step: the new bytes, nothing left beside; where
    // it cannot be made, the reason and still nothing beside.
    void savesReplaceTheFile_data() { bothWays_data(); }
    void savesReplaceTheFile()
    {
        QFETCH(bool, plain);
        AsyncDisk *disk = diskOf(plain);
        if (!plain && !disk->usesRing())
            QSKIP("no io_uring here");
        QTemporaryDir dir;
        const QString path = dir.filePath("state");
        QCOMPARE(QCoro::waitFor(disk->saveFile(path, "first, longer")), 0);
        QCOMPARE(QCoro::waitFor(disk->saveFile(path, "second")), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state"});
        QCOMPARE(QCoro::waitFor(disk->saveFile(dir.filePath("gone/state"), "x")), ENOENT);
        // A folder where the file goes: the part is written, the rename refused and the part removed.
        QVERIFY(QDir(dir.path()).mkpath("folder"));
        QCOMPARE(QCoro::waitFor(disk->saveFile(dir.filePath("folder"), "x")), EISDIR);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state"});
    }

    // Read-ahead advice is for the file it was given, even when the caller
    // closes that file at once and the number goes to another file.
    void adviceFollowsItsFile()
    {
        AsyncDisk *disk = diskOf(false);
        if (!disk->usesRing())
            QSKIP("no io_uring here; plain advice is taken before the call returns");
        QTemporaryDir dir;
        const QByteArray advised = QFile::encodeName(dir.filePath("advised"));
        const QByteArray other = QFile::encodeName(dir.filePath("other"));
        constexpr qint64 size = 4 << 20;
        if (!writeUncached(advised, size) || !writeUncached(other, size))
            QSKIP("this file system keeps its files cached");
        const int fd = ::open(advised.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        disk->adviseWillNeed(fd, 0, size);
        ::close(fd);
        const int reused = ::open(other.constData(), O_RDONLY | O_CLOEXEC);
        QCOMPARE(reused, fd);
        QTRY_VERIFY_WITH_TIMEOUT(cachedPages(advised) > 0, 5000);
        QTest::qWait(50); // advice that went astray would have shown by now
        QCOMPARE(cachedPages(other), 0);
        ::close(reused);
    }

    // A pipe whose reader starts draining only after a while: the write of
    // more than the pipe holds waits that long in the kernel. The loop turns
    // meanwhile, and the write completes whole once the reader drains.
    void heldWriteLeavesTheLoopFree()
    {
        AsyncDisk *disk = diskOf(false);
        if (!disk->usesRing())
            QSKIP("no io_uring here; plain calls wait for the disk on the loop");
        QTemporaryDir dir;
        const QString fifo = dir.filePath("slow");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Read-write: opening does not wait for the reader.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        constexpr int holdMs = 400;
        QProcess reader;
        reader.setStandardOutputFile(dir.filePath("drained"));
        reader.start("sh", {"-c", QString("sleep %1; exec cat \"$0\"").arg(holdMs / 1000.0), fifo});
        QVERIFY(reader.waitForStarted());
        const QByteArray bytes(4 << 20, 'p');
        test::StallProbe probe;
        bool done = false;
        int code = -1;
        writeInto(disk, fd, bytes, &code, &done);
        QVERIFY(!done); // not before the reader drains
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(code, 0);
        ::close(fd); // the reader sees the end
        QVERIFY(reader.waitForFinished(20000));
        QCOMPARE(QFileInfo(dir.filePath("drained")).size(), bytes.size());
        const QString stalls = QString("longest stall %1 ms, blocked %2 ms")
                                   .arg(probe.longestMs(), 0, 'f', 1)
                                   .arg(probe.longestBlockedMs(), 0, 'f', 1);
        qInfo("%s", qPrintable(stalls));
        QVERIFY2(probe.longestBlockedMs() < holdMs / 4, qPrintable(stalls));
    }
};

QTEST_GUILESS_MAIN(TestAsyncDisk)
#include "tst_AsyncDisk.moc"
