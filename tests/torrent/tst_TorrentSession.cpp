// The session, the metadata fetch and the service on their own, with small
// fixtures: metainfo built here, fake peers on 127.0.0.1 and connections fed
// their messages directly.

#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "tests/support/RunTask.h"
#include "tests/torrent/LocalPeers.h"
#include "tests/torrent/ScriptedSeed.h"
#include "tests/torrent/SessionFixture.h"
#include "torrent/Bencode.h"
#include "torrent/DhtLookup.h"
#include "torrent/InfoCopy.h"
#include "torrent/MetadataFetcher.h"
#include "torrent/TorrentService.h"
#include "torrent/TorrentSession.h"
#include "torrent/TrackerClient.h"

#include "tests/support/FixtureServer.h"

#include <QNetworkDatagram>
#include <QNetworkProxyFactory>
#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr int kPiece = 16384;

// A metainfo over `files` (name -> bytes) with 16 KiB pieces; several files
// go under the folder "pack".
struct Fixture {
    TorrentMetainfo meta;
    QByteArray torrentBytes;
    QByteArray stream;
    QList<QPair<QString, QByteArray>> files;

    explicit Fixture(QList<QPair<QString, QByteArray>> content, QStringList trackers = {}) : files(std::move(content))
    {
        for (const auto &f : files)
            stream += f.second;
        QByteArray hashes;
        for (qsizetype at = 0; at < stream.size(); at += kPiece)
            hashes += QCryptographicHash::hash(stream.mid(at, kPiece), QCryptographicHash::Sha1);
        BDict info;
        info.insert("piece length", BValue(kPiece));
        info.insert("pieces", BValue(hashes));
        if (files.size() == 1) {
            info.insert("name", BValue(files[0].first));
            info.insert("length", BValue(qint64(files[0].second.size())));
        } else {
            info.insert("name", BValue("pack"));
            BList list;
            for (const auto &f : files)
                list.push_back(BValue(
                    BDict{{"length", BValue(qint64(f.second.size()))}, {"path", BValue(BList{BValue(f.first)})}}));
            info.insert("files", BValue(list));
        }
        BDict root;
        if (!trackers.isEmpty())
            root.insert("announce", BValue(trackers.first()));
        if (trackers.size() > 1) {
            BList tier;
            for (const QString &t : trackers)
                tier.push_back(BValue(t.toUtf8()));
            root.insert("announce-list", BValue(BList{BValue(tier)}));
        }
        root.insert("info", BValue(info));
        torrentBytes = bencodeEncode(BValue(root));
        meta = TorrentMetainfo::parseTorrentFile(torrentBytes);
    }
    QSet<QString> allPaths() const
    {
        QSet<QString> out;
        for (const auto &f : meta.files)
            out << f.path;
        return out;
    }
    // Writes the content and a resume file that claims every piece.
    void writeComplete(const QString &folder) const
    {
        for (qsizetype i = 0; i < meta.files.size(); ++i)
            writeFile(folder + "/" + meta.files[i].path, files[i].second);
        writeFile(folder + "/." + meta.infoHash.hex() + ".resume", QByteArray((meta.pieceCount() + 7) / 8, char(0xff)));
    }
};

QByteArray bytesOf(qsizetype size, char seed)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(seed + i * 31 % 251);
    return out;
}

QByteArray message(quint8 id, const QByteArray &payload)
{
    QByteArray out;
    const quint32 length = quint32(payload.size() + 1);
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    out.append(char(id)).append(payload);
    return out;
}

QByteArray handshake(const InfoHash &infoHash, bool extensions)
{
    QByteArray reserved(8, '\0');
    if (extensions)
        reserved[5] = 0x10;
    return QByteArray(1, char(19)) + "BitTorrent protocol" + reserved + infoHash.bytes() + QByteArray(20, 'p');
}

// A peer connection that has "received" a handshake and an extended
// handshake with the given ut_metadata id and metadata size.
PeerConnection *peerWith(QObject *parent, const InfoHash &infoHash, bool extensions, std::optional<int> utMetadata,
                         std::optional<qint64> size)
{
    auto *c = new PeerConnection("127.0.0.1", 1, infoHash, generatePeerId(), 0, nullptr, parent);
    c->onData(handshake(infoHash, extensions));
    BDict ext;
    BDict m;
    if (utMetadata)
        m.insert("ut_metadata", BValue(*utMetadata));
    ext.insert("m", BValue(m));
    if (size)
        ext.insert("metadata_size", BValue(*size));
    c->onData(message(20, QByteArray(1, '\0') + bencodeEncode(BValue(ext))));
    return c;
}

// 16 pieces of 64 KiB for the scripted seeds.
QByteArray sixteenPieces()
{
    QByteArray content(16 * 65536, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 5);
    return content;
}

// The event of each announce the tracker got, "-" for none.
QByteArrayList announceEvents(const FixtureServer &server)
{
    QByteArrayList events;
    for (const FixtureRequest &r : server.requests()) {
        QByteArray event = "-";
        for (const QByteArray &p : r.target.mid(r.target.indexOf('?') + 1).split('&'))
            if (p.startsWith("event="))
                event = p.mid(6);
        events << event;
    }
    return events;
}

} // namespace

class TestTorrentSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { DhtLookup::setBootstrapRouters({}); }
    // As the program's quit does: no announce of a test runs on past the process.
    void cleanupTestCase() { kestro::waitForClosingAnnounces(std::chrono::seconds(3)); }

    void metadataAssembly_data();
    void metadataAssembly();
    void metadataPeersNotAsked_data();
    void metadataPeersNotAsked();
    void metadataFetchAnnounces_data();
    void metadataFetchAnnounces();
    void metadataPastStaleAddresses();

    void finishedFromResumeOpensNothing();
    void emptySelectionCompletesAtOnce();
    void addressesThatAreNeverTried();
    void addressesNoPeerCanHave_data();
    void addressesNoPeerCanHave();
    void candidateListBounded();
    void socketsAskNoProxySetUp();
    void trackerFailureSetsErrorCode_data();
    void trackerFailureSetsErrorCode();
    void noPeersNoteStaysUntilAPeer_data();
    void noPeersNoteStaysUntilAPeer();
    void peerClosingQuicklyBacksOff_data();
    void peerClosingQuicklyBacksOff();
    void trackerIntervals_data();
    void trackerIntervals();
    void closingAnnounces_data();
    void closingAnnounces();
    void closingAnnouncesEndWithinTheQuit_data();
    void closingAnnouncesEndWithinTheQuit();
    void firstAnswerIsUsedAtOnce();
    void incomingPeers_data();
    void incomingPeers();
    void utpPeerDialledBackOverTcp_data();
    void utpPeerDialledBackOverTcp();
    void utpKeptWhenTcpFails_data();
    void utpKeptWhenTcpFails();
    void starvedSessionAsksAgain_data();
    void starvedSessionAsksAgain();
    void lateSeedFound_data();
    void lateSeedFound();
    void deadAddressesBeforeTheSeed_data();
    void deadAddressesBeforeTheSeed();
    void peersHangingUpOnOurHandshake();
    void peerOfAnotherTorrentIsNoEncryptionRefusal();

    void rateText_data();
    void rateText();
    void torrentFileOfAnotherTorrentFails();
    void endedSessionStartsAfresh();
    void infoCopyOutlivesTheTorrentFile_data();
    void infoCopyOutlivesTheTorrentFile();
    void removeWhileFetchingChangesNothing();
    void deleteFiles_data();
    void deleteFiles();
};

