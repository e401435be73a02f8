// Sessions against swarms as they are met in the wild, with scripted peers on
// loopback addresses: more files than open descriptors, peers that never
// unchoke, a swarm empty for a while, files changed between runs, trackers
// that hand us our own address or come by the thousand, peers lying about the
// metadata or coming back under new names.

#include <QCryptographicHash>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <sys/resource.h>

#include "tests/support/FixtureServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TorrentSwarm.h"
#include "tests/torrent/LocalPeers.h"
#include "tests/torrent/ScriptedSeed.h"
#include "tests/torrent/SessionFixture.h"
#include "tests/torrent/StallProbe.h"
#include "torrent/DhtLookup.h"
#include "torrent/MetadataFetcher.h"
#include "torrent/TorrentService.h"
#include "torrent/TorrentSession.h"
#include "torrent/TorrentStorage.h"

#include "core/texts/Localisation.h"

using namespace kestro;
using namespace kestro::test;

namespace {

TorrentSession::Timings quick()
{
    TorrentSession::Timings t = quickTimings();
    t.trackerSecond = std::chrono::milliseconds(1);
    return t;
}

// The one-file torrent fetched over TCP from `addresses`, on the quick
// timings as `tune` changes them: the file's bytes, or nothing when the
// session was not done within `ms`.
std::optional<QByteArray> fetchOverTcp(const TorrentMetainfo &meta, const QStringList &addresses, int ms,
                                       const std::function<void(TorrentSession::Timings &)> &tune = {})
{
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    TorrentSession::Timings t = quick();
    t.utp = {};
    if (tune)
        tune(t);
    session.setTimings(t);
    runVoid(session.start());
    session.onDhtPeers(addresses);
    const bool done = QTest::qWaitFor([&] { return session.isDone(); }, ms);
    const QByteArray got = readFile(dir.filePath("payload.bin"));
    runVoid(session.stop());
    return done ? std::optional(got) : std::nullopt;
}

QSet<QString> pathsOf(const TorrentMetainfo &meta)
{
    QSet<QString> out;
    for (const MetainfoFile &f : meta.files)
        out << f.path;
    return out;
}

} // namespace

class TestSessionFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { DhtLookup::setBootstrapRouters({}); }
    void moreFilesThanDescriptors();
    void badMetadataPeerDropped_data();
    void badMetadataPeerDropped();
    void chokingPeersGiveWay();
    void silentPeersGiveWay_data();
    void silentPeersGiveWay();
    void unrequestedBlocksDropped_data();
    void unrequestedBlocksDropped();
    void lateSeedDialledAgain();
    void thousandsOfFailingPeers_data();
    void thousandsOfFailingPeers();
    void emptySwarmKeepsWaiting_data();
    void emptySwarmKeepsWaiting();
    void fileChangedBetweenRunsIsCheckedAgain_data();
    void fileChangedBetweenRunsIsCheckedAgain();
    void ownAddressDropped_data();
    void ownAddressDropped();
    void thousandsOfTrackers();
    void liarRefusedOnReturn_data();
    void liarRefusedOnReturn();
    void diskTooSmall();
};

// 2,000 files under a limit of 256 descriptors: files open when written and
// the least recently used close; empty files are made too.
void TestSessionFaults::moreFilesThanDescriptors()
{
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(256, old.rlim_max);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &old); });

    QList<qint64> lengths;
    for (int i = 0; i < 2000; ++i)
        lengths << (i % 100 == 7 ? 0 : 600 + (i % 5) * 111);
    qint64 total = 0;
    for (qint64 l : lengths)
        total += l;
    const QByteArray content = randomContent(total);
    const TorrentMetainfo meta = memoryTorrent(content, 32768, lengths);
    ScriptedSeed seed(meta, content);
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), pathsOf(meta));
    session.setTimings(quick());
    runVoid(session.start());
    session.onDhtPeers({seed.address()});
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone() || session.failure(), 60000);
    QVERIFY2(!session.failure(), qPrintable(session.failure().value_or(QString())));
    qint64 at = 0;
    for (const MetainfoFile &f : meta.files) {
        QVERIFY2(QFile::exists(dir.filePath(f.path)), qPrintable(f.path));
        QVERIFY2(readFile(dir.filePath(f.path)) == content.mid(at, f.length), qPrintable(f.path));
        at += f.length;
    }
    runVoid(session.stop());
}

