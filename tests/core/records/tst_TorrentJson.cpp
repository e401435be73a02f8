/*
 * Checks the stored JSON form of a torrent in both directions. Two builders make a record from a
 * .torrent file and one from a magnet link, and their output must match the golden files. Reading
 * must then restore the stored fields, leave the live ones empty, fill in defaults for absent keys
 * and throw RecordFormatError for entries of the wrong shape. The golden file also serves as the
 * input that the status test edits.
 */
#include "Golden.h"
#include "core/records/TorrentItem.h"

#include <QtTest>

using namespace kestro;

namespace {

TorrentItem fromFile()
{
    TorrentItem t;
    t.id = "0123456789abcdef0123456789abcdef01234567";
    t.name = "Album";
    // The sum of both files, 1000000000 + 2000000000, although the second is not selected.
    t.totalSize = 3000000000;
    t.files = {{"Album/01.flac", 1000000000, true}, {"Album/02.flac", 2000000000, false}};
    t.trackers = {"udp://tracker.example:6969/announce", "https://tracker.example/announce"};
    t.outputDir = "/home/me/Downloads/Kestro";
    t.torrentFilePath = "/home/me/album.torrent";
    // A fixed time, as the text is compared with a golden file.
    t.addedAt = test::goldenTime();
    t.status = TorrentStatus::paused;
    t.progress = 12.5;
    // Live values: never written.
    t.speedText = "1.0 MB/s";
    t.seeds = 3;
    t.peers = 7;
    t.utpPeers = 2;
    t.etaText = "2m 5s";
    t.error = "boom";
    return t;
}

// Sets only the id, name, link and time, so the golden file also shows how fields left at their
// defaults are written.
TorrentItem fromMagnet()
{
    TorrentItem t;
    t.id = "89abcdef0123456789abcdef0123456789abcdef";
    t.name = "Magnet Torrent";
    t.magnetUri = "magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef";
    t.addedAt = test::goldenTime();
    return t;
}

} // namespace

class TestTorrentJson : public QObject {
    Q_OBJECT

private slots:
    void writesGoldenForm_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<bool>("magnet");
        QTest::newRow("from a .torrent file: no magnetUri") << "torrent_file.json" << false;
        QTest::newRow("from a magnet link: no torrentFilePath") << "torrent_magnet.json" << true;
    }

    void writesGoldenForm()
    {
        QFETCH(QString, golden);
        QFETCH(bool, magnet);
        const TorrentItem item = magnet ? fromMagnet() : fromFile();
        const Json expected = test::goldenJson(golden);
        // Comparing the dumped text is stricter than comparing values: 12 and 12.0 are equal as
        // JSON numbers but differ as text.
        QCOMPARE(QString::fromStdString(item.toJson().dump()), QString::fromStdString(expected.dump()));
        // Read back and written again, the stored form does not change.
        QCOMPARE(QString::fromStdString(TorrentItem::fromJson(expected).toJson().dump()),
                 QString::fromStdString(expected.dump()));
    }

    void readsBackLiveFieldsEmpty()
    {
        const TorrentItem t = TorrentItem::fromJson(fromFile().toJson());
        QCOMPARE(t.files, fromFile().files);
        QCOMPARE(t.addedAt, test::goldenTime());
        QVERIFY(t.speedText.isEmpty() && t.etaText.isEmpty() && !t.error);
        // The counters were 3, 7 and 2, so a sum of 0 shows that none was carried over.
        QCOMPARE(t.seeds + t.peers + t.utpPeers, 0);
    }

    void statusReadBack_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: key missing
        QTest::addColumn<int>("status");
        auto row = [](const char *stored, TorrentStatus s) {
            QTest::newRow(*stored ? stored : "missing") << QByteArray(stored) << int(s);
        };
        row("", TorrentStatus::queued);
        // States of a running transfer come back as queued, since nothing is running after a
        // restart; paused, completed, parsing and error below are kept.
        row("downloading", TorrentStatus::queued);
        row("seeding", TorrentStatus::queued);
        row("fetching", TorrentStatus::queued);
        row("checking", TorrentStatus::queued);
        row("paused", TorrentStatus::paused);
        row("completed", TorrentStatus::completed);
        row("parsing", TorrentStatus::parsing);
        row("queued", TorrentStatus::queued);
        row("error", TorrentStatus::error);
        // An unknown text is not refused but read as queued, like a missing key. A status that is
        // not text at all is refused, see refusesMalformedEntries.
        row("unknown", TorrentStatus::queued);
    }

    void statusReadBack()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, status);
        Json obj = test::goldenJson("torrent_file.json");
        if (stored.isEmpty())
            obj.erase("status");
        else
            obj["status"] = stored.toStdString();
        const TorrentItem t = TorrentItem::fromJson(obj);
        QCOMPARE(int(t.status), status);
        // The error text is a live value, so even a stored error status comes back without one.
        QVERIFY(!t.error);
    }

    void readsDefaults()
    {
        // Passed in as the current time, so that the fallback for the unreadable addedAt can be
        // checked exactly.
        const QDateTime now(QDate(2030, 1, 1), QTime(0, 0));
        const TorrentItem t = TorrentItem::fromJson(
            Json::parse(R"({"id":"ab","name":"n","files":[{"path":"a","size":5}],"addedAt":"garbage"})"), now);
        // The total is not worked out from the files: the one file has size 5, yet the missing key
        // gives 0.
        QCOMPARE(t.totalSize, 0);
        QCOMPARE(t.files.size(), 1);
        // A file without a selected key counts as selected.
        QVERIFY(t.files[0].selected);
        QVERIFY(t.trackers.isEmpty() && t.outputDir.isEmpty());
        QVERIFY(!t.magnetUri && !t.torrentFilePath);
        QCOMPARE(t.addedAt, now);
        QCOMPARE(t.progress, 0.0);
        QCOMPARE(t.status, TorrentStatus::queued);
    }

    void refusesMalformedEntries_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("id missing") << QByteArray(R"({"name":"n"})");
        QTest::newRow("name a number") << QByteArray(R"({"id":"ab","name":1})");
        // An absent totalSize reads as 0, but one of the wrong type is refused rather than
        // replaced by the default.
        QTest::newRow("totalSize a text") << QByteArray(R"({"id":"ab","name":"n","totalSize":"1"})");
        QTest::newRow("status a number") << QByteArray(R"({"id":"ab","name":"n","status":1})");
        QTest::newRow("tracker not a text") << QByteArray(R"({"id":"ab","name":"n","trackers":[1]})");
        QTest::newRow("file without size") << QByteArray(R"({"id":"ab","name":"n","files":[{"path":"a"}]})");
        // A fraction is refused, not cut to 1.
        QTest::newRow("file size a fraction")
            << QByteArray(R"({"id":"ab","name":"n","files":[{"path":"a","size":1.5}]})");
        QTest::newRow("file without path") << QByteArray(R"({"id":"ab","name":"n","files":[{"size":1}]})");
    }

    void refusesMalformedEntries()
    {
        QFETCH(QByteArray, stored);
        // Every row is valid JSON, so the exception comes from fromJson and not from the parser,
        // whose errors have another type.
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, TorrentItem::fromJson(Json::parse(stored.toStdString())));
    }
};

QTEST_GUILESS_MAIN(TestTorrentJson)
#include "tst_TorrentJson.moc"