// ---------------------------------------------------------------- metadata

void TestTorrentSession::metadataAssembly_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QList<int>>("sent"); // pieces sent, in order; -1: piece 0 one byte short
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("startsOver"); // the size is forgotten after a hash mismatch
    QTest::newRow("exactly one piece") << kPiece << 1 << QList<int>{0} << true << false;
    QTest::newRow("one byte over: two pieces") << kPiece + 1 << 2 << QList<int>{1, 0} << true << false;
    QTest::newRow("beyond the size and repeats change nothing")
        << kPiece + 1 << 2 << QList<int>{7, 1, 1, 0} << true << false;
    QTest::newRow("short piece: zeros, hash fails, starts over")
        << kPiece * 2 << 2 << QList<int>{-1, 1} << false << true;
    QTest::newRow("missing piece: still assembling") << kPiece * 3 << 3 << QList<int>{0, 2} << false << false;
}

void TestTorrentSession::metadataAssembly()
{
    QFETCH(int, size);
    QFETCH(int, pieces);
    QFETCH(QList<int>, sent);
    QFETCH(bool, done);
    QFETCH(bool, startsOver);
    const QByteArray metadata = bytesOf(size, 'm');
    const InfoHash infoHash = InfoHash::of(metadata);
    MetadataFetcher fetcher(infoHash, {});
    PeerConnection *peer = peerWith(&fetcher, infoHash, true, 3, size);
    fetcher.requestPieces(peer);
    QCOMPARE(fetcher.metadataSize(), qint64(size));
    QCOMPARE(fetcher.pieceCount(), pieces);
    for (int k : sent) {
        if (k < 0)
            fetcher.onPiece(peer, 0, metadata.left(kPiece - 1));
        else
            fetcher.onPiece(peer, k, metadata.mid(qint64(k) * kPiece, kPiece));
    }
    QCOMPARE(fetcher.isDone(), done);
    QCOMPARE(fetcher.metadataSize() == 0, startsOver);
    if (done)
        QCOMPARE(runTask(fetcher.fetch()), std::optional<QByteArray>(metadata));
}

void TestTorrentSession::metadataPeersNotAsked_data()
{
    QTest::addColumn<bool>("extensions");
    QTest::addColumn<std::optional<int>>("utMetadata");
    QTest::addColumn<std::optional<qint64>>("size");
    QTest::newRow("no extension bit") << false << std::optional<int>(3) << std::optional<qint64>(100);
    QTest::newRow("no ut_metadata") << true << std::optional<int>() << std::optional<qint64>(100);
    QTest::newRow("no metadata_size") << true << std::optional<int>(3) << std::optional<qint64>();
    QTest::newRow("metadata_size above 16 MiB")
        << true << std::optional<int>(3) << std::optional<qint64>(MetadataFetcher::kMaxMetadataSize + 1);
}

void TestTorrentSession::metadataPeersNotAsked()
{
    QFETCH(bool, extensions);
    QFETCH(std::optional<int>, utMetadata);
    QFETCH(std::optional<qint64>, size);
    const InfoHash infoHash = *InfoHash::fromBytes(QByteArray(20, 'h'));
    MetadataFetcher fetcher(infoHash, {});
    fetcher.requestPieces(peerWith(&fetcher, infoHash, extensions, utMetadata, size));
    QCOMPARE(fetcher.metadataSize(), qint64(0));
    // A later honest peer is still heard.
    fetcher.requestPieces(peerWith(&fetcher, infoHash, true, 2, 40000));
    QCOMPARE(fetcher.metadataSize(), qint64(40000));
}

void TestTorrentSession::metadataFetchAnnounces_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("announces"); // waited for; 1: no second one in the time watched
    // A seed that announces after our first ask is found by a later one.
    QTest::newRow("asked again") << QByteArray("d8:intervali1800e5:peers0:e") << 3;
    QTest::newRow("min interval respected") << QByteArray("d8:intervali1800e12:min intervali900e5:peers0:e") << 1;
}

void TestTorrentSession::metadataFetchAnnounces()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, announces);
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", answer);
    MetadataFetcher fetcher(*InfoHash::fromBytes(QByteArray(20, 'h')), {tracker.url("/announce").toString()});
    MetadataFetcher::Timings t;
    t.announceRetry = std::chrono::milliseconds(40);
    t.listenAddress = QHostAddress::LocalHost;
    fetcher.setTimings(t);
    auto fetch = fetcher.fetch();
    QVERIFY(QTest::qWaitFor([&] { return tracker.requests().size() >= announces; }, 10000));
    if (announces == 1)
        QTest::qWait(400);
    const QByteArrayList events = announceEvents(tracker);
    QVERIFY2(announces == 1 ? events.size() == 1 : events.size() >= announces, QByteArray::number(events.size()));
    QCOMPARE(events.first(), QByteArray("started"));
    QCOMPARE(events.count("-"), events.size() - 1);
    // Announced as a leecher on the port it listens on, where a peer can reach it.
    QVERIFY(fetcher.listenPort() != 0);
    const QByteArray first = tracker.requests().first().target;
    QVERIFY2(first.contains("&port=" + QByteArray::number(fetcher.listenPort()) + "&"), first);
    QVERIFY2(first.contains("&left=" + QByteArray::number(MetadataFetcher::kUnknownLeft)), first);
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, fetcher.listenPort());
    QVERIFY(peer.waitForConnected(2000));
    QTRY_VERIFY_WITH_TIMEOUT(peer.bytesAvailable() >= 68, 2000); // our handshake
    QCOMPARE(peer.read(68).mid(28, 20), QByteArray(20, 'h'));
    fetcher.cancel();
    QCOMPARE(runTask(std::move(fetch)), std::optional<QByteArray>());
}

// A tracker lists stale addresses before the one seed: ports where something
// takes the connection and never speaks, and ports where nothing listens.
// The seed is still reached at once, with the fetch's real waits.
void TestTorrentSession::metadataPastStaleAddresses()
{
    const QByteArray content = sixteenPieces();
    const auto [meta, info] = test::infoTorrent(content, 65536);
    ScriptedSeed seed(meta, content);
    seed.infoBytes = info;
    std::vector<std::unique_ptr<QTcpServer>> mute;
    QList<quint16> ports;
    for (int i = 0; i < 20; ++i) {
        mute.push_back(std::make_unique<QTcpServer>());
        QVERIFY(mute.back()->listen(QHostAddress::LocalHost));
        ports << mute.back()->serverPort();
    }
    for (int i = 0; i < 10; ++i) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        ports << closed.serverPort();
    }
    ports << seed.port();
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", trackerAnswer(ports));
    MetadataFetcher fetcher(meta.infoHash, {tracker.url("/announce").toString()});
    MetadataFetcher::Timings t;
    t.limit = std::chrono::milliseconds(4000);
    t.listenAddress = QHostAddress::LocalHost;
    fetcher.setTimings(t);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runTask(fetcher.fetch(), 8000), std::optional<QByteArray>(info));
    QVERIFY2(clock.elapsed() < 2000, QByteArray::number(clock.elapsed()));
}

