// Magnet links and .torrent files becoming torrent items, and those items
// surviving the torrent history.

#include "tests/support/RunTask.h"
#include "torrent/Bencode.h"
#include "torrent/Magnet.h"
#include "torrent/TorrentService.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <qcoro/qcorotask.h>

using namespace kestro;
using kestro::test::runTask;

namespace {

// The same 20-byte info hash in the two spellings a magnet link may use: 40 hex digits (4 bits
// each) or 32 base32 characters (5 bits each), both 160 bits and so without padding. The base32
// rows expect kHex back, so the two constants must be changed together.
const QString kHex = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
const QString kBase32 = QStringLiteral("YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK");

// A torrent that is well formed but has no content behind it. Its 30 bytes fit in one 16384-byte
// piece, so one 20-byte hash is enough, and that hash is filler: the result can be parsed but no
// download could verify against it.
QByteArray multiFileTorrent()
{
    // Each path is a list of components, not a string with slashes; itemFromTorrentFile() expects
    // them joined under the torrent's name, as in "Album/cd1/a.flac".
    const BDict info{{"name", "Album"},
                     {"piece length", 16384},
                     {"files",
                      BList{BDict{{"length", 10}, {"path", BList{"cd1", "a.flac"}}},
                            BDict{{"length", 20}, {"path", BList{"b.flac"}}}}},
                     {"pieces", QByteArray(20, 'h')}};
    return bencodeEncode(BDict{{"announce", "udp://127.0.0.1:1/announce"}, {"info", info}});
}

} // namespace

class TestTorrentItems : public QObject {
    Q_OBJECT
private slots:
    void magnet_data();
    void magnet();
    void itemFromMagnet();
    void itemFromTorrentFile();
    void unreadableTorrentFile();
    void historyRoundTrip_data();
    void historyRoundTrip();
};

// Rows for magnet(). An accepted link has an id and an empty error, a refused one an empty id and
// the exact message. The values are streamed in column order, so a new column has to be added to
// each row.
void TestTorrentItems::magnet_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("id"); // empty: refused
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<QString>("error");
    const QString xt = "xt=urn:btih:" + kHex;
    QTest::newRow("hex") << "magnet:?" + xt << kHex << "" << QStringList{} << "";
    QTest::newRow("scheme in capitals") << "MAGNET:?" + xt << kHex << "" << QStringList{} << "";
    QTest::newRow("upper-case hex") << "magnet:?xt=urn:btih:" + kHex.toUpper() << kHex << "" << QStringList{} << "";
    QTest::newRow("base32") << "magnet:?xt=urn:btih:" + kBase32 << kHex << "" << QStringList{} << "";
    QTest::newRow("lower-case base32") << "magnet:?xt=urn:btih:" + kBase32.toLower() << kHex << "" << QStringList{}
                                       << "";
    // Only the scheme may change case. The "urn:btih:" prefix is matched exactly, so the link
    // counts as having no usable topic.
    QTest::newRow("prefix in capitals") << "magnet:?xt=URN:BTIH:" + kHex << ""
                                        << "" << QStringList{} << "Invalid magnet link: missing info hash";
    // One digit short of 40 and not 32 characters either, so it fits neither spelling of a hash.
    QTest::newRow("39 hex digits") << "magnet:?xt=urn:btih:" + kHex.left(39) << ""
                                   << "" << QStringList{} << "Invalid magnet link: missing info hash";
    // The value is percent-decoded before its prefix is looked at.
    QTest::newRow("escaped xt") << "magnet:?xt=urn%3Abtih%3A" + kHex << kHex << "" << QStringList{} << "";
    // A topic of another kind is passed over and the search goes on, instead of the first xt
    // deciding alone.
    QTest::newRow("v2 topic first, then v1")
        << "magnet:?xt=urn:btmh:1220" + QString(64, 'a') + "&" + xt << kHex << "" << QStringList{} << "";
    QTest::newRow("first v1 hash of two")
        << "magnet:?" + xt + "&xt=urn:btih:" + QString(40, 'b') << kHex << "" << QStringList{} << "";
    QTest::newRow("name with plus") << "magnet:?" + xt + "&dn=Two+Words" << kHex << "Two Words" << QStringList{} << "";
    // %25 becomes a percent sign and the "41" after it stays text, giving "100%41 off". Decoding a
    // second time would turn that into "100A off".
    QTest::newRow("name decoded once") << "magnet:?" + xt + "&dn=100%2541%20off" << kHex << "100%41 off"
                                       << QStringList{} << "";
    // Neither percent sign is followed by two hex digits, so both stay as they are, while the plus
    // still becomes a space.
    QTest::newRow("literal percent kept")
        << "magnet:?" + xt + "&dn=50%+off%" << kHex << "50% off%" << QStringList{} << "";
    QTest::newRow("utf-8 name") << "magnet:?" + xt + "&dn=%E6%97%A5%E6%9C%AC" << kHex << QStringLiteral("日本")
                                << QStringList{} << "";
    // The unescaped tracker keeps its own question mark, and the empty tr at the end still counts
    // as an entry, so four are expected.
    QTest::newRow("trackers in order, duplicates kept")
        << "magnet:?" + xt + "&tr=udp%3A%2F%2Ft%3A1&tr=http://h/a?b&tr=udp%3A%2F%2Ft%3A1&tr=" << kHex << ""
        << QStringList{"udp://t:1", "http://h/a?b", "udp://t:1", ""} << "";
    QTest::newRow("name but no topic") << "magnet:?dn=x"
                                       << ""
                                       << "" << QStringList{} << "Invalid magnet link: missing info hash";
    // The topic itself is valid here; the scheme is what gets the link refused, with a message of
    // its own.
    QTest::newRow("web address") << "https://example.org/?" + xt << ""
                                 << "" << QStringList{} << "Not a magnet link";
    QTest::newRow("plain text") << "hello"
                                << ""
                                << "" << QStringList{} << "Not a magnet link";
}

