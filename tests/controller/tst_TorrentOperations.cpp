// The controller's torrent operations: the add flow, the torrent history, and
// pause, resume, remove and a restart against a real transmission-cli seed
// behind opentracker on 127.0.0.1.

#include "core/texts/Localisation.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/TorrentSwarm.h"
#include "tests/torrent/ScriptedSeed.h"
#include "tests/torrent/SessionFixture.h"
#include "torrent/DhtLookup.h"
#include "torrent/InfoCopy.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// The harness's controller again, with its own torrent service (on quick
// timings), started.
void withService(ControllerHarness &h, TorrentService &service)
{
    useQuickTimings(service);
    h.controller.reset();
    DownloadController::Services services = h.fakes();
    services.torrentService = &service;
    h.remake(services);
    QCoro::waitFor(h.controller->startUp());
    QDir().mkpath(h.dir());
}

QByteArray torrentHistory(const ControllerHarness &h)
{
    h.waitForSaves();
    return readFile(h.home.documents() + "/torrent_history.json");
}

// A seeded torrent behind opentracker, slowed so that a test can act mid-way.
std::unique_ptr<TrackedSwarm> slowSwarm(QString *failed)
{
    *failed = TrackedSwarm::unavailable(SeedKind::transmission);
    if (!failed->isEmpty())
        return {};
    auto swarm = std::make_unique<TrackedSwarm>();
    *failed =
        swarm->start({.layout = {{"big.bin", 1536 * 1024}, {"small.txt", 10}}, .uploadKBps = 300, .pieceLog2 = 16});
    return failed->isEmpty() ? std::move(swarm) : nullptr;
}

} // namespace

class TestTorrentOperations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { DhtLookup::setBootstrapRouters({}); }
    void addFlow_data();
    void addFlow();
    void addMagnetAndStartKeepsAListedTorrent();
    void startPendingTorrentAppliesTheSelection();
    void historyWrittenOncePerBurst();
    void pauseResumeRemove_data();
    void pauseResumeRemove();
    void restartRequeuesAndFinishes();
    void loadedTorrentsAreChecked_data();
    void loadedTorrentsAreChecked();

private:
    // One slowed seed for every real-peer case: starting one takes seconds.
    TrackedSwarm *swarm();
    std::unique_ptr<TrackedSwarm> m_swarm;
    bool m_swarmTried = false;
};

TrackedSwarm *TestTorrentOperations::swarm()
{
    if (!m_swarmTried) {
        m_swarmTried = true;
        QString failed;
        m_swarm = slowSwarm(&failed);
        if (!m_swarm)
            qWarning() << "no swarm:" << failed;
    }
    return m_swarm && m_swarm->seed.running() ? m_swarm.get() : nullptr;
}

void TestTorrentOperations::addFlow_data()
{
    QTest::addColumn<QString>("input"); // "file:" + relative name, or a magnet link
    QTest::addColumn<QString>("name");  // of the pending torrent; empty: none
    QTest::addColumn<QString>("error"); // start of the add flow's error text
    const QString hash(40, 'b');
    QTest::newRow("magnet with a name") << "magnet:?xt=urn:btih:" + hash + "&dn=My%20Show"
                                        << "My Show"
                                        << "";
    QTest::newRow("magnet without a name") << "magnet:?xt=urn:btih:" + hash << "Magnet Torrent"
                                           << "";
    QTest::newRow("magnet without a hash") << "magnet:?dn=x"
                                           << ""
                                           << "Invalid magnet link: missing info hash";
    QTest::newRow(".torrent file") << "file:good.torrent"
                                   << "pack"
                                   << "";
    QTest::newRow("missing .torrent file") << "file:none.torrent"
                                           << ""
                                           << "torrent: cannot read";
    QTest::newRow("not bencoded") << "file:bad.torrent"
                                  << ""
                                  << "bencode: ";
}