// ----------------------------------------------------------------- session

void TestTorrentSession::finishedFromResumeOpensNothing()
{
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(40000, 'a')}, {"b.bin", bytesOf(100, 'b')}}, {"http://127.0.0.1:1/announce"});
    f.writeComplete(dir.path());
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    int reports = 0;
    session.onUpdate = [&](TorrentSession *) { ++reports; };
    runVoid(session.start());
    QVERIFY(session.isDone());
    QCOMPARE(session.progress(), 100.0);
    QCOMPARE(reports, 1);
    QVERIFY(!session.isRunning());
    QVERIFY(!session.hasUtp());
    QVERIFY(!session.hasDht());
    QCOMPARE(session.announcePasses(), 0);
}

void TestTorrentSession::emptySelectionCompletesAtOnce()
{
    // Files of no bytes need no peer: the download is complete once they exist.
    QTemporaryDir dir;
    const Fixture f({{"empty", QByteArray()}, {"data.bin", bytesOf(5000, 'd')}}, {"http://127.0.0.1:1/announce"});
    TorrentSession session(f.meta, dir.path(), {"pack/empty"});
    session.setTimings(quickTimings());
    runVoid(session.start());
    QVERIFY(session.isDone());
    QCOMPARE(session.progress(), 100.0);
    QVERIFY(!session.isRunning());
    QVERIFY(QFileInfo(dir.path() + "/pack/empty").isFile());
    QVERIFY(!QFileInfo::exists(dir.path() + "/pack/data.bin"));
    runVoid(session.stop());
}

namespace {

// Counts what is asked of the proxy set-up. The system's answers through
// libproxy while the asking thread waits: 50 ms and more on a busy machine.
class CountingProxyFactory : public QNetworkProxyFactory {
public:
    explicit CountingProxyFactory(int &asked) : m_asked(asked) { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        ++m_asked;
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

private:
    int &m_asked;
};

} // namespace

// Listening for peers, uTP, the DHT and a UDP tracker each open a socket of
// their own; none of them asks for a proxy.
void TestTorrentSession::socketsAskNoProxySetUp()
{
    int asked = 0;
    QNetworkProxyFactory::setApplicationProxyFactory(new CountingProxyFactory(asked));
    const auto restore = qScopeGuard([] { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); });
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    runVoid(session.start());
    QVERIFY(session.listenPort() != 0);

    QUdpSocket silentNode;
    silentNode.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(silentNode.bind(QHostAddress::LocalHost));
    DhtLookup::setBootstrapRouters({{QStringLiteral("127.0.0.1"), silentNode.localPort()}});
    DhtLookup lookup(f.meta.infoHash, {});
    lookup.start();
    QTRY_VERIFY(silentNode.hasPendingDatagrams());
    DhtLookup::setBootstrapRouters({});

    TrackerClient tracker;
    tracker.timeouts.udp = std::chrono::milliseconds(100);
    runTask(tracker.announce(f.meta.infoHash, 0, QByteArray(20, 'p'),
                             QStringLiteral("udp://127.0.0.1:%1/announce").arg(silentNode.localPort())));
    QCOMPARE(asked, 0);
    runVoid(session.stop());
}

// Addresses no peer can answer from are not even kept: a dial to one fails
// at once, and a tracker may name thousands.
void TestTorrentSession::addressesNoPeerCanHave_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("kept");
    QTest::newRow("multicast") << "224.0.0.251:6881" << false;
    QTest::newRow("broadcast") << "255.255.255.255:6881" << false;
    QTest::newRow("unspecified") << "0.0.0.0:6881" << false;
    QTest::newRow("unspecified IPv6") << ":::6881" << false;
    QTest::newRow("multicast IPv6") << "ff02::1:6881" << false;
    QTest::newRow("loopback") << "127.0.0.1:6881" << true;
    QTest::newRow("a name") << "peer.example:6881" << true;
}

void TestTorrentSession::addressesNoPeerCanHave()
{
    QFETCH(QString, address);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    session.onDhtPeers({address});
    QCOMPARE(session.candidates().contains(address), kept);
}

// A tracker naming tens of thousands: a bounded number is kept, and those
// whose dial failed make room for new ones.
void TestTorrentSession::candidateListBounded()
{
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    runVoid(session.start());
    const quint16 closed = freeLocalPort();
    const auto many = [&](int from, int count) {
        QStringList out;
        for (int i = from; i < from + count; ++i)
            out << QStringLiteral("127.2.%1.%2:%3").arg(i / 250).arg(1 + i % 250).arg(closed);
        return out;
    };
    session.onDhtPeers(many(0, PeerFinder::kMaxCandidates + 500));
    QCOMPARE(session.candidates().size(), PeerFinder::kMaxCandidates);
    QTRY_VERIFY_WITH_TIMEOUT(session.failedAddresses().size() >= 100, 10000);
    session.onDhtPeers(many(PeerFinder::kMaxCandidates + 500, 50));
    QCOMPARE(session.candidates().size(), PeerFinder::kMaxCandidates);
    QVERIFY(session.candidates().contains(many(PeerFinder::kMaxCandidates + 549, 1).first()));
    runVoid(session.stop());
}

void TestTorrentSession::addressesThatAreNeverTried()
{
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    runVoid(session.start());
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    session.onDhtPeers({"127.0.0.1", ":6881", "127.0.0.1:0", "127.0.0.1:x", refused});
    QCOMPARE(session.candidates().size(), 5);
    QVERIFY(QTest::qWaitFor([&] { return session.failedAddresses().contains(refused); }, 5000));
    QTest::qWait(200);
    QCOMPARE(session.failedAddresses(), QSet<QString>{refused});
    runVoid(session.stop());
}

void TestTorrentSession::trackerFailureSetsErrorCode_data()
{
    // "fixture": a tracker of the test that answers `answer`.
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("errorCode");
    QTest::addColumn<QString>("reason"); // shown with the error
    QTest::newRow("tracker answers nothing")
        << QStringList{"http://127.0.0.1:1/announce"} << QByteArray() << true << QString();
    QTest::newRow("no tracker at all") << QStringList{} << QByteArray() << false << QString();
    QTest::newRow("tracker refuses with a reason")
        << QStringList{"fixture"} << QByteArray("d14:failure reason22:torrent not registerede") << true
        << "torrent not registered";
}

void TestTorrentSession::trackerFailureSetsErrorCode()
{
    QFETCH(QStringList, trackers);
    QFETCH(QByteArray, answer);
    QFETCH(bool, errorCode);
    QFETCH(QString, reason);
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", answer);
    trackers.replaceInStrings("fixture", tracker.url("/announce").toString());
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, trackers);
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    runVoid(session.start());
    QCOMPARE(session.errorCode().has_value(), errorCode);
    if (errorCode)
        QCOMPARE(*session.errorCode(), QStringLiteral("tracker_failed"));
    QCOMPARE(session.trackerFailure(), reason);
    if (!reason.isEmpty()) {
        // The row says what the tracker said.
        auto item = std::make_shared<TorrentItem>();
        ActiveTorrent active;
        active.item = item;
        active.onSessionUpdate(&session);
        QVERIFY2(item->error && item->error->contains(reason), qPrintable(item->error.value_or("none")));
    }
    runVoid(session.stop());
}