void TestTorrentItems::magnet()
{
    QFETCH(QString, link);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QStringList, trackers);
    QFETCH(QString, error);
    try {
        const MagnetLink m = parseMagnetLink(link);
        // Reached only if parsing did not throw, so a row that expects an error fails here, before
        // the fields are compared.
        QVERIFY2(error.isEmpty(), "accepted a bad link");
        QCOMPARE(m.infoHash.hex(), id);
        QCOMPARE(m.displayName, name);
        QCOMPARE(m.trackers, trackers);
    } catch (const MagnetLinkError &e) {
        // A good link that is refused also lands here: its expected error is empty, so the
        // comparison fails and prints the message.
        QCOMPARE(e.message(), error);
    }
}

void TestTorrentItems::itemFromMagnet()
{
    const QString link = "magnet:?xt=urn:btih:" + kHex + "&tr=udp://t:1";
    const TorrentItem item = TorrentService::itemFromMagnet(link, "/dl");
    QCOMPARE(item.id, kHex);
    QCOMPARE(item.name, QStringLiteral("Magnet Torrent"));
    QCOMPARE(item.status, TorrentStatus::queued);
    // A link carries no sizes or file list, so both stay empty until the metadata is known.
    QCOMPARE(item.totalSize, 0);
    QVERIFY(item.files.isEmpty());
    QCOMPARE(item.trackers, QStringList{"udp://t:1"});
    // The link is kept word for word, and only one of magnetUri and torrentFilePath is set, which
    // tells where the item came from.
    QCOMPARE(item.magnetUri, std::optional<QString>(link));
    QCOMPARE(item.torrentFilePath, std::nullopt);
    QCOMPARE(item.outputDir, QStringLiteral("/dl"));
    // A dn that is present but empty gets the same fallback name as a missing one.
    QCOMPARE(TorrentService::itemFromMagnet(link + "&dn=", "/dl").name, QStringLiteral("Magnet Torrent"));
    QVERIFY_THROWS_EXCEPTION(MagnetLinkError, TorrentService::itemFromMagnet("magnet:?dn=x", "/dl"));
}

void TestTorrentItems::itemFromTorrentFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("album.torrent");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(multiFileTorrent());
    // Closing flushes QFile's buffer; without it the service could read an incomplete file.
    f.close();

    const TorrentItem item = runTask(TorrentService::itemFromTorrentFile(path, "/dl"));
    // The id is the info hash in hex, the same form a magnet item uses, so one torrent gets one id
    // by either route.
    QCOMPARE(item.id, TorrentMetainfo::parseTorrentFile(multiFileTorrent()).infoHash.hex());
    QCOMPARE(item.name, QStringLiteral("Album"));
    QCOMPARE(item.totalSize, 30);
    QCOMPARE(item.files, (QList<TorrentFileEntry>{{"Album/cd1/a.flac", 10, true}, {"Album/b.flac", 20, true}}));
    QCOMPARE(item.trackers, QStringList{"udp://127.0.0.1:1/announce"});
    QCOMPARE(item.torrentFilePath, std::optional<QString>(path));
    QCOMPARE(item.magnetUri, std::nullopt);
    QCOMPARE(item.status, TorrentStatus::queued);
}