// A peer sending metadata that fails the check beside an honest one that
// answers later: the liar is dropped and the pieces asked again, whoever sent
// them. With two pieces from both, the next copy comes from one peer alone.
void TestSessionFaults::badMetadataPeerDropped_data()
{
    QTest::addColumn<qint64>("contentSize"); // decides how many metadata pieces
    QTest::addColumn<int>("honestDelayMs");
    QTest::newRow("one piece, the honest peer answers later") << qint64(64 * 1024) << 600;
    // 1,000 piece hashes: two metadata pieces, one from each.
    QTest::newRow("two pieces from both at once") << qint64(1000 * 16384) << 0;
}

void TestSessionFaults::badMetadataPeerDropped()
{
    QFETCH(qint64, contentSize);
    QFETCH(int, honestDelayMs);
    const QByteArray content(contentSize, 'c');
    const auto [meta, info] = infoTorrent(content, 16384);
    ScriptedSeed liar(meta, content);
    liar.infoBytes = info;
    liar.lieAboutMetadata = true;
    ScriptedSeed honest(meta, content, QHostAddress("127.0.0.2"));
    honest.infoBytes = info;
    honest.metadataDelayMs = honestDelayMs;
    MetadataFetcher fetcher(meta.infoHash, {});
    MetadataFetcher::Timings t;
    t.connectLoop = std::chrono::milliseconds(100);
    t.limit = std::chrono::milliseconds(8000);
    t.listenAddress = QHostAddress::LocalHost;
    fetcher.setTimings(t);
    auto fetching = fetcher.fetch();
    fetcher.addCandidates({liar.address(), honest.address()});
    const std::optional<QByteArray> got = runTask(std::move(fetching), 15000);
    QVERIFY(got.has_value());
    QCOMPARE(*got, info);
    QVERIFY(liar.metadataSent > 0);
}

// 100 peers that never unchoke are listed before the seed: the ones choking
// longest give their places to the addresses still waiting, and the seed is
// reached.
void TestSessionFaults::chokingPeersGiveWay()
{
    const QByteArray content = randomContent(16 * 65536);
    const TorrentMetainfo meta = memoryTorrent(content, 65536);
    std::vector<std::unique_ptr<ScriptedSeed>> chokers;
    QStringList addresses;
    for (int i = 0; i < 100; ++i) {
        chokers.push_back(std::make_unique<ScriptedSeed>(meta, content));
        chokers.back()->unchokeDelayMs = -1;
        addresses << chokers.back()->address();
    }
    ScriptedSeed seed(meta, content);
    addresses << seed.address();
    const auto got = fetchOverTcp(meta, addresses, 30000,
                                  [](TorrentSession::Timings &t) { t.chokedReplace = std::chrono::milliseconds(400); });
    QVERIFY2(got, "the seed was not reached");
    QCOMPARE(*got, content);
}

// Peers listed before the one seed that take the places and give nothing:
// they unchoke and never answer a request, or never unchoke. Each gives its
// place to an untried address within a few seconds, and the seed is reached.
// KESTRO_FULL_SIZE=1 runs 150 of them with the shipped waits.
void TestSessionFaults::silentPeersGiveWay_data()
{
    QTest::addColumn<bool>("unchokes");
    QTest::newRow("unchoke, never answer") << true;
    QTest::newRow("never unchoke") << false;
}

void TestSessionFaults::silentPeersGiveWay()
{
    QFETCH(bool, unchokes);
    const bool full = qEnvironmentVariableIntValue("KESTRO_FULL_SIZE") == 1;
    const QByteArray content = randomContent(16 * 65536);
    const TorrentMetainfo meta = memoryTorrent(content, 65536);
    std::vector<std::unique_ptr<ScriptedSeed>> silent;
    QStringList addresses;
    for (int i = 0; i < (full ? 150 : 100); ++i) {
        silent.push_back(
            std::make_unique<ScriptedSeed>(meta, content, QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 200))));
        silent.back()->silent = true;
        if (!unchokes)
            silent.back()->unchokeDelayMs = -1;
        addresses << silent.back()->address();
    }
    ScriptedSeed seed(meta, content);
    addresses << seed.address();
    QElapsedTimer clock;
    clock.start();
    const auto got = fetchOverTcp(meta, addresses, 15000, [full](TorrentSession::Timings &t) {
        if (!full)
            t.chokedReplace = t.silentReplace = std::chrono::milliseconds(500);
    });
    QVERIFY2(got, "the seed was not reached");
    qInfo("%d silent peers before the seed: done in %lld ms", int(silent.size()), clock.elapsed());
    QCOMPARE(*got, content);
}

