// What a torrent finds when it starts and what a pause holds: files already
// in the folder are checked, not fetched again; a pause stops a metadata
// fetch, a start-up check and what peers send; a folder or file that goes
// away, or a folder closed to us, ends the download with its reason; two
// owners of one torrent's folder, or two items of one torrent, are told apart.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <unistd.h>

#include "core/base/AppError.h"
#include "core/base/AsyncDisk.h"
#include "core/texts/Localisation.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LoopDiskCalls.h"
#include "tests/support/TestFiles.h"
#include "tests/torrent/ScriptedSeed.h"
#include "tests/torrent/SessionFixture.h"
#include "torrent/DhtLookup.h"
#include "torrent/InfoCopy.h"
#include "torrent/TorrentService.h"
#include "torrent/TorrentSession.h"

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr qint64 kPiece = 65536;
constexpr int kBlocksPerPiece = int(kPiece / 16384);

QByteArray quickContent(qint64 size, quint32 seed = 5)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

// A service whose torrents find their metainfo in a kept info copy.
struct CopiedTorrent {
    QTemporaryDir dir;
    QByteArray content;
    TorrentMetainfo meta;
    QByteArray info;
    TorrentService service;

    CopiedTorrent(qint64 size, qint64 pieceLength) : content(quickContent(size))
    {
        std::tie(meta, info) = infoTorrent(content, pieceLength);
        service.setSessionTimings(quickTimings());
        service.setInfoFolder(dir.filePath("info"));
        runTask(InfoCopy::save(dir.filePath("info"), meta.infoHash.hex(), info));
    }
    QString out() const { return dir.filePath("out"); }
    QString file() const { return dir.filePath("out/payload.bin"); }
    TorrentItemPtr item() const
    {
        return std::make_shared<TorrentItem>(TorrentService::itemFromMetainfo(meta, out(), std::nullopt));
    }
};

} // namespace

class TestTorrentStarts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { DhtLookup::setBootstrapRouters({}); }
    void filesOnDiskAreCheckedNotFetched_data();
    void filesOnDiskAreCheckedNotFetched();
    void pauseHoldsTheStartUpCheck();
    void pauseHoldsTheMetadataFetch();
    void pauseStopsThePeersAndShowsWhatIsVerified();
    void lostFolderNamesItsReason_data();
    void lostFolderNamesItsReason();
    void secondOwnerOfAFolderRefused();
    void sameTorrentListedTwice();
    void torrentFileCopiedOffTheLoop();
};

// Without a resume file, what the folder holds is hashed first: only the
// pieces that fail are asked for, and a complete file is not written at all.
void TestTorrentStarts::filesOnDiskAreCheckedNotFetched_data()
{
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<int>("missing"); // pieces to fetch
    QTest::newRow("nothing there") << "none" << 16;
    QTest::newRow("every byte there") << "complete" << 0;
    QTest::newRow("first half there") << "half" << 8;
    QTest::newRow("one piece changed") << "changed" << 1;
}

void TestTorrentStarts::filesOnDiskAreCheckedNotFetched()
{
    QFETCH(QString, onDisk);
    QFETCH(int, missing);
    const QByteArray content = quickContent(16 * kPiece);
    const TorrentMetainfo meta = memoryTorrent(content, kPiece);
    ScriptedSeed seed(meta, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("payload.bin");
    QByteArray before = content;
    if (onDisk == "half")
        before = content.left(8 * kPiece);
    if (onDisk == "changed")
        before[5 * kPiece + 100] = char(~before[5 * kPiece + 100]);
    if (onDisk != "none")
        writeFile(path, before);
    const QDateTime written = QFileInfo(path).lastModified();

    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    bool checked = false;
    session.onUpdate = [&](TorrentSession *s) { checked = checked || s->checkProgress().has_value(); };
    runVoid(session.start());
    if (!session.isDone())
        session.onDhtPeers({seed.address()});
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone() || session.failure(), 20000);
    QVERIFY(!session.failure());
    QCOMPARE(readFile(path), content);
    QCOMPARE(checked, onDisk != "none");
    // End-game may ask a last block twice; nothing beyond the missing pieces.
    QVERIFY2(seed.requests >= missing * kBlocksPerPiece && seed.requests <= missing * kBlocksPerPiece + 8,
             qPrintable(QString::number(seed.requests)));
    if (missing == 0) {
        QCOMPARE(seed.accepted, 0);
        QCOMPARE(QFileInfo(path).lastModified(), written);
    }
}

