// Downloads from scripted seeds that misbehave beside honest ones, on
// loopback addresses: a seed that lies about pieces, one that takes requests
// and never answers, and one that stops answering, to see what the resume
// file claims.

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/FixtureServer.h"
#include "tests/torrent/ScriptedSeed.h"
#include "torrent/PeerWireDownload.h"

using namespace kestro;
using kestro::test::ScriptedSeed;

namespace {

QByteArray randomContent(qint64 size)
{
    QByteArray out(size, '\0');
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int bitCount(const QByteArray &bytes)
{
    int n = 0;
    for (char c : bytes)
        n += qPopulationCount(quint8(c));
    return n;
}

struct Run {
    bool finished = false;
    bool ok = false;
    qint64 ms = 0;
    PeerWireDownload::Stats stats;
};

// In-process seeds run only while the event loop does: waits go through
// waitUntil, which never sleeps between rounds.
Run download(PeerWireDownload &dl, int limitMs)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    dl.run().then([&](bool ok) {
        run.ok = ok;
        run.finished = true;
    });
    test::waitUntil([&] { return run.finished; }, limitMs);
    run.ms = clock.elapsed();
    run.stats = dl.stats();
    return run;
}

PeerWireDownload::Options tcpOnly()
{
    PeerWireDownload::Options options;
    options.utp = false;
    options.reconnectDelayMs = 20;
    return options;
}

} // namespace

class TestPeerFaults : public QObject {
    Q_OBJECT
private slots:
    void liarDroppedForGood_data();
    void liarDroppedForGood();
    void liarsHostAndIdDroppedWithIt_data();
    void liarsHostAndIdDroppedWithIt();
    void silentPeerDoesNotHoldTheEnd();
    void stalledPeerWaitsBeforeItIsAskedAgain();
    void resumeClaimsPiecesWithoutALaterOne();
};

// A seed serving wrong bytes beside an honest one: it is dropped after its
// first bad piece when it sent it alone, and after the piece fetched again
// shows which blocks were wrong when both sent parts; never connected again.
void TestPeerFaults::liarDroppedForGood_data()
{
    QTest::addColumn<int>("honestUnchokeDelayMs");
    QTest::addColumn<QList<int>>("corrupt");
    QTest::addColumn<int>("maxBadBlocks");
    // The honest seed waits, so the liar sends the whole first piece alone.
    QTest::newRow("whole piece from the liar") << 400 << QList<int>{0} << 4;
    QTest::newRow("pieces shared with the honest seed") << 0 << QList<int>{1, 5, 9, 13, 17, 21, 25, 29} << 12;
}

void TestPeerFaults::liarDroppedForGood()
{
    QFETCH(int, honestUnchokeDelayMs);
    QFETCH(QList<int>, corrupt);
    QFETCH(int, maxBadBlocks);
    const QByteArray content = randomContent(64 * 65536); // 64 pieces of 4 blocks
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed liar(meta, content);
    liar.corrupt = QSet<int>(corrupt.cbegin(), corrupt.cend());
    // Never on the liar's host: the host is banned with it.
    ScriptedSeed honest(meta, content, QHostAddress(QStringLiteral("127.0.0.2")));
    honest.peerId = QByteArray(20, 'h');
    honest.unchokeDelayMs = honestUnchokeDelayMs;
    QTemporaryDir dir;
    PeerWireDownload dl(meta, dir.path(), {"payload.bin"}, {liar.address(), honest.address()}, tcpOnly());
    const Run run = download(dl, 20000);
    QVERIFY2(run.ok, qPrintable(run.stats.error));
    QCOMPARE(readAll(dir.filePath("payload.bin")), content);
    QCOMPARE(run.stats.bannedPeers, 1);
    QVERIFY2(liar.badBlocks <= maxBadBlocks, qPrintable(QString::number(liar.badBlocks)));
    QCOMPARE(liar.accepted, 1);
    QCOMPARE(honest.accepted, 1);
}

// A liar is banned with its host and its id, as the session bans it: another
// port of its host, or another address giving its id, is dropped with it
// before it is asked for anything, and never connected again.
void TestPeerFaults::liarsHostAndIdDroppedWithIt_data()
{
    QTest::addColumn<QString>("twinHost");
    QTest::addColumn<bool>("sameId");
    QTest::newRow("same host, other port") << "127.0.0.2" << false;
    QTest::newRow("other host, same id") << "127.0.0.3" << true;
}

