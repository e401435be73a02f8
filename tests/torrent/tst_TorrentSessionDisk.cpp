// The session's work on the disk against the event loop: a fast download and
// the start-up check of a resume file's claims leave the loop turning, the
// check shows as its own state with its progress, and a resume file is
// written about every second while pieces complete.

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <sys/stat.h>

#include "core/base/AsyncDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/torrent/ScriptedSeed.h"
#include "tests/torrent/SessionFixture.h"
#include "tests/torrent/StallProbe.h"
#include "torrent/DhtLookup.h"
#include "torrent/TorrentService.h"
#include "torrent/TorrentSession.h"
#include "torrent/TorrentStorage.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// The event loop may go this long without turning while disk work runs (the
// waits for a processor on a loaded machine left out).
constexpr double kLongestStallMs = 50;
// Without the kernel's workers a write, or a slice of a read, is a plain call
// on the loop, and on a busy disk one waits for the disk: still bounded, more
// loosely.
constexpr double kLongestPlainCallStallMs = 250;

QString stallText(const StallProbe &probe)
{
    return QStringLiteral("longest stall %1 ms, of it %2 ms blocked in calls (wall %3 ms) over %4 ticks")
        .arg(probe.longestMs(), 0, 'f', 1)
        .arg(probe.longestBlockedMs(), 0, 'f', 1)
        .arg(probe.longestWallMs(), 0, 'f', 1)
        .arg(probe.ticks());
}

// Runs the event loop until `done` or the time-out; unlike QTRY_VERIFY, which
// sleeps 10 ms between turns (a stall the probe would count), it never sleeps.
bool turnUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

QByteArray quickContent(qint64 size, quint32 seed = 11)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

// Pieces the resume file in `folder` claims.
int claimedPieces(const QString &folder, const TorrentMetainfo &meta)
{
    const QByteArray bits = readFile(folder + "/." + meta.infoHash.hex() + ".resume").left((meta.pieceCount() + 7) / 8);
    int n = 0;
    for (int i = 0; i < meta.pieceCount() && i / 8 < bits.size(); ++i)
        n += (uchar(bits[i / 8]) >> (7 - i % 8)) & 1;
    return n;
}

} // namespace

class TestTorrentSessionDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { DhtLookup::setBootstrapRouters({}); }
    void fastDownloadKeepsLoopTurning();
    void slowDiskHoldsRequestsBack();
    void recheckRunsBetweenEvents_data();
    void recheckRunsBetweenEvents();
    void removedWhileChecking();
    void resumeSavedEverySecond();
};

// A seed on the same loop serving as fast as loopback goes: writing pieces and
// the resume file never holds the loop up (the data is left to the system's
// writeback), and the file is whole at the end.
void TestTorrentSessionDisk::fastDownloadKeepsLoopTurning()
{
    const QByteArray content = quickContent(128 << 20);
    const TorrentMetainfo meta = memoryTorrent(content, 1 << 20);
    ScriptedSeed seed(meta, content);
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    TorrentSession::Timings t = quickTimings();
    t.tick = std::chrono::milliseconds(1000);
    session.setTimings(t);
    runVoid(session.start());
    StallProbe probe;
    session.onDhtPeers({seed.address()});
    QVERIFY(turnUntil([&] { return session.isDone() || session.failure(); }, 60000));
    const QString stalls = stallText(probe);
    const double blocked = probe.longestBlockedMs();
    QVERIFY(!session.failure());
    runVoid(session.stop());
    QCOMPARE(readFile(dir.filePath("payload.bin")), content);
    qInfo("%s", qPrintable(stalls));
    // Writing is work the loop does (and slow on a loaded machine); waiting for the disk is what must not happen.
    QVERIFY2(blocked <= (AsyncDisk::shared().usesRing() ? kLongestStallMs : kLongestPlainCallStallMs),
             qPrintable(stalls));
}