// A pause while the files are checked at start holds the check; resuming
// goes on from where it stood.
void TestTorrentStarts::pauseHoldsTheStartUpCheck()
{
    CopiedTorrent t(48 << 20, 256 << 10);
    QDir().mkpath(t.out());
    writeFile(t.file(), t.content);
    const TorrentItemPtr item = t.item();
    t.service.start(item, {});
    TorrentSession *session = t.service.session(item->id);
    QVERIFY(session && session->checkProgress());
    t.service.pause(item->id);
    QCOMPARE(item->status, TorrentStatus::paused);
    // The read under way still ends; then nothing more is read.
    double at = session->checkProgress().value_or(-1);
    const auto settled = [&] {
        const double before = at;
        QTest::qWait(200);
        at = session->checkProgress().value_or(-1);
        return at == before;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000);
    QTest::qWait(500);
    QVERIFY(session->checkProgress());
    QCOMPARE(*session->checkProgress(), at);
    QVERIFY(at < 100);
    QCOMPARE(item->status, TorrentStatus::paused);
    t.service.start(item, {}); // the row's resume
    QTRY_COMPARE_WITH_TIMEOUT(item->status, TorrentStatus::completed, 30000);
    QCOMPARE(readFile(t.file()), t.content);
}

// A magnet link paused while its metadata is fetched stays paused: nothing is
// fetched and no byte arrives until it is resumed.
void TestTorrentStarts::pauseHoldsTheMetadataFetch()
{
    QTemporaryDir dir;
    const QByteArray content = quickContent(16 * kPiece);
    const auto [meta, info] = infoTorrent(content, kPiece);
    ScriptedSeed seed(meta, content);
    seed.infoBytes = info;
    seed.metadataDelayMs = 300;
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", trackerAnswer({seed.port()}));
    const QString announce = tracker.url("/announce").toString();
    const auto item = std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(
        "magnet:?xt=urn:btih:" + meta.infoHash.hex() + "&tr=" + QString::fromLatin1(QUrl::toPercentEncoding(announce)),
        dir.filePath("out")));
    TorrentService service;
    service.setSessionTimings(quickTimings());
    MetadataFetcher::Timings fetch;
    fetch.connectLoop = std::chrono::milliseconds(100);
    fetch.limit = std::chrono::milliseconds(5000);
    fetch.listenAddress = QHostAddress::LocalHost;
    service.setFetcherTimings(fetch);
    QList<TorrentStatus> statuses;
    const TorrentUpdateFn onUpdate = [&](const TorrentItemPtr &it) { statuses << it->status; };

    service.start(item, onUpdate);
    QCOMPARE(item->status, TorrentStatus::fetching);
    service.pause(item->id);
    QCOMPARE(item->status, TorrentStatus::paused);
    QCOMPARE(statuses.last(), TorrentStatus::paused);
    QVERIFY(!service.isFetching(item->id));
    QTest::qWait(1500);
    QCOMPARE(item->status, TorrentStatus::paused);
    QVERIFY(!service.session(item->id));
    QCOMPARE(seed.requests, 0);

    service.start(item, onUpdate);
    QTRY_COMPARE_WITH_TIMEOUT(item->status, TorrentStatus::completed, 20000);
    QCOMPARE(readFile(dir.filePath("out/payload.bin")), content);
}