// With the only tracker down, the row says so until a peer is really
// there: a connection to our port that never shakes hands (a port probe,
// a stray client) or one for another torrent is no peer found.
void TestTorrentSession::noPeersNoteStaysUntilAPeer_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<bool>("notePasses");
    QTest::newRow("a connection that never shakes hands") << "silent" << false;
    QTest::newRow("a peer of another torrent") << "other" << false;
    QTest::newRow("a seed of this torrent") << "seed" << true;
}

void TestTorrentSession::noPeersNoteStaysUntilAPeer()
{
    QFETCH(QString, caller);
    QFETCH(bool, notePasses);
    setCurrentLang(AppLang::en);
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, {"http://127.0.0.1:1/announce"});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    auto item = std::make_shared<TorrentItem>();
    ActiveTorrent active;
    active.item = item;
    const QString note = uiText("torrentTrackerUnreachable");
    bool noted = false;
    int reportsWithoutNote = 0;
    session.onUpdate = [&](TorrentSession *s) {
        active.onSessionUpdate(s);
        noted = noted || item->error == note;
        if (noted && item->status == TorrentStatus::downloading && item->error != note)
            ++reportsWithoutNote;
    };
    runVoid(session.start());
    QTRY_VERIFY(noted);

    const QByteArray otherContent(30000, 'o');
    ScriptedSeed other(memoryTorrent(otherContent, kPiece), otherContent);
    ScriptedSeed seed(f.meta, f.stream);
    QTcpSocket silent;
    if (caller == "silent") {
        silent.connectToHost(QHostAddress::LocalHost, session.listenPort());
        QVERIFY(silent.waitForConnected(2000));
        QTRY_COMPARE(session.openConnections(), 1);
        QTest::qWait(300); // ticks and announces while it is open
        silent.close();
    } else {
        (caller == "other" ? other : seed).dial(session.listenPort());
    }
    if (notePasses) {
        QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 5000);
        QVERIFY(!item->error);
    } else {
        QTest::qWait(600); // ticks and announces after it went
        QCOMPARE(session.openConnections(), 0);
        QCOMPARE(reportsWithoutNote, 0);
        QCOMPARE(item->error, std::optional<QString>(note));
        QCOMPARE(session.errorCode(), std::optional<QString>(QStringLiteral("tracker_failed")));
    }
    runVoid(session.stop());
}

void TestTorrentSession::peerClosingQuicklyBacksOff_data()
{
    QTest::addColumn<bool>("answersHandshake");
    QTest::addColumn<int>("maxConnections");
    // Without a handshake the address is never tried again; with one it is
    // tried again after 0.3, 0.6, 1.2 s: at most 4 connections in 2 s, where
    // a retry on every 50 ms tick would make dozens.
    QTest::newRow("closes before its handshake") << false << 1;
    QTest::newRow("closes right after its handshake") << true << 4;
}

void TestTorrentSession::peerClosingQuicklyBacksOff()
{
    QFETCH(bool, answersHandshake);
    QFETCH(int, maxConnections);
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int accepted = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            ++accepted;
            connect(s, &QTcpSocket::readyRead, s, [s, &f, answersHandshake] {
                if (s->bytesAvailable() < 68)
                    return;
                if (answersHandshake)
                    s->write(handshake(f.meta.infoHash, false));
                s->disconnectFromHost();
            });
        }
    });
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    runVoid(session.start());
    session.onDhtPeers({QStringLiteral("127.0.0.1:%1").arg(server.serverPort())});
    QTest::qWait(2000);
    QVERIFY2(accepted >= 1 && accepted <= maxConnections, qPrintable(QString::number(accepted)));
    if (answersHandshake)
        QVERIFY(accepted >= 2);
    runVoid(session.stop());
}

// ----------------------------------------------------------------- service

void TestTorrentSession::rateText_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("kilobytes, no decimals") << qint64(2048 + 1000) << "2 KB";
    QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
    QTest::newRow("no unit above MB") << qint64(5) * 1024 * 1048576 << "5120.0 MB";
}

void TestTorrentSession::rateText()
{
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    QCOMPARE(formatSize(rate, SizeStyle::torrentRate), text);
}

void TestTorrentSession::torrentFileOfAnotherTorrentFails()
{
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    const Fixture other({{"a.bin", bytesOf(30000, 'o')}});
    writeFile(dir.filePath("other.torrent"), other.torrentBytes);
    auto item = std::make_shared<TorrentItem>(
        TorrentService::itemFromMetainfo(f.meta, dir.path(), dir.filePath("other.torrent")));
    TorrentService service;
    runVoid(service.start(item, {}));
    QCOMPARE(item->status, TorrentStatus::error);
    // Read as no metadata at all, in the interface language.
    QCOMPARE(item->error.value_or(QString()), uiText("torrentMetadataFailed"));
    QVERIFY(!service.isRunning(item->id));
    QVERIFY(!QFile::exists(dir.filePath("a.bin")));
}

void TestTorrentSession::endedSessionStartsAfresh()
{
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}});
    f.writeComplete(dir.path());
    writeFile(dir.filePath("t.torrent"), f.torrentBytes);
    auto item =
        std::make_shared<TorrentItem>(TorrentService::itemFromMetainfo(f.meta, dir.path(), dir.filePath("t.torrent")));
    TorrentService service;
    QList<TorrentStatus> seen;
    auto record = [&](const TorrentItemPtr &it) { seen << it->status; };
    runVoid(service.start(item, record));
    QCOMPARE(item->status, TorrentStatus::completed);
    // The user resumes the finished torrent: it must end again, not sit "downloading".
    seen.clear();
    runVoid(service.start(item, record));
    QVERIFY(QTest::qWaitFor([&] { return item->status == TorrentStatus::completed; }, 3000));
    QCOMPARE(seen, (QList<TorrentStatus>{TorrentStatus::downloading, TorrentStatus::completed}));
}

// The .torrent an item came from is deleted (a browser's temporary folder), or
// a magnet's peers are gone: the copy of the info dictionary kept at the
// first start serves the next one; removing the item removes the copy.
void TestTorrentSession::infoCopyOutlivesTheTorrentFile_data()
{
    QTest::addColumn<bool>("magnet");
    QTest::newRow(".torrent file deleted") << false;
    QTest::newRow("magnet link, no peer left") << true;
}