// A disk far slower than the network (the file is a pipe drained at a few
// MiB a second): the pieces waiting for it stay within a bound, since no more
// blocks are asked for while too much waits. (How long the loop stalls is
// printed, not judged: a pipe's writes are retried on the loop's thread when it
// drains, which a file's are not.)
void TestTorrentSessionDisk::slowDiskHoldsRequestsBack()
{
    if (!AsyncDisk::shared().usesRing())
        QSKIP("plain calls wait for the disk on the loop, and cannot write to a pipe at an offset");
    const QByteArray content = quickContent(96 << 20);
    const TorrentMetainfo meta = memoryTorrent(content, 1 << 20);
    ScriptedSeed seed(meta, content);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("payload.bin");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess drain; // 1 MiB each 100 ms into a file beside
    drain.start("python3",
                {"-c",
                 "import sys, time\n"
                 "src = open(sys.argv[1], 'rb', buffering=0); out = open(sys.argv[2], 'wb', buffering=0)\n"
                 "while True:\n"
                 "    got = src.read(1 << 20)\n"
                 "    if not got: break\n"
                 "    out.write(got); time.sleep(0.1)\n",
                 fifo, dir.filePath("drained")});
    QVERIFY(drain.waitForStarted());
    const auto stopDrain = qScopeGuard([&] {
        drain.kill();
        drain.waitForFinished();
    });
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    runVoid(session.start());
    StallProbe probe;
    qint64 mostWaiting = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { mostWaiting = std::max(mostWaiting, session.bytesWaitingForDisk()); });
    sampler.start(2);
    session.onDhtPeers({seed.address()});
    QVERIFY(
        turnUntil([&] { return QFileInfo(dir.filePath("drained")).size() >= (16 << 20) || session.failure(); }, 30000));
    QVERIFY2(!session.failure(), qPrintable(session.failure().value_or(QString())));
    sampler.stop();
    const QString stalls = stallText(probe);
    // The disk is behind by far: the bound was reached, and held.
    QVERIFY2(mostWaiting >= TorrentSession::kMaxBytesWriting / 2, qPrintable(QString::number(mostWaiting)));
    QVERIFY2(mostWaiting <= TorrentSession::kMaxBytesWriting + (8 << 20), qPrintable(QString::number(mostWaiting)));
    runVoid(session.stop(), 60000);
    qInfo("%s, most waiting for the disk %lld bytes", qPrintable(stalls), mostWaiting);
}

// A resume file claims every piece, and the file was touched since (or had a
// piece changed): the claims are hashed again in slices between events, the
// item shows "checking" with a progress that grows, and only the pieces that
// pass are kept.
void TestTorrentSessionDisk::recheckRunsBetweenEvents_data()
{
    QTest::addColumn<qint64>("pieceLength");
    QTest::addColumn<int>("changedPiece"); // -1: none, only the time changed
    QTest::newRow("touched, 1 MiB pieces") << qint64(1 << 20) << -1;
    // Larger than a slice can hash: the piece is hashed over several turns.
    QTest::newRow("touched, 16 MiB pieces") << qint64(16 << 20) << -1;
    QTest::newRow("one piece changed") << qint64(1 << 20) << 77;
}