// A seed that pushes correct blocks nobody asked for, a burst on each
// connection or one after each answer: those blocks are dropped, the seed is
// kept, and the download finishes from it alone.
void TestSessionFaults::unrequestedBlocksDropped_data()
{
    QTest::addColumn<int>("onConnect");
    QTest::addColumn<int>("perAnswer");
    QTest::newRow("one between answers") << 0 << 1;
    QTest::newRow("40 on each connection") << 40 << 0;
}

void TestSessionFaults::unrequestedBlocksDropped()
{
    QFETCH(int, onConnect);
    QFETCH(int, perAnswer);
    const QByteArray content = randomContent(1 << 20);
    const TorrentMetainfo meta = memoryTorrent(content, 65536);
    ScriptedSeed seed(meta, content);
    seed.junkOnConnect = onConnect;
    seed.junkPerAnswer = perAnswer;
    const auto got = fetchOverTcp(meta, {seed.address()}, 15000);
    QVERIFY2(got, "not done from the seed");
    QCOMPARE(*got, content);
    QVERIFY(seed.junkSent >= 40);
    QCOMPARE(seed.accepted, 1);
}

// A magnet's only peer starts after our first dial was refused: the tracker
// names it again and it is dialled again.
void TestSessionFaults::lateSeedDialledAgain()
{
    const QByteArray content(64 * 1024, 'l');
    const auto [meta, info] = infoTorrent(content, 16384);
    const quint16 port = freeLocalPort();
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", trackerAnswer({port}, 1));
    MetadataFetcher fetcher(meta.infoHash, {tracker.url("/announce").toString()});
    MetadataFetcher::Timings t = quickFetch();
    t.announceRetry = std::chrono::milliseconds(300);
    t.failedRetry = std::chrono::milliseconds(200);
    t.limit = std::chrono::milliseconds(10000);
    fetcher.setTimings(t);
    auto fetching = fetcher.fetch();
    std::unique_ptr<ScriptedSeed> seed;
    QTimer::singleShot(1000, [&] {
        seed = std::make_unique<ScriptedSeed>(meta, content, QHostAddress::LocalHost, port);
        seed->infoBytes = info;
    });
    const std::optional<QByteArray> got = runTask(std::move(fetching), 15000);
    QVERIFY(seed);
    QCOMPARE(seed->port(), port);
    QVERIFY(got.has_value());
    QCOMPARE(*got, info);
}

// A magnet's tracker names thousands of addresses that fail: refused by the
// peer, or at once, without a descriptor left for a socket. They are dialled
// in turns of the event loop, never from inside each other, the list kept is
// bounded, and the fetch ends with nothing at its limit while the event loop
// keeps turning. KESTRO_FULL_SIZE=1: 60,000 of them, the shipped 90 s limit.
void TestSessionFaults::thousandsOfFailingPeers_data()
{
    QTest::addColumn<bool>("noDescriptor");
    QTest::newRow("refused by the peer") << false;
    QTest::newRow("failing at once") << true;
}

void TestSessionFaults::thousandsOfFailingPeers()
{
    QFETCH(bool, noDescriptor);
    const bool full = qEnvironmentVariableIntValue("KESTRO_FULL_SIZE") == 1;
    const int count = full ? 60000 : 20000;
    const quint16 closed = freeLocalPort();
    QByteArray compact;
    for (int i = 0; i < count; ++i) {
        char entry[6];
        qToBigEndian<quint32>(QHostAddress(QStringLiteral("127.1.0.1")).toIPv4Address() + quint32(i), entry);
        qToBigEndian<quint16>(closed, entry + 4);
        compact.append(entry, sizeof entry);
    }
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &old), 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &old); });
    Route route;
    route.path = QStringLiteral("/announce");
    route.handler = [&](const FixtureRequest &) {
        // The answer goes out on sockets already open; no new one opens after it.
        if (noDescriptor) {
            rlimit none = old;
            none.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).count());
            setrlimit(RLIMIT_NOFILE, &none);
        }
        FixtureResponse answer;
        answer.body = "d8:intervali1e5:peers" + QByteArray::number(compact.size()) + ":" + compact + "e";
        return answer;
    };
    tracker.addRoute(route);
    MetadataFetcher fetcher(InfoHash::of("thousands"), {tracker.url("/announce").toString()});
    MetadataFetcher::Timings t = quickFetch();
    const int limitMs = full ? 90000 : 4000;
    t.limit = std::chrono::milliseconds(limitMs);
    t.announceRetry = std::chrono::milliseconds(1000);
    fetcher.setTimings(t);
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    const std::optional<QByteArray> got = runTask(fetcher.fetch(), limitMs + 10000);
    const qint64 took = clock.elapsed();
    setrlimit(RLIMIT_NOFILE, &old);
    qInfo("%d failing peers: ended after %lld ms; the event loop at most %.1f ms late (%.1f ms on the wall)", count,
          took, probe.longestMs(), probe.longestWallMs());
    QVERIFY(!got);
    QVERIFY2(took < limitMs + 250, qPrintable(QString::number(took))); // within its limit, not a rounding later
    QVERIFY2(probe.longestMs() < 250, qPrintable(QString::number(probe.longestMs())));
}