void TestTorrentSession::infoCopyOutlivesTheTorrentFile()
{
    QFETCH(bool, magnet);
    QTemporaryDir dir, data;
    const QByteArray content = sixteenPieces();
    const auto [meta, info] = test::infoTorrent(content, 65536);
    auto seed = std::make_unique<ScriptedSeed>(meta, content);
    seed->infoBytes = info;
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", trackerAnswer({seed->port()}));
    const QByteArray announce = tracker.url("/announce").toEncoded();
    const QString torrentFile = dir.filePath("t.torrent");
    writeFile(torrentFile,
              "d8:announce" + QByteArray::number(announce.size()) + ":" + announce + "4:info" + info + "e");
    TorrentItemPtr item;
    if (magnet)
        item = std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(
            "magnet:?xt=urn:btih:" + meta.infoHash.hex()
                + "&tr=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(announce))),
            dir.filePath("out")));
    else
        item = std::make_shared<TorrentItem>(
            runTask(TorrentService::itemFromTorrentFile(torrentFile, dir.filePath("out"))));
    MetadataFetcher::Timings fetch;
    fetch.connectLoop = std::chrono::milliseconds(100);
    fetch.limit = std::chrono::milliseconds(1500);
    fetch.listenAddress = QHostAddress::LocalHost;
    const QString copies = data.filePath("torrent_info");
    {
        TorrentService service;
        service.setSessionTimings(quickTimings());
        service.setFetcherTimings(fetch);
        service.setInfoFolder(copies);
        runVoid(service.start(item, {}));
        QTRY_COMPARE_WITH_TIMEOUT(item->status, TorrentStatus::completed, 10000);
        QCOMPARE(InfoCopy::load(copies, meta.infoHash.hex()), std::optional<QByteArray>(info));
    }
    // The next run of the program: the .torrent is gone, and so is every peer.
    QVERIFY(QFile::remove(torrentFile));
    seed.reset();
    item->status = TorrentStatus::queued;
    TorrentService service;
    service.setSessionTimings(quickTimings());
    service.setFetcherTimings(fetch);
    service.setInfoFolder(copies);
    runVoid(service.start(item, {}));
    QTRY_VERIFY_WITH_TIMEOUT(item->status == TorrentStatus::completed || item->status == TorrentStatus::error, 5000);
    QCOMPARE(item->error.value_or(QString()), QString());
    QCOMPARE(item->status, TorrentStatus::completed);
    QCOMPARE(readFile(dir.filePath("out/payload.bin")), content);
    runVoid(service.remove(item->id));
    QVERIFY(!InfoCopy::load(copies, meta.infoHash.hex()));
}

void TestTorrentSession::removeWhileFetchingChangesNothing()
{
    QTemporaryDir dir;
    auto item = std::make_shared<TorrentItem>(
        TorrentService::itemFromMagnet("magnet:?xt=urn:btih:" + QString(40, 'a') + "&dn=x", dir.path()));
    TorrentService service;
    int updates = 0;
    bool ended = false;
    service.start(item, [&](const TorrentItemPtr &) { ++updates; }).then([&] { ended = true; });
    QCOMPARE(item->status, TorrentStatus::fetching);
    QVERIFY(service.isFetching(item->id));
    service.pause(item->id); // the fetch is given up, and the item says so
    QCOMPARE(item->status, TorrentStatus::paused);
    QVERIFY(!service.isFetching(item->id));
    QCOMPARE(updates, 2);
    runVoid(service.remove(item->id));
    QVERIFY(QTest::qWaitFor([&] { return ended; }, 3000));
    QCOMPARE(item->status, TorrentStatus::paused);
    QCOMPARE(updates, 2);
    QVERIFY(!service.isRunning(item->id));
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestTorrentSession::deleteFiles_data()
{
    QTest::addColumn<QStringList>("entries");   // the item's file list
    QTest::addColumn<QStringList>("present");   // files on disk, under the output folder
    QTest::addColumn<QStringList>("remaining"); // what must still exist afterwards
    QTest::addColumn<bool>("defaultFolder");    // the item's outputDir is empty
    const QStringList two{"pack/a.bin", "pack/sub/b.bin"};
    QTest::newRow("several files: the user's own file stays")
        << two << QStringList{"pack/a.bin", "pack/sub/b.bin", "pack/mine.txt"} << QStringList{"pack/mine.txt"} << false;
    QTest::newRow("several files: emptied folders go") << two << two << QStringList{} << false;
    QTest::newRow("one file beside others")
        << QStringList{"one.bin"} << QStringList{"one.bin", "other.bin"} << QStringList{"other.bin"} << false;
    QTest::newRow("paths leaving the folder are skipped")
        << QStringList{"../outside.bin", "pack/../../outside.bin", "pack/a.bin"}
        << QStringList{"../outside.bin", "pack/a.bin"} << QStringList{"../outside.bin"} << false;
    QTest::newRow("empty outputDir: the service's default folder")
        << two << QStringList{"pack/a.bin", "keep.txt"} << QStringList{"keep.txt"} << true;
}

void TestTorrentSession::deleteFiles()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, present);
    QFETCH(QStringList, remaining);
    QFETCH(bool, defaultFolder);
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    for (const QString &p : present)
        writeFile(QDir::cleanPath(out + "/" + p), "x");
    const QString id(40, 'c');
    writeFile(out + "/." + id + ".resume", "\xff");
    TorrentItem item;
    item.id = id;
    item.outputDir = defaultFolder ? QString() : out;
    for (const QString &e : entries)
        item.files << TorrentFileEntry{e, 1, true};
    TorrentService service;
    service.setDefaultFolder(out);
    service.deleteTorrentFiles(item);
    for (const QString &p : present)
        QCOMPARE(QFile::exists(out + "/" + p), remaining.contains(p));
    QVERIFY(!QFile::exists(out + "/." + id + ".resume"));
    QVERIFY(QFileInfo(out).isDir());
    if (remaining.isEmpty())
        QVERIFY(!QFileInfo::exists(out + "/pack"));
}

void TestTorrentSession::trackerIntervals_data()
{
    // One tracker second is 1 ms here. Each row waits for its announces and
    // checks the gaps between them from below only: a loaded machine may
    // stretch them, never shorten them.
    QTest::addColumn<QByteArray>("intervals"); // bencoded keys of the answer
    QTest::addColumn<int>("ownMs");            // the session's interval for a tracker naming none
    QTest::addColumn<int>("gapMs");            // expected between announces
    QTest::addColumn<int>("announces");        // waited for; 1: no second one in the time watched
    QTest::newRow("none given: the session's own") << QByteArray() << 80 << 80 << 3;
    QTest::newRow("interval 1800: not asked again") << QByteArray("8:intervali1800e") << 80 << 1800 << 1;
    QTest::newRow("interval 20: asked more often") << QByteArray("8:intervali20e") << 60000 << 20 << 4;
    QTest::newRow("interval 1: no sooner than 60 of its seconds") << QByteArray("8:intervali1e") << 60000 << 60 << 3;
    QTest::newRow("min interval wins over interval")
        << QByteArray("8:intervali1e12:min intervali250e") << 60000 << 250 << 3;
    QTest::newRow("min interval wins over the default") << QByteArray("12:min intervali250e") << 80 << 250 << 3;
}