void TestTorrentOperations::addFlow()
{
    QFETCH(QString, input);
    QFETCH(QString, name);
    QFETCH(QString, error);
    ControllerHarness h;
    writeFile(h.home.root() + "/bad.torrent", "nonsense");
    writeFile(h.home.root() + "/good.torrent",
              "d4:infod5:filesld6:lengthi3e4:pathl1:aeee4:name4:pack12:piece lengthi16384e6:pieces20:"
                  + QByteArray(20, 'x') + "ee");
    int notified = 0;
    connect(&h.flow(), &AddFlow::changed, this, [&] { ++notified; });
    AddOutcome outcome;
    if (input.startsWith("file:"))
        outcome = QCoro::waitFor(h.flow().addTorrentFile(h.home.root() + "/" + input.mid(5)));
    else
        outcome = h.flow().addMagnet(input);
    QVERIFY(notified > 0);
    // A torrent's failure is the add's own, not the link analysis's.
    QVERIFY(!h.flow().analyzeError());
    if (name.isEmpty()) {
        QVERIFY(!h.flow().pendingTorrent());
        QCOMPARE(outcome.kind, AddOutcome::Kind::failed);
        QVERIFY2(outcome.reason.startsWith(error), qPrintable(outcome.reason));
        QVERIFY2(h.flow().addFailure() && h.flow().addFailure()->startsWith(error),
                 qPrintable(h.flow().addFailure().value_or("")));
        return;
    }
    QCOMPARE(outcome.kind, AddOutcome::Kind::held);
    QCOMPARE(outcome.torrent, h.flow().pendingTorrent());
    QVERIFY(h.flow().pendingTorrent());
    const TorrentItem &item = *h.flow().pendingTorrent();
    QCOMPARE(item.name, name);
    QCOMPARE(item.status, TorrentStatus::queued);
    QCOMPARE(item.outputDir, h.dir());
    QCOMPARE(item.id.size(), 40);
    QCOMPARE(item.magnetUri.has_value(), !input.startsWith("file:"));
    QCOMPARE(item.files.size(), input.startsWith("file:") ? 1 : 0);
    QVERIFY(h.c().torrents().isEmpty());
}

void TestTorrentOperations::addMagnetAndStartKeepsAListedTorrent()
{
    TorrentService service; // outlives the controller
    ControllerHarness h;
    withService(h, service);
    const QString link = "magnet:?xt=urn:btih:" + QString(40, 'd') + "&dn=once";
    QSignalSpy tabs(&h.c(), &DownloadController::tabRequested);
    QCOMPARE(h.flow().addMagnetAndStart(link).kind, AddOutcome::Kind::added);
    QCOMPARE(h.c().torrents().size(), 1);
    QCOMPARE(tabs.takeFirst().at(0).toInt(), 1);
    QCOMPARE(h.c().torrents().first()->status, TorrentStatus::fetching);
    QVERIFY(!h.flow().addFailure());
    QCOMPARE(h.flow().addMagnetAndStart(link).kind, AddOutcome::Kind::duplicate);
    QCOMPARE(h.c().torrents().size(), 1);
    QCOMPARE(tabs.takeFirst().at(0).toInt(), 1);
    QVERIFY(!h.flow().pendingTorrent());
    // The second time is not silent: the link is already in the list.
    QCOMPARE(h.flow().addFailure(), std::optional(uiText("torrentAlreadyListed")));
    QVERIFY(!h.flow().analyzeError());
    h.flow().addMagnetAndStart("magnet:?dn=nothing");
    QVERIFY(tabs.isEmpty());
    QVERIFY(torrentHistory(h).contains("once"));
}

void TestTorrentOperations::startPendingTorrentAppliesTheSelection()
{
    TorrentService service; // outlives the controller
    ControllerHarness h;
    withService(h, service);
    auto item = std::make_shared<TorrentItem>();
    item->id = QString(40, 'e');
    item->name = "sel";
    item->files = {{"sel/a", 1, true}, {"sel/b", 1, true}, {"sel/c", 1, false}};
    h.flow().offerTorrent(item);
    h.flow().startPendingTorrent(QStringList{"sel/b", "sel/c"});
    QVERIFY(!h.flow().pendingTorrent());
    QCOMPARE(h.c().torrents().size(), 1);
    QList<bool> flags;
    for (const auto &f : item->files)
        flags << f.selected;
    QCOMPARE(flags, (QList<bool>{false, true, true}));
    // Neither a .torrent file nor a magnet link: it fails at once.
    QCOMPARE(item->status, TorrentStatus::error);
    QVERIFY(torrentHistory(h).contains("sel/c"));
}