void TestTorrentSessionDisk::recheckRunsBetweenEvents()
{
    QFETCH(qint64, pieceLength);
    QFETCH(int, changedPiece);
    const QByteArray content = quickContent(128 << 20);
    const auto [meta, info] = infoTorrent(content, pieceLength);
    QTemporaryDir dir;
    const QString torrentPath = dir.filePath("t.torrent");
    writeFile(torrentPath, "d4:info" + info + "e");
    const QString data = dir.filePath("payload.bin");
    {
        TorrentStorage storage(meta, dir.path());
        runVoid(storage.open({"payload.bin"}));
        runVoid(storage.write(0, content, {"payload.bin"}));
        runVoid(storage.setExactLength("payload.bin"));
        runTask(storage.writeResume(meta.infoHash.hex(), QByteArray((meta.pieceCount() + 7) / 8, char(0xff))));
        runVoid(storage.close());
    }
    QFile file(data);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (changedPiece >= 0) {
        QVERIFY(file.seek(changedPiece * pieceLength + 5));
        QVERIFY(file.write("changed") == 7);
    }
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();

    TorrentService service;
    TorrentSession::Timings t = quickTimings();
    t.tick = std::chrono::milliseconds(20);
    service.setSessionTimings(t);
    auto item = std::make_shared<TorrentItem>(runTask(TorrentService::itemFromTorrentFile(torrentPath, dir.path())));
    QList<double> checkingProgress;
    StallProbe probe;
    service.start(item, [&](const TorrentItemPtr &it) {
        if (it->status == TorrentStatus::checking)
            checkingProgress << it->progress;
    });
    const TorrentStatus end = changedPiece < 0 ? TorrentStatus::completed : TorrentStatus::downloading;
    QVERIFY(turnUntil([&] { return item->status == end; }, 60000));
    const double longest = probe.longestMs();
    const QString stalls = stallText(probe);
    QVERIFY2(probe.ticks() > 10, qPrintable(stalls));

    QVERIFY2(checkingProgress.size() >= 2, qPrintable(QString::number(checkingProgress.size())));
    QCOMPARE(checkingProgress.first(), 0.0);
    QVERIFY(std::is_sorted(checkingProgress.cbegin(), checkingProgress.cend()));
    QVERIFY(checkingProgress.last() > 0);
    const int pieces = int(meta.pieceCount());
    TorrentSession *session = service.session(meta.infoHash.hex());
    QVERIFY(session);
    const double expected = changedPiece < 0 ? 100.0 : 100.0 - 100.0 * double(pieceLength) / double(content.size());
    QVERIFY2(qAbs(item->progress - expected) < 0.01, qPrintable(QString::number(item->progress)));
    if (changedPiece >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(claimedPieces(dir.path(), meta), pieces - 1, 3000);
    runTask(service.remove(meta.infoHash.hex()));
    qInfo("%s", qPrintable(stalls));
    if (AsyncDisk::shared().usesRing()) {
        QVERIFY2(longest <= kLongestStallMs, qPrintable(stalls));
    } else {
        // Plain reads wait for the disk on the loop, a slice at a time.
        QVERIFY2(probe.longestWorkMs() <= kLongestStallMs && probe.longestBlockedMs() <= kLongestPlainCallStallMs,
                 qPrintable(stalls));
    }
}

// Removed in the middle of its check: the check stops, and the resume file
// keeps its claims for the next start to check.
void TestTorrentSessionDisk::removedWhileChecking()
{
    const QByteArray content = quickContent(128 << 20);
    const auto [meta, info] = infoTorrent(content, 1 << 20);
    QTemporaryDir dir;
    const QString torrentPath = dir.filePath("t.torrent");
    writeFile(torrentPath, "d4:info" + info + "e");
    const QByteArray all((meta.pieceCount() + 7) / 8, char(0xff));
    {
        TorrentStorage storage(meta, dir.path());
        runVoid(storage.open({"payload.bin"}));
        runVoid(storage.write(0, content, {"payload.bin"}));
        runTask(storage.writeResume(meta.infoHash.hex(), all));
    }
    QFile file(dir.filePath("payload.bin"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();

    TorrentService service;
    TorrentSession::Timings t = quickTimings();
    t.tick = std::chrono::milliseconds(10);
    service.setSessionTimings(t);
    auto item = std::make_shared<TorrentItem>(runTask(TorrentService::itemFromTorrentFile(torrentPath, dir.path())));
    std::optional<double> removedAt;
    service.start(item, [&](const TorrentItemPtr &it) {
        if (!removedAt && it->status == TorrentStatus::checking && it->progress > 0) {
            removedAt = it->progress;
            service.remove(meta.infoHash.hex());
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(removedAt.has_value(), 20000);
    QVERIFY2(*removedAt < 100, qPrintable(QString::number(*removedAt)));
    QTest::qWait(200); // a slice that was due finds the session gone
    QVERIFY(!service.isRunning(meta.infoHash.hex()));
    QCOMPARE(claimedPieces(dir.path(), meta), int(meta.pieceCount()));
}

// A seed that answers only the first pieces: they complete within a few
// milliseconds, the first is saved at once, and the others are in the resume
// file about a second later, not three.
void TestTorrentSessionDisk::resumeSavedEverySecond()
{
    const QByteArray content = quickContent(40 * 16384);
    const TorrentMetainfo meta = memoryTorrent(content, 16384);
    ScriptedSeed seed(meta, content);
    seed.answerPieces = 6;
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    runVoid(session.start());
    session.onDhtPeers({seed.address()});
    QTRY_VERIFY_WITH_TIMEOUT(claimedPieces(dir.path(), meta) > 0, 10000);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTRY_VERIFY_WITH_TIMEOUT(claimedPieces(dir.path(), meta) == 6, 5000);
    QVERIFY2(sinceFirst.elapsed() < 1500, qPrintable(QStringLiteral("%1 ms").arg(sinceFirst.elapsed())));
    runVoid(session.stop());
}

QTEST_GUILESS_MAIN(TestTorrentSessionDisk)
#include "tst_TorrentSessionDisk.moc"
