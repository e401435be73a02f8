// The whole torrent service against real peers on 127.0.0.1: .torrent files
// and magnet links (hex and base32) through opentracker over HTTP and UDP,
// seeded by transmission-cli or libtorrent, and a trackerless torrent found
// only through a local DHT node.

#include "tests/support/TorrentSwarm.h"
#include "torrent/DhtLookup.h"

#include <QtTest>

#include "tests/support/RunTask.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// Takes five bits at a time from the left. A 20-byte hash gives exactly 32 characters; for lengths
// that are not a multiple of five bytes the leftover bits would be dropped, as no padding is
// written.
QString base32Of(const QByteArray &bytes)
{
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out;
    quint64 buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        // The cast stops a byte above 0x7f from being sign-extended over the bits already held.
        // Old bits may run off the top of the buffer, since only its lowest `bits` bits are still
        // wanted.
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            // For bytes c1 2f: c1 gives 24, "Y", and leaves three bits; with 2f there are eleven,
            // whose top five give 4, "E", and the next five 23, "X", leaving one.
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    return out;
}

struct Run {
    QList<TorrentStatus> statuses; // each change of status, in order
    int updates = 0;
    bool inTime = false;
};

// Starts the item and waits until it completes or fails.
Run runToEnd(TorrentService &service, const TorrentItemPtr &item, int limitMs = 60000)
{
    Run run;
    service.start(item, [&run](const TorrentItemPtr &it) {
        ++run.updates;
        // Progress reports repeat the same status, so only a change is recorded; `updates` counts
        // them all.
        if (run.statuses.isEmpty() || run.statuses.last() != it->status)
            run.statuses << it->status;
    });
    // qWaitFor() runs the event loop, which the service needs to make any headway. Error ends the
    // wait too, so a failed download does not use up the whole limit.
    run.inTime = QTest::qWaitFor(
        [&] { return item->status == TorrentStatus::completed || item->status == TorrentStatus::error; }, limitMs);
    return run;
}

} // namespace

class TestTorrentService : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. The router list is static and so outlives each service;
    // trackerlessThroughDht() fills it for its own use and must empty it again.
    void initTestCase()
    {
        // No lookup may leave the machine.
        DhtLookup::setBootstrapRouters({});
    }
    void torrentFileThroughTracker_data();
    void torrentFileThroughTracker();
    void magnetThroughTracker_data();
    void magnetThroughTracker();
    void trackerlessThroughDht();
    void libtorrentDialsIn();
};

void TestTorrentService::torrentFileThroughTracker_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("seed");
    QTest::newRow("http, transmission") << "http"
                                        << "transmission";
    QTest::newRow("udp, transmission") << "udp"
                                       << "transmission";
    QTest::newRow("http, libtorrent") << "http"
                                      << "libtorrent";
    QTest::newRow("udp, libtorrent") << "udp"
                                     << "libtorrent";
}

void TestTorrentService::torrentFileThroughTracker()
{
    QFETCH(QString, scheme);
    QFETCH(QString, seed);
    TrackedSwarm swarm;
    // Whatever order the files take in the torrent, at least one border between them falls on an
    // odd offset (300000, 70001 and 5 bytes), so with an even piece length some piece spans two
    // files.
    KESTRO_START_SWARM(swarm,
                       {.layout = {{"a.bin", 300000}, {"sub/b.bin", 70001}, {"c.txt", 5}},
                        .seed = seed == "transmission" ? SeedKind::transmission : SeedKind::libtorrent,
                        .scheme = scheme});
    const SeedContent &content = swarm.content;

    TorrentService service;
    useQuickTimings(service);
    const QString out = content.dir.filePath("out");
    // Shared with the service, which updates this same object; that is how the test sees the
    // status and progress.
    auto item = std::make_shared<TorrentItem>(runTask(TorrentService::itemFromTorrentFile(content.torrentFile, out)));
    const Run run = runToEnd(service, item);
    QCOMPARE(item->status, TorrentStatus::completed);
    QCOMPARE(item->progress, 100.0);
    // The metadata came with the file, so there is no fetching stage as there is for a magnet
    // link.
    QCOMPARE(run.statuses.first(), TorrentStatus::downloading);
    QCOMPARE(content.firstDifference(out), QString());
    // The resume file stays beside the content after completion, named by the item's id.
    QVERIFY(QFile::exists(out + "/." + item->id + ".resume"));
}

void TestTorrentService::magnetThroughTracker_data()
{
    QTest::addColumn<bool>("base32");
    QTest::newRow("hex") << false;
    QTest::newRow("base32") << true;
}