// A pause withdraws every request at once and tells the peer we want
// nothing; the item goes on showing what is verified, and resuming asks again.
void TestTorrentStarts::pauseStopsThePeersAndShowsWhatIsVerified()
{
    const QByteArray content = quickContent(16 * kPiece);
    const TorrentMetainfo meta = memoryTorrent(content, kPiece);
    ScriptedSeed seed(meta, content);
    seed.answerPieces = 4; // the rest is asked for and never answered
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    runVoid(session.start());
    session.onDhtPeers({seed.address()});
    QTRY_COMPARE_WITH_TIMEOUT(session.progress(), 25.0, 20000);
    QTRY_VERIFY(session.connections().size() == 1 && session.connections().first()->outstanding() > 0);
    const int outstanding = session.connections().first()->outstanding();

    session.pause();
    QTRY_COMPARE(seed.notInterested, 1);
    QCOMPARE(seed.cancels, outstanding);
    QCOMPARE(session.connections().first()->outstanding(), 0);

    auto item = std::make_shared<TorrentItem>();
    item->status = TorrentStatus::paused;
    ActiveTorrent active;
    active.item = item;
    active.onSessionUpdate(&session);
    QCOMPARE(item->status, TorrentStatus::paused);
    QCOMPARE(item->progress, 25.0);

    const int asked = seed.requests;
    session.resume();
    QTRY_VERIFY(seed.requests > asked);
    runVoid(session.stop());
}

// The folder deleted (the data goes to a deleted file), the file deleted, or
// the folder closed to us while the torrent runs: the item reads an error
// naming the path, never complete; once the folder is back, resuming finishes.
void TestTorrentStarts::lostFolderNamesItsReason_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("folder deleted") << "folder";
    QTest::newRow("file deleted") << "file";
    QTest::newRow("folder made read-only") << "permission";
}