// The tracker's first answer lists nobody (or it hangs, or it answers
// nonsense): the item stays downloading, says that no peer is there while
// none is, and finishes once a seed dials in or the tracker names one.
void TestSessionFaults::emptySwarmKeepsWaiting_data()
{
    QTest::addColumn<QString>("tracker");
    QTest::addColumn<bool>("seedDials");
    QTest::addColumn<QString>("said"); // the item's text while no peer is there
    QTest::newRow("empty answer, the seed dials in") << "empty" << true << uiText("torrentNoPeers");
    QTest::newRow("empty answer, the seed named at the next announce") << "empty" << false << uiText("torrentNoPeers");
    QTest::newRow("hanging tracker, the seed dials in") << "hang" << true << uiText("torrentTrackerTimedOut");
    QTest::newRow("nonsense answer, the seed dials in") << "nonsense" << true << uiText("torrentTrackerUnreadable");
    QTest::newRow("server error, the seed dials in")
        << "error" << true << uiText("torrentTrackerStatusFmt").replace("{n}", "500");
}

void TestSessionFaults::emptySwarmKeepsWaiting()
{
    QFETCH(QString, tracker);
    QFETCH(bool, seedDials);
    QFETCH(QString, said);
    const QByteArray content = randomContent(8 * 16384);
    const auto [info, infoBytes] = infoTorrent(content, 16384);
    ScriptedSeed seed(info, content);
    FixtureServer server;
    QVERIFY(server.listen());
    int asked = 0;
    Route route;
    route.path = QStringLiteral("/announce");
    route.body = trackerAnswer({});
    route.delayMs = 30000; // longer than the announce's time limit
    if (tracker != "hang")
        route.handler = [&](const FixtureRequest &) {
            FixtureResponse answer;
            ++asked;
            if (tracker == "nonsense")
                answer.body = "not bencode";
            else if (tracker == "error")
                answer.status = 500;
            else
                answer.body =
                    trackerAnswer(asked > 1 && !seedDials ? QList<quint16>{seed.port()} : QList<quint16>{}, 1);
            return answer;
        };
    server.addRoute(route);
    const QString url = server.url("/announce").toString();
    QTemporaryDir dir;
    const QString torrentPath = dir.filePath("t.torrent");
    writeFile(torrentPath,
              "d8:announce" + QByteArray::number(url.size()) + ":" + url.toLatin1() + "4:info" + infoBytes + "e");
    TorrentItemPtr item = std::make_shared<TorrentItem>(TorrentService::itemFromMetainfo(
        TorrentMetainfo::parseTorrentFile(readFile(torrentPath)), dir.filePath("out"), torrentPath));
    TorrentService service;
    TorrentSession::Timings t = quick();
    t.trackerSecond = std::chrono::milliseconds(20); // the floor of 60 is 1.2 s
    t.starvedRetry = std::chrono::milliseconds(200);
    service.setSessionTimings(t);
    QList<TorrentStatus> seen;
    bool saidNoPeers = false;
    service.start(item, [&](const TorrentItemPtr &it) {
        seen << it->status;
        saidNoPeers = saidNoPeers || it->error == said;
    });
    QTRY_VERIFY_WITH_TIMEOUT(saidNoPeers, 5000);
    QVERIFY(!seen.contains(TorrentStatus::error));
    if (seedDials) {
        QTest::qWait(300);
        seed.dial(service.session(item->id)->listenPort());
    }
    QTRY_COMPARE_WITH_TIMEOUT(item->status, TorrentStatus::completed, 15000);
    QVERIFY(!seen.contains(TorrentStatus::error));
    QVERIFY(!item->error);
    QCOMPARE(readFile(dir.filePath("out/payload.bin")), content);
    runVoid(service.remove(item->id));
}