void TestTorrentService::magnetThroughTracker()
{
    QFETCH(bool, base32);
    TrackedSwarm swarm;
    KESTRO_START_SWARM(swarm, {.layout = {{"one.bin", 200000}, {"two.bin", 3}}, .seed = SeedKind::libtorrent});
    const SeedContent &content = swarm.content;

    // The hex form is given in capitals, so the id check below also shows that the spelling in the
    // link does not reach the item's id.
    const QString hash = base32 ? base32Of(content.meta.infoHash.bytes()) : content.meta.infoHash.hex().toUpper();
    const QString out = content.dir.filePath("out");
    auto item = std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(swarm.magnet(hash, "Named"), out));
    QCOMPARE(item->id, content.meta.infoHash.hex());
    QCOMPARE(item->name, QStringLiteral("Named"));
    TorrentService service;
    useQuickTimings(service);
    const Run run = runToEnd(service, item);
    // The metadata has to come from a peer first. mid() accepts a list shorter than two, so a
    // missing status fails the comparison instead of reading past the end.
    QCOMPARE(run.statuses.mid(0, 2), (QList<TorrentStatus>{TorrentStatus::fetching, TorrentStatus::downloading}));
    QCOMPARE(item->status, TorrentStatus::completed);
    // The name given in the link serves only until the metadata arrives; then the torrent's own
    // name replaces it, and the size (200000 + 3) and file list are filled in.
    QCOMPARE(item->name, QStringLiteral("pack"));
    QCOMPARE(item->totalSize, qint64(200003));
    QCOMPARE(item->files.size(), 2);
    QCOMPARE(content.firstDifference(out), QString());
}

void TestTorrentService::trackerlessThroughDht()
{
    const QString missing = firstMissingTool({"mktorrent"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    if (!hasLibtorrent())
        QSKIP("python3-libtorrent is not installed");
    SeedContent content;
    QVERIFY(content.make({{"only.bin", 150000}}, {}, false));
    // The node has to be running first: its address goes to the seed and its port to our own
    // lookup, and it is the one place where the two can meet.
    LocalPeer node;
    QVERIFY(node.startLibtorrent({"dht-node"}));
    LocalPeer peer;
    QVERIFY(peer.startLibtorrentSeed(content, node.address()));
    DhtLookup::setBootstrapRouters({{QStringLiteral("127.0.0.1"), node.port}});

    TorrentService service;
    useQuickTimings(service);
    const QString out = content.dir.filePath("out");
    auto item = std::make_shared<TorrentItem>(runTask(TorrentService::itemFromTorrentFile(content.torrentFile, out)));
    runToEnd(service, item);
    // Emptied before the checks, because a failing QCOMPARE returns at once and would leave later
    // tests pointing at a node that is gone.
    DhtLookup::setBootstrapRouters({});
    QCOMPARE(item->status, TorrentStatus::completed);
    QCOMPARE(content.firstDifference(out), QString());
}

// A libtorrent seed with its default settings (uTP first, the encrypted
// handshake first) that dials us and never waits to be dialled: it gets in
// and delivers, the only way this torrent can be had.
void TestTorrentService::libtorrentDialsIn()
{
    const QString missing = firstMissingTool({"mktorrent"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    if (!hasLibtorrent())
        QSKIP("python3-libtorrent is not installed");
    SeedContent content;
    QVERIFY(content.make({{"a.bin", 2000000}, {"b.bin", 70001}}, {}, true));
    TorrentService service;
    useQuickTimings(service);
    const QString out = content.dir.filePath("out");
    auto item = std::make_shared<TorrentItem>(runTask(TorrentService::itemFromTorrentFile(content.torrentFile, out)));
    // No callback is needed, as the test polls the item itself.
    service.start(item, {});
    // The session appears, and its port becomes non-zero, only some time after start(), so the
    // null check comes first. The port must be known before the seed is launched, since it is
    // passed on its command line.
    QTRY_VERIFY(service.session(item->id) && service.session(item->id)->listenPort() != 0);
    LocalPeer seed;
    QVERIFY(seed.startLibtorrent(
        {"dial", content.torrentFile, content.source, QString::number(service.session(item->id)->listenPort())}));
    QTRY_VERIFY_WITH_TIMEOUT(item->status == TorrentStatus::completed, 40000);
    QCOMPARE(content.firstDifference(out), QString());
}

// Supplies an event loop without needing a display. All tests share this one process, and with it
// the static router list.
QTEST_GUILESS_MAIN(TestTorrentService)
#include "tst_TorrentService.moc"