void TestTorrentStarts::lostFolderNamesItsReason()
{
    QFETCH(QString, loss);
    if (loss == "permission" && geteuid() == 0)
        QSKIP("root writes into read-only folders");
    CopiedTorrent t(16 * kPiece, kPiece);
    auto first = std::make_unique<ScriptedSeed>(t.meta, t.content);
    first->answerPieces = 4;
    const TorrentItemPtr item = t.item();
    t.service.start(item, {});
    QTRY_VERIFY(t.service.session(item->id));
    t.service.session(item->id)->onDhtPeers({first->address()});
    QTRY_COMPARE_WITH_TIMEOUT(item->progress, 25.0, 20000);
    QTRY_VERIFY(QFile::exists(t.out() + "/." + item->id + ".resume"));

    QString named; // what the error must name
    if (loss == "folder") {
        QVERIFY(QDir(t.out()).removeRecursively());
        named = t.out();
    } else if (loss == "file") {
        QVERIFY(QFile::remove(t.file()));
        named = t.file();
    } else {
        QVERIFY(QFile::setPermissions(t.out(), QFile::ReadOwner | QFile::ExeOwner));
        named = t.out();
    }
    // The rest comes from another seed.
    first.reset();
    ScriptedSeed second(t.meta, t.content);
    t.service.session(item->id)->onDhtPeers({second.address()});
    QTRY_VERIFY_WITH_TIMEOUT(item->status == TorrentStatus::error || item->status == TorrentStatus::completed, 20000);
    QCOMPARE(item->status, TorrentStatus::error);
    QVERIFY2(item->error && item->error->contains(named), qPrintable(item->error.value_or("(none)")));

    if (loss == "permission")
        QVERIFY(QFile::setPermissions(t.out(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    t.service.start(item, {}); // the row's resume
    QTRY_VERIFY(t.service.session(item->id) && t.service.session(item->id)->isRunning());
    t.service.session(item->id)->onDhtPeers({second.address()});
    QTRY_COMPARE_WITH_TIMEOUT(item->status, TorrentStatus::completed, 20000);
    QCOMPARE(readFile(t.file()), t.content);
}

// One torrent's folder has one owner: a second one is refused with the first
// one named, and may start once the first is gone.
void TestTorrentStarts::secondOwnerOfAFolderRefused()
{
    const QByteArray content = quickContent(4 * kPiece);
    const TorrentMetainfo meta = memoryTorrent(content, kPiece);
    QTemporaryDir dir;
    // Another program holds the torrent's lock, with its words in it.
    const QString lock = dir.filePath("." + meta.infoHash.hex() + ".lock");
    QProcess other;
    other.start(QStringLiteral("flock"),
                {QStringLiteral("-o"), lock, QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("printf '%s\\nother program\\n' $$ > \"$0\"; exec sleep 30"), lock});
    QVERIFY(other.waitForStarted());
    QTRY_VERIFY(readFile(lock).contains("other program"));
    TorrentSession second(meta, dir.path(), {"payload.bin"});
    second.setTimings(quickTimings());
    QString refusal;
    try {
        runVoid(second.start());
    } catch (const std::exception &e) {
        refusal = userMessage(e);
    }
    QVERIFY2(refusal.contains(dir.path()) && refusal.contains("other program"), qPrintable(refusal));
    other.kill();
    QVERIFY(other.waitForFinished());

    // Sessions of this process share the lock: one made while the one before
    // still stands (a quick pause and resume) is no second owner.
    TorrentSession first(meta, dir.path(), {"payload.bin"});
    first.setTimings(quickTimings());
    runVoid(first.start());
    TorrentSession again(meta, dir.path(), {"payload.bin"});
    again.setTimings(quickTimings());
    runVoid(again.start());
    QVERIFY(again.isRunning());
    runVoid(first.stop());
    QVERIFY(QFile::exists(lock)); // still held by the one that goes on
    runVoid(again.stop());
    QVERIFY(!QFile::exists(lock));
}

// A second item of a torrent already started is told so at once, whatever
// stage the first is in, and the first goes on.
void TestTorrentStarts::sameTorrentListedTwice()
{
    CopiedTorrent t(4 * kPiece, kPiece);
    const TorrentItemPtr item = t.item();
    t.service.start(item, {});
    QTRY_VERIFY(t.service.session(item->id));
    const auto twin = std::make_shared<TorrentItem>(*item);
    twin->status = TorrentStatus::queued;
    t.service.start(twin, {});
    QCOMPARE(twin->status, TorrentStatus::error);
    QCOMPARE(twin->error, std::optional(uiText("torrentAlreadyListed")));
    QCOMPARE(item->status, TorrentStatus::downloading);
}

QTEST_GUILESS_MAIN(TestTorrentStarts)
// The .torrent may be gone at the next start, so its dictionary is kept; the
// copy's flush waits for the journal behind every other write of the disk,
// which is not the loop's to wait for.
void TestTorrentStarts::torrentFileCopiedOffTheLoop()
{
    const QByteArray content = quickContent(4 * kPiece);
    const auto [meta, info] = infoTorrent(content, kPiece);
    QTemporaryDir dir;
    const QString torrentFile = dir.filePath("t.torrent");
    writeFile(torrentFile, "d4:info" + info + "e");
    TorrentService service;
    service.setSessionTimings(quickTimings());
    service.setInfoFolder(dir.filePath("info"));
    const auto item =
        std::make_shared<TorrentItem>(TorrentService::itemFromMetainfo(meta, dir.filePath("out"), torrentFile));
    const int flushes = loopFlushes();
    service.start(item, {});
    const QString copy = InfoCopy::pathOf(dir.filePath("info"), item->id);
    QTRY_VERIFY(QFile::exists(copy));
    QCOMPARE(readFile(copy), info);
    if (AsyncDisk::shared().usesRing())
        QCOMPARE(loopFlushes() - flushes, 0);
}

#include "tst_TorrentStarts.moc"