void TestTorrentItems::unreadableTorrentFile()
{
    QTemporaryDir dir;
    // A file that cannot be opened is reported with the same exception type as one that cannot be
    // parsed, so callers need a single handler.
    QVERIFY_THROWS_EXCEPTION(FormatError,
                             runTask(TorrentService::itemFromTorrentFile(dir.filePath("missing.torrent"), "/dl")));
    QFile f(dir.filePath("bad.torrent"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // This is valid bencode, a list holding the integer 1, so it gets past the decoder and fails
    // on the check of the root's type.
    f.write("li1ee");
    f.close();
    try {
        runTask(TorrentService::itemFromTorrentFile(f.fileName(), "/dl"));
        QFAIL("parsed a list");
    } catch (const FormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("torrent: root is not a dict"));
    }

    // Something far larger than any torrent is refused before it is read.
    QFile huge(dir.filePath("movie.torrent"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(TorrentService::kMaxTorrentFileSize * 8)); // sparse: zeros, no disk
    huge.close();
    // ru_maxrss is the peak of the process and never falls, so even a buffer freed before the
    // second reading would show. The check can only tell the cases apart while eight times
    // kMaxTorrentFileSize is well above the 64 MiB allowed.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    try {
        runTask(TorrentService::itemFromTorrentFile(huge.fileName(), "/dl"));
        QFAIL("read a file of zeros");
    } catch (const FormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("torrent: %1 is too large to be a .torrent file").arg(huge.fileName()));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024, "the file was read"); // KiB
}

// Rows for historyRoundTrip(). No transfer is running when history is loaded, so downloading and
// fetching come back as queued, while paused and completed are kept.
void TestTorrentItems::historyRoundTrip_data()
{
    QTest::addColumn<bool>("fromMagnet");
    QTest::addColumn<TorrentStatus>("status");
    QTest::addColumn<TorrentStatus>("readBack");
    QTest::newRow("magnet, downloading") << true << TorrentStatus::downloading << TorrentStatus::queued;
    QTest::newRow("magnet, fetching") << true << TorrentStatus::fetching << TorrentStatus::queued;
    QTest::newRow("file, paused") << false << TorrentStatus::paused << TorrentStatus::paused;
    QTest::newRow("file, completed") << false << TorrentStatus::completed << TorrentStatus::completed;
}

void TestTorrentItems::historyRoundTrip()
{
    QFETCH(bool, fromMagnet);
    QFETCH(TorrentStatus, status);
    QFETCH(TorrentStatus, readBack);
    // The .torrent path need not exist: the metainfo is already parsed and the path is only
    // stored.
    TorrentItem item = fromMagnet
        ? TorrentService::itemFromMagnet("magnet:?xt=urn:btih:" + kHex + "&dn=x&tr=udp://t:1", "/dl")
        : TorrentService::itemFromMetainfo(TorrentMetainfo::parseTorrentFile(multiFileTorrent()), "/dl",
                                           QStringLiteral("/t/a.torrent"));
    item.status = status;
    item.progress = 42.5;
    item.speedText = "1 KB/s";
    const Json json = item.toJson();
    // Exactly one of the two source keys is written; the absent one is left out of the JSON
    // altogether.
    QCOMPARE(json.contains("magnetUri"), fromMagnet);
    QCOMPARE(json.contains("torrentFilePath"), !fromMagnet);

    const TorrentItem back = TorrentItem::fromJson(json);
    QCOMPARE(back.id, item.id);
    QCOMPARE(back.name, item.name);
    QCOMPARE(back.totalSize, item.totalSize);
    QCOMPARE(back.files, item.files);
    QCOMPARE(back.trackers, item.trackers);
    QCOMPARE(back.outputDir, item.outputDir);
    QCOMPARE(back.magnetUri, item.magnetUri);
    QCOMPARE(back.torrentFilePath, item.torrentFilePath);
    // Compared in whole seconds, so the stored form may drop the milliseconds.
    QCOMPARE(back.addedAt.toSecsSinceEpoch(), item.addedAt.toSecsSinceEpoch());
    QCOMPARE(back.progress, 42.5);
    QCOMPARE(back.status, readBack);
    // The speed describes a running transfer, so it must not come back from history, unlike the
    // progress.
    QVERIFY(back.speedText.isEmpty());
}

QTEST_GUILESS_MAIN(TestTorrentItems)
#include "tst_TorrentItems.moc"