void TestTorrentOperations::historyWrittenOncePerBurst()
{
    ControllerHarness h;
    auto t = std::make_shared<TorrentItem>();
    t->id = QString(40, 'f');
    t->name = "first";
    h.c().torrents() << t;
    h.c().onTorrentUpdate(t);
    QVERIFY(torrentHistory(h).contains("first"));
    for (int i = 0; i < 20; ++i) {
        t->name = "burst" + QString::number(i);
        h.c().onTorrentUpdate(t);
        QTest::qWait(10);
    }
    // Still the first write: the burst is within the quiet time.
    QVERIFY(torrentHistory(h).contains("first"));
    QVERIFY(QTest::qWaitFor([&] { return torrentHistory(h).contains("burst19"); }, 2000));
}

void TestTorrentOperations::pauseResumeRemove_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("pause, then resume to the end") << "pause";
    QTest::newRow("remove, keeping the files") << "remove";
    QTest::newRow("remove with the files") << "remove+files";
}

void TestTorrentOperations::pauseResumeRemove()
{
    QFETCH(QString, action);
    TrackedSwarm *swarm = this->swarm();
    if (!swarm)
        QSKIP("no seed: see the warning above");
    TorrentService service;
    ControllerHarness h;
    withService(h, service);
    writeFile(h.dir() + "/mine.txt", "the user's own file");
    QCoro::waitFor(h.flow().addTorrentFile(swarm->content.torrentFile));
    QVERIFY(h.flow().pendingTorrent());
    const QString id = h.flow().pendingTorrent()->id;
    h.flow().startPendingTorrent();
    const TorrentItemPtr item = h.c().torrentById(id);
    // Connected is enough: the seed unchokes only every ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return item->peers > 0 && item->status == TorrentStatus::downloading; }, 60000));

    if (action == "pause") {
        item->etaText = QStringLiteral("1m 35s"); // as a report before the pause may leave it
        h.c().pauseTorrent(id);
        QCOMPARE(item->status, TorrentStatus::paused);
        QVERIFY(item->speedText.isEmpty());
        QVERIFY(item->etaText.isEmpty());
        const double at = item->progress;
        QTest::qWait(1000);
        QCOMPARE(item->status, TorrentStatus::paused);
        QCOMPARE(item->progress, at); // reports while paused leave the item as it was
        QVERIFY(item->peers > 0);     // and the connections stay open
        h.c().resumeTorrent(id);
        QCOMPARE(item->status, TorrentStatus::downloading);
        QVERIFY(QTest::qWaitFor([&] { return item->status == TorrentStatus::completed; }, 60000));
        QCOMPARE(swarm->content.firstDifference(h.dir()), QString());
        QVERIFY(QTest::qWaitFor([&] { return torrentHistory(h).contains("\"completed\""); }, 3000));
        return;
    }
    const bool withFiles = action == "remove+files";
    // Files are made by their first written piece: whatever is there by now stays, unless deleted.
    const bool written = QFile::exists(h.dir() + "/pack/big.bin");
    QCoro::waitFor(h.c().removeTorrent(id, withFiles));
    QVERIFY(h.c().torrents().isEmpty());
    QVERIFY(!service.isRunning(id));
    QVERIFY(!torrentHistory(h).contains(id.toLatin1()));
    QCOMPARE(QFile::exists(h.dir() + "/pack/big.bin"), written && !withFiles);
    if (withFiles)
        QVERIFY(!QFile::exists(h.dir() + "/." + id + ".resume"));
    QCOMPARE(QFileInfo::exists(h.dir() + "/pack"), written && !withFiles);
    QVERIFY(QFile::exists(h.dir() + "/mine.txt"));
}