// A finished download whose file is changed while the program is stopped:
// the next run checks the changed file's pieces again and fetches them.
void TestSessionFaults::fileChangedBetweenRunsIsCheckedAgain_data()
{
    QTest::addColumn<bool>("changed"); // only the time changes otherwise
    QTest::newRow("bytes zeroed in place") << true;
    QTest::newRow("touched, bytes the same") << false;
}

void TestSessionFaults::fileChangedBetweenRunsIsCheckedAgain()
{
    QFETCH(bool, changed);
    const QByteArray content = randomContent(16 * 65536);
    const TorrentMetainfo meta = memoryTorrent(content, 65536);
    QTemporaryDir dir;
    const QString file = dir.filePath("payload.bin");
    {
        ScriptedSeed seed(meta, content);
        TorrentSession first(meta, dir.path(), {"payload.bin"});
        first.setTimings(quick());
        runVoid(first.start());
        first.onDhtPeers({seed.address()});
        QTRY_VERIFY_WITH_TIMEOUT(first.isDone(), 10000);
        runVoid(first.stop());
    }
    QCOMPARE(readFile(file), content);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(3 * 65536 + 100));
        f.write(changed ? QByteArray(70000, '\0') : content.mid(3 * 65536 + 100, 70000));
        f.close();
        // A later time than the run wrote, however coarse the clock.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    TorrentSession second(meta, dir.path(), {"payload.bin"});
    second.setTimings(quick());
    runVoid(second.start());
    QCOMPARE(second.isDone(), !changed);
    if (changed) {
        QCOMPARE(second.progress(), 100.0 * 14 / 16);
        ScriptedSeed seed(meta, content);
        second.onDhtPeers({seed.address()});
        QTRY_VERIFY_WITH_TIMEOUT(second.isDone(), 10000);
        QCOMPARE(seed.requests, 8); // the two pieces hit, four blocks each
    }
    runVoid(second.stop());
    QCOMPARE(readFile(file), content);
}

// The tracker hands us our own address (on the address we listen on, or on
// another of this machine's): the connection is dropped at the handshake and
// the address is not dialled again.
void TestSessionFaults::ownAddressDropped_data()
{
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<QString>("named");
    QTest::newRow("the address we listen on") << "127.0.0.1"
                                              << "127.0.0.1";
    QTest::newRow("another address of ours") << "0.0.0.0"
                                             << "127.0.0.3";
}

void TestSessionFaults::ownAddressDropped()
{
    QFETCH(QString, listenOn);
    QFETCH(QString, named);
    const QByteArray content = randomContent(4 * 65536);
    const TorrentMetainfo base = memoryTorrent(content, 65536);
    const quint16 port = freeLocalPort();
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", "d8:intervali3600e5:peers6:" + compactPeers({port}, QHostAddress(named)) + "e");
    TorrentMetainfo meta = base;
    meta.trackers = {tracker.url("/announce").toString()};
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    TorrentSession::Timings t = quick();
    t.listenPort = port;
    t.listenAddress = QHostAddress(listenOn);
    session.setTimings(t);
    runVoid(session.start());
    QCOMPARE(session.listenPort(), port);
    QTRY_VERIFY(!session.candidates().isEmpty());
    QTest::qWait(1000);
    QCOMPARE(session.openConnections(), 0);
    runVoid(session.stop());
}

// 2,000 trackers that refuse, one that names the seed last: a bounded number
// is asked at once, and the seed is still reached.
void TestSessionFaults::thousandsOfTrackers()
{
    const QByteArray content = randomContent(4 * 65536);
    TorrentMetainfo meta = memoryTorrent(content, 65536);
    ScriptedSeed seed(meta, content);
    FixtureServer good;
    QVERIFY(good.listen());
    good.get("/announce", trackerAnswer({seed.port()}));
    const quint16 closed = freeLocalPort();
    for (int i = 0; i < 2000; ++i)
        meta.trackers << QStringLiteral("http://127.0.0.1:%1/announce?n=%2").arg(closed).arg(i);
    meta.trackers << good.url("/announce").toString();
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quick());
    int most = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { most = std::max(most, session.announcesInFlight()); });
    watch.start(1);
    auto starting = session.start();
    most = std::max(most, session.announcesInFlight());
    runVoid(std::move(starting), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 60000);
    QVERIFY2(most <= TorrentSession::kMaxAnnouncing, qPrintable(QString::number(most)));
    runVoid(session.stop());
}