void TestPeerFaults::liarsHostAndIdDroppedWithIt()
{
    QFETCH(QString, twinHost);
    QFETCH(bool, sameId);
    const QByteArray content = randomContent(16 * 65536);
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed liar(meta, content, QHostAddress(QStringLiteral("127.0.0.2")));
    liar.peerId = QByteArray(20, 'l');
    for (int k = 0; k < 16; ++k)
        liar.corrupt.insert(k);
    // Both wait, so that the liar sends a whole piece alone and is banned first.
    ScriptedSeed twin(meta, content, QHostAddress(twinHost));
    twin.peerId = sameId ? liar.peerId : QByteArray(20, 't');
    twin.unchokeDelayMs = 2000;
    ScriptedSeed honest(meta, content, QHostAddress(QStringLiteral("127.0.0.4")));
    honest.peerId = QByteArray(20, 'h');
    honest.unchokeDelayMs = 2000;
    QTemporaryDir dir;
    PeerWireDownload dl(meta, dir.path(), {"payload.bin"}, {liar.address(), twin.address(), honest.address()},
                        tcpOnly());
    Run run;
    dl.run().then([&](bool ok) {
        run.ok = ok;
        run.finished = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(dl.stats().bannedPeers, 1, 1500);
    QTRY_COMPARE_WITH_TIMEOUT(twin.open, 0, 1000);
    test::waitUntil([&] { return run.finished; }, 20000);
    QVERIFY2(run.ok, qPrintable(dl.stats().error));
    QCOMPARE(readAll(dir.filePath("payload.bin")), content);
    QCOMPARE(dl.stats().bannedPeers, 1);
    QCOMPARE(twin.accepted, 1);
    QCOMPARE(twin.requests, 0);
}

// A peer that claims every piece and never answers must not hold the last
// blocks: they are asked from the honest seed too, and the copies cancelled.
void TestPeerFaults::silentPeerDoesNotHoldTheEnd()
{
    const QByteArray content = randomContent(32 * 65536);
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed silent(meta, content);
    silent.silent = true;
    ScriptedSeed honest(meta, content);
    QTemporaryDir dir;
    PeerWireDownload::Options options = tcpOnly();
    options.timings.stallMs = 60000;
    PeerWireDownload dl(meta, dir.path(), {"payload.bin"}, {silent.address(), honest.address()}, options);
    const Run run = download(dl, 10000);
    QVERIFY2(run.finished && run.ok, qPrintable(run.stats.error));
    QCOMPARE(readAll(dir.filePath("payload.bin")), content);
    QVERIFY(silent.requests > 0);
    QTRY_VERIFY(silent.cancels > 0);
}

// A peer dropped for holding requests without answering is not connected
// (and given blocks) again soon.
void TestPeerFaults::stalledPeerWaitsBeforeItIsAskedAgain()
{
    const QByteArray content = randomContent(32 * 65536);
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed silent(meta, content);
    silent.silent = true;
    ScriptedSeed honest(meta, content);
    honest.unchokeDelayMs = 1000;
    QTemporaryDir dir;
    PeerWireDownload::Options options = tcpOnly();
    options.timings.stallMs = 150;
    options.stallRetryMs = 60000;
    PeerWireDownload dl(meta, dir.path(), {"payload.bin"}, {silent.address(), honest.address()}, options);
    const Run run = download(dl, 10000);
    QVERIFY2(run.ok, qPrintable(run.stats.error));
    QCOMPARE(readAll(dir.filePath("payload.bin")), content);
    QCOMPARE(silent.accepted, 1);
}

// Pieces verified in a burst and then nothing more: the resume file claims
// them all within the save interval, so a kill costs only those seconds.
void TestPeerFaults::resumeClaimsPiecesWithoutALaterOne()
{
    const QByteArray content = randomContent(32 * 65536);
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    auto seed = std::make_unique<ScriptedSeed>(meta, content);
    seed->answerPieces = 8;
    QTemporaryDir dir;
    PeerWireDownload::Options options = tcpOnly();
    options.resumeIntervalMs = 300;
    PeerWireDownload dl(meta, dir.path(), {"payload.bin"}, {seed->address()}, options);
    bool ended = false;
    dl.run().then([&](bool) { ended = true; });
    const QString resume = dir.filePath("." + meta.infoHash.hex() + ".resume");
    // The bitfield leads the file; the files' sizes and times follow it.
    const auto claims = [&] { return bitCount(readAll(resume).left(4)); };
    const bool claimed = test::waitUntil([&] { return claims() == 8; }, 2500);
    seed.reset(); // the download fails without its only peer
    QTRY_VERIFY(ended);
    QVERIFY2(claimed, qPrintable(QString::number(claims())));
}

QTEST_GUILESS_MAIN(TestPeerFaults)
#include "tst_PeerFaults.moc"