void TestTorrentOperations::restartRequeuesAndFinishes()
{
    // A seed of its own: a fresh one unchokes a new peer sooner.
    QString failed;
    const std::unique_ptr<TrackedSwarm> own = slowSwarm(&failed);
    if (!own)
        QSKIP(qPrintable(failed));
    TrackedSwarm *swarm = own.get();
    // Both services outlive the controllers that use them.
    TorrentService first;
    TorrentService service;
    ControllerHarness h;
    QString id;
    {
        withService(h, first);
        QCoro::waitFor(h.flow().addTorrentFile(swarm->content.torrentFile));
        id = h.flow().pendingTorrent()->id;
        h.flow().startPendingTorrent();
        const TorrentItemPtr item = h.c().torrentById(id);
        QVERIFY(QTest::qWaitFor([&] { return item->progress > 20; }, 45000));
        QVERIFY(item->progress < 100);
        // The program quits: the history says "downloading".
        h.addFlow.reset();
        h.controller.reset();
        QVERIFY(torrentHistory(h).contains("\"downloading\""));
    }
    withService(h, service);
    const TorrentItemPtr item = h.c().torrentById(id);
    QVERIFY(item);
    QCOMPARE(item->status, TorrentStatus::queued);
    h.c().resumeQueuedTorrents();
    QVERIFY(QTest::qWaitFor([&] { return item->status == TorrentStatus::completed; }, 60000));
    QCOMPARE(swarm->content.firstDifference(h.dir()), QString());
    QVERIFY(QTest::qWaitFor([&] { return torrentHistory(h).contains("\"completed\""); }, 3000));
    QVERIFY(torrentHistory(h).contains(id.toLatin1()));
}

// At start a completed torrent whose file is gone says so; a torrent list
// that cannot be read is noticed, and the torrents whose info copy and resume
// file remain come back with what the resume file says they have.
void TestTorrentOperations::loadedTorrentsAreChecked_data()
{
    QTest::addColumn<bool>("listReadable");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<int>("resumePieces"); // of 4; -1: no resume file
    QTest::addColumn<TorrentStatus>("status");
    QTest::addColumn<double>("progress");
    QTest::newRow("completed, file there") << true << true << 4 << TorrentStatus::completed << 100.0;
    QTest::newRow("completed, file gone") << true << false << 4 << TorrentStatus::error << 100.0;
    QTest::newRow("list lost, torrent complete") << false << true << 4 << TorrentStatus::completed << 100.0;
    QTest::newRow("list lost, half had") << false << true << 2 << TorrentStatus::paused << 50.0;
    QTest::newRow("list lost, no resume file") << false << true << -1 << TorrentStatus::error << 0.0; // not back
}

void TestTorrentOperations::loadedTorrentsAreChecked()
{
    QFETCH(bool, listReadable);
    QFETCH(bool, fileThere);
    QFETCH(int, resumePieces);
    QFETCH(TorrentStatus, status);
    QFETCH(double, progress);
    TorrentService service; // outlives the controller
    ControllerHarness h;
    withService(h, service);
    const QByteArray content = randomContent(4 * 16384);
    const auto [meta, info] = infoTorrent(content, 16384);
    const QString id = meta.infoHash.hex();
    const QString dir = h.dir();
    auto item = std::make_shared<TorrentItem>(TorrentService::itemFromMetainfo(meta, dir, std::nullopt));
    item->status = TorrentStatus::completed;
    item->progress = 100;
    h.c().history().saveTorrents({item});
    h.addFlow.reset();
    h.controller.reset();

    const QString history = h.home.documents() + "/torrent_history.json";
    if (!listReadable)
        writeFile(history, "[{\"id\": \"" + id.toLatin1() + "\", \"na");
    runTask(InfoCopy::save(h.home.documents() + "/torrent_info", id, info));
    if (fileThere)
        writeFile(dir + "/payload.bin", content);
    if (resumePieces >= 0)
        writeFile(dir + "/." + id + ".resume", QByteArray(1, char(0xf0 << (4 - resumePieces))));
    withService(h, service);

    const QString notices = h.c().stateNotices().join('\n');
    QCOMPARE(notices.contains(history + ".bad"), !listReadable);
    const TorrentItemPtr back = h.c().torrentById(id);
    if (status == TorrentStatus::error && !listReadable) {
        QVERIFY(!back); // nothing on disk says what it had
        return;
    }
    QVERIFY(back);
    QCOMPARE(back->status, status);
    QCOMPARE(back->progress, progress);
    QCOMPARE(back->outputDir, dir);
    if (status == TorrentStatus::error)
        QVERIFY2(back->error && back->error->contains(dir + "/payload.bin"), qPrintable(back->error.value_or("")));
    // What the start found is in the history the next start reads.
    QVERIFY(torrentHistory(h).contains(id.toLatin1()));
}

QTEST_GUILESS_MAIN(TestTorrentOperations)
#include "tst_TorrentOperations.moc"