// A liar that sent bad pieces dials in again from new ports once banned: it
// is refused before it is asked for anything, whether it keeps its peer id
// or brings a new one each time (then only its address tells it); an honest
// seed still finishes the download.
void TestSessionFaults::liarRefusedOnReturn_data()
{
    QTest::addColumn<QString>("liarHost");
    QTest::addColumn<QString>("honestHost"); // never the liar's: that address stays banned
    QTest::addColumn<bool>("newIdEachTime");
    QTest::addColumn<int>("comebacks");
    QTest::newRow("same id from a new port") << "127.0.0.1"
                                             << "127.0.0.2" << false << 1;
    QTest::newRow("new id and port each time") << "127.0.0.2"
                                               << "127.0.0.3" << true << 5;
}

void TestSessionFaults::liarRefusedOnReturn()
{
    QFETCH(QString, liarHost);
    QFETCH(QString, honestHost);
    QFETCH(bool, newIdEachTime);
    QFETCH(int, comebacks);
    const QByteArray content = randomContent(16 * 65536);
    const TorrentMetainfo meta = memoryTorrent(content, 65536);
    ScriptedSeed liar(meta, content, QHostAddress(liarHost));
    liar.peerId = QByteArray(20, 'l');
    liar.newIdEachTime = newIdEachTime;
    for (int k = 0; k < 16; ++k)
        liar.corrupt.insert(k);
    ScriptedSeed honest(meta, content, QHostAddress(honestHost));
    honest.peerId = QByteArray(20, 'h');
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quick());
    runVoid(session.start());
    liar.dial(session.listenPort());
    QTRY_COMPARE_WITH_TIMEOUT(session.bannedAddresses().size(), 1, 5000);
    QTRY_COMPARE(liar.open, 0);
    const int asked = liar.requests;
    for (int i = 0; i < comebacks; ++i) {
        liar.dial(session.listenPort());
        QTRY_COMPARE(liar.open, 0);
    }
    QCOMPARE(liar.requests, asked);
    honest.dial(session.listenPort());
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 10000);
    QCOMPARE(readFile(dir.filePath("payload.bin")), content);
    runVoid(session.stop());
}

// A torrent larger than the free space is refused before a byte is written;
// a disk that fills anyway (space taken meanwhile) ends the session with
// the reason, never an empty error.
void TestSessionFaults::diskTooSmall()
{
    setCurrentLang(AppLang::en);
    const QByteArray content = randomContent(2 * 1024 * 1024);
    const TorrentMetainfo meta = memoryTorrent(content, 32768);
    QTemporaryDir dir;
    {
        TorrentStorage::setFreeSpace([](const QString &) { return qint64(1024 * 1024); });
        const auto restore = qScopeGuard([] { TorrentStorage::setFreeSpace({}); });
        TorrentSession session(meta, dir.path(), pathsOf(meta));
        session.setTimings(quick());
        try {
            runVoid(session.start());
            QFAIL("started without room for the files");
        } catch (const StorageError &e) {
            QCOMPARE(userMessage(e), QStringLiteral("Not enough space on the disk for this file"));
        }
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    SmallDisk disk(dir.filePath("small"), 1024 * 1024);
    std::optional<FileSizeLimit> limit;
    TorrentStorage::setFreeSpace([](const QString &) { return qint64(-1); }); // unknown: the start lets it through
    const auto restore = qScopeGuard([] { TorrentStorage::setFreeSpace({}); });
    ScriptedSeed seed(meta, content);
    TorrentSession session(meta, dir.filePath("small"), pathsOf(meta));
    session.setTimings(quick());
    runVoid(session.start());
    if (!disk.mounted())
        limit.emplace(512 * 1024);
    session.onDhtPeers({seed.address()});
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone() || session.failure(), 30000);
    limit.reset();
    QVERIFY(session.failure() && !session.failure()->isEmpty());
    if (disk.mounted())
        QCOMPARE(*session.failure(), QStringLiteral("Not enough space on the disk for this file"));
    runVoid(session.stop());
}

QTEST_GUILESS_MAIN(TestSessionFaults)
#include "tst_SessionFaults.moc"