void TestTorrentSession::trackerIntervals()
{
    QFETCH(QByteArray, intervals);
    QFETCH(int, ownMs);
    QFETCH(int, gapMs);
    QFETCH(int, announces);
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    QElapsedTimer clock;
    clock.start();
    QList<qint64> askedAt;
    Route route;
    route.path = QStringLiteral("/announce");
    route.handler = [&](const FixtureRequest &) {
        askedAt << clock.elapsed();
        FixtureResponse answer;
        answer.body = "d" + intervals + "5:peers0:e";
        return answer;
    };
    tracker.addRoute(route);
    QTemporaryDir dir;
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, {tracker.url("/announce").toString()});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    TorrentSession::Timings t = quickTimings();
    t.announce = std::chrono::milliseconds(ownMs);
    t.trackerSecond = std::chrono::milliseconds(1);
    session.setTimings(t);
    runVoid(session.start());
    // A session's own interval of 60 s would never let these rows finish.
    QVERIFY(QTest::qWaitFor([&] { return askedAt.size() >= announces; }, 10000));
    if (announces == 1)
        QTest::qWait(400);
    QVERIFY2(announces == 1 ? askedAt.size() == 1 : askedAt.size() >= announces, QByteArray::number(askedAt.size()));
    // Timers may fire a few per cent early.
    for (qsizetype i = 1; i < askedAt.size(); ++i)
        QVERIFY2(askedAt[i] - askedAt[i - 1] >= gapMs * 9 / 10, QByteArray::number(askedAt[i] - askedAt[i - 1]));
    const QByteArrayList events = announceEvents(tracker);
    QCOMPARE(events.first(), QByteArray("started"));
    QCOMPARE(events.count("-"), events.size() - 1);
    runVoid(session.stop());
}

void TestTorrentSession::closingAnnounces_data()
{
    QTest::addColumn<QString>("end"); // how the session ends
    QTest::addColumn<QByteArrayList>("events");
    QTest::addColumn<QByteArray>("last"); // in the last announce's query
    QTest::newRow("stopped before finishing")
        << "stop" << QByteArrayList{"started", "stopped"} << QByteArray("downloaded=0&left=30000");
    // A finished download serves nobody afterwards: trackers must not go on listing a seed.
    QTest::newRow("finished download") << "finish" << QByteArrayList{"started", "completed", "stopped"}
                                       << QByteArray("downloaded=30000&left=0");
    QTest::newRow("paused, then resumed")
        << "pause" << QByteArrayList{"started", "stopped", "started"} << QByteArray("downloaded=0&left=30000");
}

void TestTorrentSession::closingAnnounces()
{
    QFETCH(QString, end);
    QFETCH(QByteArrayList, events);
    QFETCH(QByteArray, last);
    QTemporaryDir dir;
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, {tracker.url("/announce").toString()});
    ScriptedSeed seed(f.meta, f.stream);
    const QByteArray peers = end == "finish" ? compactPeers({seed.port()}) : QByteArray();
    tracker.get("/announce", "d8:intervali3600e5:peers" + QByteArray::number(peers.size()) + ":" + peers + "e");
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    session.setTimings(quickTimings());
    runVoid(session.start());
    if (end == "finish") {
        QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 5000);
        QCOMPARE(readFile(dir.path() + "/a.bin"), f.stream);
    } else if (end == "pause") {
        session.pause();
        QTRY_COMPARE_WITH_TIMEOUT(announceEvents(tracker).size(), 2, 3000);
        session.resume();
    }
    QTRY_COMPARE_WITH_TIMEOUT(announceEvents(tracker).size(), events.size() - (end == "stop"), 3000);
    if (end != "pause")
        runVoid(session.stop());
    QTRY_COMPARE_WITH_TIMEOUT(announceEvents(tracker).size(), events.size(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(kestro::closingAnnounces(), 0, 3000);
    QTest::qWait(100); // nothing more follows
    QCOMPARE(announceEvents(tracker), events);
    const QByteArray target = tracker.requests().last().target;
    QVERIFY2(target.contains(last), target);
    if (end == "pause")
        runVoid(session.stop());
}

// Trackers that answer the first announce, then fall silent: what the
// session's end sends them is over before the quit stops waiting for it, so
// nothing of it runs on past the process.
void TestTorrentSession::closingAnnouncesEndWithinTheQuit_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("finish"); // "completed", then "stopped"; else "stopped" alone
    QTest::newRow("udp, stopped") << "udp" << false;
    QTest::newRow("udp, finished") << "udp" << true;
    QTest::newRow("http, finished") << "http" << true;
}

void TestTorrentSession::closingAnnouncesEndWithinTheQuit()
{
    QFETCH(QString, protocol);
    QFETCH(bool, finish);
    kestro::waitForClosingAnnounces(std::chrono::seconds(15)); // none left by an earlier row
    QTemporaryDir dir;
    QUdpSocket udp;
    FixtureServer http;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0) && http.listen());
    const QString tracker = protocol == "udp" ? QStringLiteral("udp://127.0.0.1:%1/announce").arg(udp.localPort())
                                              : http.url("/announce").toString();
    Route &route = http.get("/announce", "d8:intervali3600e5:peers0:e");
    bool silent = false;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            const QNetworkDatagram asked = udp.receiveDatagram();
            const QByteArray q = asked.data();
            if (silent || q.size() < 16)
                continue;
            QByteArray answer = q.mid(8, 8); // action and transaction id
            if (q[11] == 0)
                answer += QByteArray(8, 'c'); // connection id
            else
                answer += QByteArray::fromHex("00000e10") + QByteArray(8, '\0'); // interval, no peers
            udp.writeDatagram(answer, asked.senderAddress(), quint16(asked.senderPort()));
        }
    });
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, {tracker});
    ScriptedSeed seed(f.meta, f.stream);
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    TorrentSession::Timings timings = quickTimings();
    timings.trackers = TorrentSession::Timings{}.trackers; // the program's own limits
    session.setTimings(timings);
    runVoid(session.start());
    silent = true;
    route.delayMs = 60000;
    if (finish) {
        session.onDhtPeers({seed.address()});
        QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 5000);
    }
    runVoid(session.stop());
    QCOMPARE(kestro::closingAnnounces(), 1);
    QElapsedTimer clock;
    clock.start();
    kestro::waitForClosingAnnounces(std::chrono::seconds(3)); // as the program's quit does
    QCOMPARE(kestro::closingAnnounces(), 0);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestTorrentSession::firstAnswerIsUsedAtOnce()
{
    // The first tracker takes the connection and never answers; the second
    // names the seed at once.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    QTemporaryDir dir;
    const Fixture f(
        {{"a.bin", bytesOf(30000, 'a')}},
        {QStringLiteral("http://127.0.0.1:%1/announce").arg(mute.serverPort()), tracker.url("/announce").toString()});
    QCOMPARE(f.meta.trackers.size(), 2);
    ScriptedSeed seed(f.meta, f.stream);
    const QByteArray peers = compactPeers({seed.port()});
    tracker.get("/announce", "d8:intervali3600e5:peers6:" + peers + "e");
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    TorrentSession::Timings t = quickTimings();
    t.trackers.http = std::chrono::milliseconds(8000);
    session.setTimings(t);
    auto started = session.start();
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 3000);
    QCOMPARE(readFile(dir.path() + "/a.bin"), f.stream);
    runVoid(session.stop());
    runVoid(std::move(started));
}

void TestTorrentSession::incomingPeers_data()
{
    QTest::addColumn<quint16>("portTaken"); // by something else before the session starts
    QTest::newRow("first port free") << quint16(0);
    QTest::newRow("first port taken") << quint16(1);
}

void TestTorrentSession::incomingPeers()
{
    QFETCH(quint16, portTaken);
    QTemporaryDir dir;
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    tracker.get("/announce", "d8:intervali3600e5:peers0:e");
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, {tracker.url("/announce").toString()});
    // A free port to start from: the system's pick, released again.
    quint16 base = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        base = probe.serverPort();
    }
    QTcpServer squatter;
    if (portTaken)
        QVERIFY(squatter.listen(QHostAddress::LocalHost, base));
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    TorrentSession::Timings t = quickTimings();
    t.listenPort = base;
    session.setTimings(t);
    runVoid(session.start());
    QVERIFY(session.listenPort() != 0);
    QCOMPARE(session.listenPort() == base, !portTaken);
    // The tracker is told the port actually listened on.
    QVERIFY(tracker.requests().first().target.contains("&port=" + QByteArray::number(session.listenPort()) + "&"));
    ScriptedSeed seed(f.meta, f.stream);
    seed.dial(session.listenPort());
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 5000);
    QCOMPARE(readFile(dir.path() + "/a.bin"), f.stream);
    runVoid(session.stop());
}

// A seed that reaches us over uTP (here answering nothing over it) is dialled
// back over TCP on the same port number; the uTP connection gives way once
// TCP brings data. So too when it reached us while our own dial to its address
// was under way (TCP refused, its uTP unanswered) and that dial failed.
void TestTorrentSession::utpPeerDialledBackOverTcp_data()
{
    QTest::addColumn<bool>("dialling");
    QTest::newRow("we were not dialling it") << false;
    QTest::newRow("our own dial to it fails") << true;
}

void TestTorrentSession::utpPeerDialledBackOverTcp()
{
    QFETCH(bool, dialling);
    const QByteArray content = sixteenPieces();
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed seed(meta, content);
    seed.silentOverUtp = true;
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    TorrentSession::Timings timings = quickTimings();
    // Our unanswered uTP dial lasts well past the moment TCP is taken again.
    timings.utp.handshakeMs = 1500;
    session.setTimings(timings);
    runVoid(session.start());
    QVERIFY(session.hasUtp());
    if (dialling) {
        seed.refuseTcp();
        session.onDhtPeers({seed.address()});
    }
    seed.dialUtp(session.listenPort());
    if (dialling) {
        QTRY_COMPARE(session.utpConnections(), 1);
        QVERIFY(seed.acceptTcp());
    }
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 10000);
    QCOMPARE(readFile(dir.path() + "/payload.bin"), content);
    QCOMPARE(seed.accepted, 1);
    runVoid(session.stop());
}

// The dial back over TCP fails in one of the ways real peers fail it: the
// uTP connection stays and brings the whole download.
void TestTorrentSession::utpKeptWhenTcpFails_data()
{
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<bool>("failed"); // the address is marked as failed
    QTest::newRow("refused") << "refuse" << 0 << true;
    QTest::newRow("hangs up before its handshake") << "hang up" << 1 << true;
    QTest::newRow("shakes hands, answers nothing") << "silent" << 1 << false;
}

void TestTorrentSession::utpKeptWhenTcpFails()
{
    QFETCH(QString, tcp);
    QFETCH(int, accepted);
    QFETCH(bool, failed);
    const QByteArray content = sixteenPieces();
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed seed(meta, content);
    seed.hangUpTcp = tcp == "hang up";
    seed.silentOverTcp = tcp == "silent";
    QTemporaryDir dir;
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    runVoid(session.start());
    seed.dialUtp(session.listenPort());
    if (tcp == "refuse")
        seed.refuseTcp();
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 15000);
    QCOMPARE(readFile(dir.path() + "/payload.bin"), content);
    QCOMPARE(seed.accepted, accepted);
    QCOMPARE(session.failedAddresses().contains(seed.address()), failed);
    QVERIFY(seed.utpBlocks >= content.size() / 16384); // every 16 KiB block came over uTP
    runVoid(session.stop());
}

void TestTorrentSession::starvedSessionAsksAgain_data()
{
    // A tracker second is 1 ms; the first new search comes 200 ms after the
    // last, then 400 ms, 800 ms later. Watched for 1 s.
    QTest::addColumn<QByteArray>("intervals");
    QTest::addColumn<bool>("peerConnected");
    QTest::addColumn<int>("announces");
    QTest::addColumn<int>("dhtQueries");
    QTest::newRow("no peer: asked again, backing off") << QByteArray("8:intervali1800e") << false << 3 << 3;
    QTest::newRow("no peer: min interval holds")
        << QByteArray("8:intervali1800e12:min intervali700e") << false << 2 << 3;
    QTest::newRow("a peer is connected") << QByteArray("8:intervali1800e") << true << 1 << 1;
}

void TestTorrentSession::starvedSessionAsksAgain()
{
    QFETCH(QByteArray, intervals);
    QFETCH(bool, peerConnected);
    QFETCH(int, announces);
    QFETCH(int, dhtQueries);
    QTemporaryDir dir;
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    const Fixture f({{"a.bin", bytesOf(30000, 'a')}}, {tracker.url("/announce").toString()});
    // A peer that shakes hands and then says nothing, so it stays connected.
    QTcpServer quiet;
    QVERIFY(quiet.listen(QHostAddress::LocalHost));
    connect(&quiet, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = quiet.nextPendingConnection())
            connect(s, &QTcpSocket::readyRead, s, [s, &f] {
                if (s->bytesAvailable() >= 68 && s->property("greeted").isNull()) {
                    s->setProperty("greeted", true);
                    s->write(handshake(f.meta.infoHash, false));
                }
                s->readAll();
            });
    });
    const quint16 port = quiet.serverPort();
    const QByteArray peers =
        peerConnected ? QByteArray::fromHex("7f000001") + char(port >> 8) + char(port & 0xff) : QByteArray();
    tracker.get("/announce", "d" + intervals + "5:peers" + QByteArray::number(peers.size()) + ":" + peers + "e");
    // A DHT node that never answers: each query it gets is one search.
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress::LocalHost, 0));
    int queries = 0;
    connect(&node, &QUdpSocket::readyRead, this, [&] {
        while (node.hasPendingDatagrams()) {
            node.receiveDatagram();
            ++queries;
        }
    });
    DhtLookup::setBootstrapRouters({{QStringLiteral("127.0.0.1"), node.localPort()}});
    TorrentSession session(f.meta, dir.path(), f.allPaths());
    TorrentSession::Timings t = quickTimings();
    t.trackerSecond = std::chrono::milliseconds(1);
    t.starvedRetry = std::chrono::milliseconds(200);
    session.setTimings(t);
    runVoid(session.start());
    QTest::qWait(1000);
    DhtLookup::setBootstrapRouters({});
    QCOMPARE(session.openConnections(), peerConnected ? 1 : 0);
    QCOMPARE(announceEvents(tracker).size(), announces);
    QCOMPARE(queries, dhtQueries);
    runVoid(session.stop());
}

// A seed that joins after our first announce and never dials out: while no
// peer serves us, each tracker is asked again after the session's short
// interval whatever interval it names, though never below its min interval;
// with enough serving peers its own interval holds.
void TestTorrentSession::lateSeedFound_data()
{
    QTest::addColumn<QByteArray>("intervals");
    QTest::addColumn<int>("servingPeers"); // listed at once: serve the first half, then hold the requests
    QTest::addColumn<bool>("found");
    QTest::newRow("no peer: asked again soon") << QByteArray("8:intervali1800e") << 0 << true;
    QTest::newRow("few peers: asked again soon") << QByteArray("8:intervali1800e") << 2 << true;
    QTest::newRow("no peer: min interval holds") << QByteArray("8:intervali1800e12:min intervali900e") << 0 << false;
    QTest::newRow("enough peers: the tracker's interval holds")
        << QByteArray("8:intervali1800e") << TorrentSession::kFewPeers << false;
}

void TestTorrentSession::lateSeedFound()
{
    QFETCH(QByteArray, intervals);
    QFETCH(int, servingPeers);
    QFETCH(bool, found);
    QTemporaryDir dir;
    const QByteArray content = sixteenPieces();
    const TorrentMetainfo base = test::memoryTorrent(content, 65536);
    FixtureServer tracker;
    QVERIFY(tracker.listen());
    TorrentMetainfo meta = base;
    meta.trackers = {tracker.url("/announce").toString()};
    ScriptedSeed seed(meta, content);
    std::vector<std::unique_ptr<ScriptedSeed>> quiet;
    QList<quint16> ports;
    for (int i = 0; i < servingPeers; ++i) {
        quiet.push_back(std::make_unique<ScriptedSeed>(meta, content));
        quiet.back()->answerPieces = 8;
        ports << quiet.back()->port();
    }
    int asked = 0;
    Route route;
    route.path = QStringLiteral("/announce");
    route.handler = [&](const FixtureRequest &) {
        // The seed is listed from the second announce on.
        QList<quint16> listed = ports;
        if (asked++ > 0)
            listed << seed.port();
        const QByteArray compact = compactPeers(listed);
        FixtureResponse answer;
        answer.body = "d" + intervals + "5:peers" + QByteArray::number(compact.size()) + ":" + compact + "e";
        return answer;
    };
    tracker.addRoute(route);
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    TorrentSession::Timings t = quickTimings();
    t.starvedAnnounce = std::chrono::milliseconds(300);
    // The silent peers may take the first requests of every block and hold
    // them until their stall limit; the rows that find the seed are about
    // finding it, not about that limit.
    if (found)
        t.peer.stallMs = 1000;
    session.setTimings(t);
    runVoid(session.start());
    if (found) {
        QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 5000);
        QCOMPARE(readFile(dir.path() + "/payload.bin"), content);
    } else {
        QTest::qWait(1500);
        QCOMPARE(asked, 1);
        QVERIFY(!session.isDone());
    }
    runVoid(session.stop());
}

// Hundreds of dead addresses listed before the only seed: refused TCP ports
// that would each cost a whole uTP handshake wait. The seed is reached in
// seconds, over TCP or uTP alike.
void TestTorrentSession::deadAddressesBeforeTheSeed_data()
{
    QTest::addColumn<bool>("seedTcp");
    QTest::newRow("seed on TCP") << true;
    QTest::newRow("seed on uTP only") << false;
}

void TestTorrentSession::deadAddressesBeforeTheSeed()
{
    QFETCH(bool, seedTcp);
    QTemporaryDir dir;
    const QByteArray content = sixteenPieces();
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed seed(meta, content);
    QList<quint16> dead;
    while (dead.size() < 300) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        if (probe.serverPort() != seed.port())
            dead << probe.serverPort();
    }
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    TorrentSession::Timings t = quickTimings();
    t.utp = UtpTimings(); // the real handshake wait
    session.setTimings(t);
    runVoid(session.start());
    QVERIFY(session.hasUtp());
    QStringList addresses;
    for (const quint16 port : dead)
        addresses << QStringLiteral("127.0.0.1:%1").arg(port);
    addresses << seed.address();
    // A uTP-only seed refuses TCP too, yet answers uTP at once.
    if (!seedTcp) {
        seed.acceptUtp();
        seed.refuseTcp();
    }
    QElapsedTimer clock;
    clock.start();
    session.onDhtPeers(addresses);
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 8000);
    QVERIFY2(clock.elapsed() < 8000, QByteArray::number(clock.elapsed()));
    QCOMPARE(readFile(dir.path() + "/payload.bin"), content);
    runVoid(session.stop());
}

// Peers that take the connection and close it on our plain handshake (as
// peers that require encryption do): the row says so instead of nothing.
void TestTorrentSession::peersHangingUpOnOurHandshake()
{
    QTemporaryDir dir;
    const QByteArray content = sixteenPieces();
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    ScriptedSeed first(meta, content), second(meta, content);
    first.hangUpTcp = second.hangUpTcp = true;
    setCurrentLang(AppLang::en);
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    auto item = std::make_shared<TorrentItem>();
    ActiveTorrent active;
    active.item = item;
    session.onUpdate = [&](TorrentSession *s) { active.onSessionUpdate(s); };
    runVoid(session.start());
    session.onDhtPeers({first.address(), second.address()});
    QTRY_COMPARE_WITH_TIMEOUT(session.errorCode().value_or(QString()), QStringLiteral("handshake_refused"), 5000);
    QTRY_COMPARE(item->error.value_or(QString()), QStringLiteral("Peers refuse unencrypted connections"));
    QCOMPARE(item->status, TorrentStatus::downloading);
    QVERIFY(first.accepted >= 1 && second.accepted >= 1);
    // A peer that answers clears it.
    ScriptedSeed good(meta, content);
    session.onDhtPeers({good.address()});
    QTRY_VERIFY_WITH_TIMEOUT(session.isDone(), 5000);
    QVERIFY(!session.errorCode());
    runVoid(session.stop());
}

// The only peer answers with a handshake for another torrent, and we close:
// that is no sign that peers want encryption.
void TestTorrentSession::peerOfAnotherTorrentIsNoEncryptionRefusal()
{
    QTemporaryDir dir;
    const QByteArray content = sixteenPieces();
    const TorrentMetainfo meta = test::memoryTorrent(content, 65536);
    const QByteArray otherContent(content.size(), 'o');
    ScriptedSeed other(test::memoryTorrent(otherContent, 65536), otherContent);
    setCurrentLang(AppLang::en);
    TorrentSession session(meta, dir.path(), {"payload.bin"});
    session.setTimings(quickTimings());
    auto item = std::make_shared<TorrentItem>();
    ActiveTorrent active;
    active.item = item;
    session.onUpdate = [&](TorrentSession *s) { active.onSessionUpdate(s); };
    runVoid(session.start());
    session.onDhtPeers({other.address()});
    QTRY_VERIFY_WITH_TIMEOUT(other.accepted >= 1 && session.openConnections() == 0, 5000);
    QTest::qWait(1000); // several ticks with nobody connected
    QVERIFY(session.errorCode() != std::optional<QString>(QStringLiteral("handshake_refused")));
    QVERIFY2(item->error.value_or(QString()) != uiText("torrentPeersWantEncryption"),
             qPrintable(item->error.value_or(QString())));
    runVoid(session.stop());
}

QTEST_GUILESS_MAIN(TestTorrentSession)
#include "tst_TorrentSession.moc"
