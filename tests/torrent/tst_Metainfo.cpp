/*
 * Builds torrent files as bytes and checks what TorrentMetainfo and InfoHash make of them: fields,
 * refusal messages, info hash, trackers, cleaned paths, and the time and memory that large inputs
 * cost. Most inputs start from singleInfo() or multiInfo(), which add a fitting number of piece
 * hashes; with() then changes one key, and torrent() wraps the result and encodes it. Inputs that
 * the encoder cannot produce, such as repeated or unsorted keys, are written out by hand. Results
 * are read back through parseError() for refusals and pathsOf() for file paths.
 */
#include "tests/support/CpuClock.h"
#include "torrent/Metainfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <malloc.h>

using namespace kestro;

namespace {

// The piece length that the builders below write, unless a row replaces it.
constexpr qint64 kPiece = 16384;

QByteArray hashesFor(qint64 total, qint64 pieceLength = kPiece)
{
    // Hostile totals (negative, wrapped) get no hashes: the parser refuses them anyway.
    if (total <= 0 || total / pieceLength > (1 << 20))
        return {};
    // Rounds up without adding to the total, which could overflow: 16384 bytes give 1 piece and
    // 16385 give 2.
    const qint64 n = (total - 1) / pieceLength + 1;
    // 20 bytes for each piece, the size of a SHA-1. The parser has no file data to compare with,
    // so the content does not matter, just the count.
    return QByteArray(int(n * 20), 'h');
}

BDict singleInfo(const QString &name, qint64 length)
{
    // Nothing is checked here: a negative length or a name like ".." goes into the dictionary as
    // it is.
    return {{"name", name}, {"piece length", kPiece}, {"length", length}, {"pieces", hashesFor(length)}};
}

// A multi-file info dictionary; each file is (path elements, length).
BDict multiInfo(const QString &name, const QList<QPair<QStringList, qint64>> &files)
{
    BList list;
    qint64 total = 0;
    for (const auto &[path, length] : files) {
        BList elements;
        for (const QString &e : path)
            elements.push_back(e);
        list.push_back(BDict{{"length", length}, {"path", elements}});
        // Signed overflow is undefined, so the sum is made unsigned. The largest length plus 1
        // wraps to a negative total, for which hashesFor() returns nothing.
        total = qint64(quint64(total) + quint64(length)); // hostile lengths may wrap
    }
    return {{"name", name}, {"piece length", kPiece}, {"files", list}, {"pieces", hashesFor(total)}};
}

BDict with(BDict d, const QString &key, BValue value)
{
    // The dictionary came by value, so the caller's stays as it was and can serve several rows.
    // Inserting a key that exists replaces its value.
    d.insert(key, std::move(value));
    return d;
}

QByteArray torrent(const BDict &info, BDict root = {})
{
    root.insert("info", info);
    // The encoder sorts the keys, so rows built this way do not depend on the order in which a
    // dictionary was filled.
    return bencodeEncode(root);
}

QString parseError(const QByteArray &bytes)
{
    // An accepted torrent gives an empty string, which differs from each message in the table and
    // so fails the row.
    try {
        TorrentMetainfo::parseTorrentFile(bytes);
    } catch (const FormatError &e) {
        return e.message();
    }
    return {};
}

QStringList pathsOf(const TorrentMetainfo &m)
{
    QStringList out;
    for (const MetainfoFile &f : m.files)
        out << f.path;
    return out;
}

} // namespace

class TestMetainfo : public QObject {
    Q_OBJECT
private slots:
    void refuses_data();
    void refuses();
    void singleFile();
    void hashCoversRawUnsortedBytes();
    void trackers_data();
    void trackers();
    void multiFileOffsets();
    void paths_data();
    void paths();
    void hostilePaths_data();
    void hostilePaths();
    void longNames_data();
    void longNames();
    void fromInfoBytes();
    void infoHashForms_data();
    void infoHashForms();
    void manyFilesReadInLittleMemory();
};

void TestMetainfo::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // A valid torrent of 100 bytes, thus one piece with one hash. The rows below spoil one thing
    // in it.
    const BDict ok = singleInfo("a", 100);
    QTest::newRow("not bencode") << QByteArray("x") << "bencode: bad type 0x78 at 0";
    QTest::newRow("root is a list") << QByteArray("li1ee") << "torrent: root is not a dict";
    QTest::newRow("no info") << bencodeEncode(BDict{{"announce", "x"}}) << "torrent: missing info dict";
    QTest::newRow("info is bytes") << bencodeEncode(BDict{{"info", "abc"}}) << "torrent: missing info dict";
    const QByteArray okInfo = bencodeEncode(ok);
    // Joined by hand, since a BDict holds one value for a key. Two info dictionaries would leave
    // open which one the hash belongs to.
    QTest::newRow("info twice") << "d4:info" + okInfo + "4:info" + okInfo + "e"
                                << "torrent: info appears more than once";
    QTest::newRow("piece length zero") << torrent(with(ok, "piece length", 0))
                                       << "torrent: piece length 0 is out of range";
    QTest::newRow("piece length negative")
        << torrent(with(ok, "piece length", -16384)) << "torrent: piece length -16384 is out of range";
    // The limit itself is 67108864; this is one byte more.
    QTest::newRow("piece length above 64 MiB")
        << torrent(with(ok, "piece length", 64 * 1024 * 1024 + 1)) << "torrent: piece length 67108865 is out of range";
    QTest::newRow("piece length as text")
        << torrent(with(ok, "piece length", "16384")) << "torrent: piece length is not an integer";
    // The single hash made for 100 bytes is kept while the length grows to three full pieces.
    QTest::newRow("too few hashes") << torrent(with(ok, "length", kPiece * 3))
                                    << "torrent: 1 piece hashes for 3 pieces";
    QTest::newRow("too many hashes") << torrent(with(ok, "pieces", QByteArray(60, 'h')))
                                     << "torrent: 3 piece hashes for 1 pieces";
    // A cut-off hash list is not read as one piece fewer.
    QTest::newRow("pieces cut off") << torrent(
        BDict{{"name", "a"}, {"length", 262144 * 2}, {"pieces", QByteArray(41, 'h')}})
                                    << "torrent: the piece hashes are 41 bytes, not a multiple of 20";
    // A missing key counts as no hashes. The piece length is missing too and takes its default,
    // under which 100 bytes are one piece.
    QTest::newRow("no pieces") << torrent(BDict{{"name", "a"}, {"length", 100}})
                               << "torrent: 0 piece hashes for 1 pieces";
    QTest::newRow("negative single length") << torrent(with(ok, "length", -1)) << "torrent: negative file length";
    QTest::newRow("length as text") << torrent(with(ok, "length", "100")) << "torrent: file length is not an integer";
    // The sum of the two is 5, so a check of the total alone would let this through; each length
    // has to be checked.
    QTest::newRow("negative file in list")
        << torrent(multiInfo("m", {{{"a"}, 10}, {{"b"}, -5}})) << "torrent: negative file length";
    // One byte beyond what 64 signed bits hold. The sum must be refused before it is used to count
    // pieces.
    QTest::newRow("lengths overflow") << torrent(
        multiInfo("m", {{{"a"}, std::numeric_limits<qint64>::max()}, {{"b"}, 1}}))
                                      << "torrent: total length is too large";
    // The entry is written out here because multiInfo() makes a list of each path.
    QTest::newRow("path not a list") << torrent(
        with(multiInfo("m", {}), "files", BList{BDict{{"length", 1}, {"path", "a"}}}))
                                     << "torrent: file path is not a list";
    QTest::newRow("empty file list") << torrent(multiInfo("m", {})) << "torrent: no files";
    QTest::newRow("neither length nor files") << torrent(BDict{{"name", "x"}, {"pieces", ""}}) << "torrent: no files";
    // This has neither length nor files, yet the message must name the real reason instead of
    // saying that there are no files.
    QTest::newRow("v2 only") << torrent(BDict{{"name", "x"}, {"meta version", 2}, {"file tree", BDict{{"x", BDict{}}}}})
                             << "torrent: v2-only torrents are not supported";
}

void TestMetainfo::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QCOMPARE(parseError(bytes), message);
}

void TestMetainfo::singleFile()
{
    // Both `length` and `files`: a single-file torrent.
    const BDict info = with(with(singleInfo(QStringLiteral("Ünïcode.bin"), 40000), "files", BList{}), "private", 1);
    const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(torrent(info));
    QCOMPARE(m.name, QStringLiteral("Ünïcode.bin"));
    QCOMPARE(m.pieceLength, kPiece);
    QCOMPARE(m.pieceCount(), 3);
    // Two full pieces hold 32768 bytes, which leaves 7232 for the last.
    QCOMPARE(m.pieceSize(2), 40000 - 2 * kPiece);
    QCOMPARE(m.totalLength, 40000);
    // A single file is named by the torrent alone, with no folder before it, unlike the paths in
    // multiFileOffsets().
    QCOMPARE(pathsOf(m), QStringList{QStringLiteral("Ünïcode.bin")});
    QVERIFY(m.isPrivate);
    QCOMPARE(m.infoHash.hex().size(), 40);

    // Defaults: name "torrent", piece length 256 KiB.
    BDict bare{{"length", 262144 * 2}, {"pieces", QByteArray(40, 'h')}};
    const TorrentMetainfo d = TorrentMetainfo::parseTorrentFile(torrent(bare));
    QCOMPARE(d.name, QStringLiteral("torrent"));
    QCOMPARE(d.pieceLength, 262144);
    // Twice the default length with 40 bytes of hashes: both sides of the count give 2.
    QCOMPARE(d.pieceCount(), 2);
    QVERIFY(!d.isPrivate);
}

void TestMetainfo::hashCoversRawUnsortedBytes()
{
    // Keys out of order: a re-encoding would sort them and change the hash.
    const QByteArray rawInfo = "d6:lengthi5e4:name1:x6:pieces20:" + QByteArray(20, 'h') + "12:piece lengthi16384ee";
    const QByteArray file = "d8:announce3:abc4:info" + rawInfo + "e";
    // The slice must be the bytes as they stand in the file, from the d of the dictionary to its
    // closing e.
    QCOMPARE(TorrentMetainfo::rawInfoSlice(file), std::optional<QByteArray>(rawInfo));
    const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(file);
    const QByteArray sha1 = QCryptographicHash::hash(rawInfo, QCryptographicHash::Sha1);
    QCOMPARE(m.infoHash.bytes(), sha1);
    QCOMPARE(m.infoHash.hex(), QString::fromLatin1(sha1.toHex()));
    // Guards the test itself: if sorting the keys left the bytes unchanged, the checks above would
    // prove nothing about raw bytes. "piece length" sorts before "pieces", and the input has them
    // the other way round.
    QVERIFY(m.infoHash.bytes()
            != QCryptographicHash::hash(bencodeEncode(bencodeDecode(rawInfo)), QCryptographicHash::Sha1));

    // Input without an info entry gives no value and no exception, even when it is empty or not a
    // dictionary.
    QCOMPARE(TorrentMetainfo::rawInfoSlice(""), std::nullopt);
    QCOMPARE(TorrentMetainfo::rawInfoSlice("li1ee"), std::nullopt);
    QCOMPARE(TorrentMetainfo::rawInfoSlice("d1:ai1ee"), std::nullopt);
    // Only the top level counts.
    QCOMPARE(TorrentMetainfo::rawInfoSlice("d1:ad4:infoi1eee"), std::nullopt);
}

void TestMetainfo::trackers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    const BDict info = singleInfo("a", 1);
    QTest::newRow("none") << torrent(info) << QStringList{};
    // The single announce address comes first, then those from the list; the repeat is dropped and
    // the first place kept.
    QTest::newRow("announce repeated in the list")
        << torrent(info, {{"announce", "http://a/"}, {"announce-list", BList{BList{"http://a/", "udp://b:1"}}}})
        << QStringList{"http://a/", "udp://b:1"};
    QTest::newRow("tiers flattened in order, empties and duplicates dropped")
        << torrent(info, {{"announce-list", BList{BList{"udp://c:1", ""}, BList{"http://d/", "udp://c:1"}}}})
        << QStringList{"udp://c:1", "http://d/"};
    // A plain string among the tiers is skipped, not taken as an address, and the tiers after it
    // still count.
    QTest::newRow("tier that is not a list skipped")
        << torrent(info, {{"announce-list", BList{"http://x/", BList{"http://y/"}}}}) << QStringList{"http://y/"};
    QTest::newRow("empty announce") << torrent(info, {{"announce", ""}}) << QStringList{};
}

void TestMetainfo::trackers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(TorrentMetainfo::parseTorrentFile(bytes).trackers, expected);
}

void TestMetainfo::multiFileOffsets()
{
    BDict info = multiInfo("m", {{{"a"}, 10}, {{"b"}, 0}, {{"c"}, 5}});
    BList files = info.find(u"files")->list();
    // Put in at index 1, it makes the list a, this one, b, c. The padding file below then goes in
    // at index 3, between b and c.
    files.insert(files.begin() + 1, BList{1, 2}); // not a dictionary: skipped
    // A padding file: left out of the list, but its bytes stay in the stream.
    files.insert(files.begin() + 3, BDict{{"length", 7}, {"path", BList{".pad", "7"}}, {"attr", "p"}});
    // The list was a copy, so it has to be put back to take effect.
    info.insert("files", files);
    info.insert("pieces", hashesFor(22));
    const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(torrent(info));
    QCOMPARE(pathsOf(m), (QStringList{"m/a", "m/b", "m/c"}));
    QList<qint64> offsets;
    for (const MetainfoFile &f : m.files)
        offsets << f.offset;
    // File a covers 0 to 10, b is empty at 10, and the 7 padding bytes push c to 17. With its 5
    // bytes the total is 22.
    QCOMPARE(offsets, (QList<qint64>{0, 10, 17}));
    QCOMPARE(m.totalLength, 22);
}

void TestMetainfo::paths_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // The elements are left out, not resolved against what comes before, so the path stays below
    // the torrent's folder.
    QTest::newRow("dot-dot dropped") << torrent(multiInfo("t", {{{"..", "..", "etc", "passwd"}, 1}}))
                                     << QStringList{"t/etc/passwd"};
    // A separator inside one element becomes an underscore and makes no further level. The colon
    // of a drive letter goes the same way.
    QTest::newRow("separators inside an element")
        << torrent(multiInfo("t", {{{"a\\b"}, 1}, {{"/abs/x"}, 1}, {{"C:"}, 1}}))
        << QStringList{"t/a_b", "t/_abs_x", "t/C_"};
    // One underscore for each character, with no merging: the bracket and the bar after the a give
    // two.
    QTest::newRow("reserved characters") << torrent(multiInfo("t", {{{"<a>|b?*\""}, 1}})) << QStringList{"t/_a__b___"};
    // The NUL is added as a QChar because a literal would end there. The DEL character, 7f, is
    // replaced as well.
    QTest::newRow("control characters and nul")
        << torrent(multiInfo("t", {{{QString("a\nb") + QChar(0) + "c\x7f"}, 1}})) << QStringList{"t/a_b_c_"};
    QTest::newRow("empty and dot elements") << torrent(multiInfo("t", {{{"", ".", "x"}, 1}})) << QStringList{"t/x"};
    // If nothing is left of the torrent's name, "torrent" stands in for it, as it does when the
    // name is missing.
    QTest::newRow("name that cleans to nothing") << torrent(multiInfo("..", {{{"x"}, 1}})) << QStringList{"torrent/x"};
    QTest::newRow("single file named dot-dot") << torrent(singleInfo("..", 1)) << QStringList{"torrent"};
    // The whole name is one element: its slashes become underscores, and dots that are just a part
    // of a longer name stay.
    QTest::newRow("single file with slashes") << torrent(singleInfo("../../x", 1)) << QStringList{".._.._x"};
    // The second file takes the name "a (2).txt", which the third one already carries, so the
    // third is numbered once more.
    QTest::newRow("same path twice") << torrent(multiInfo("t", {{{"a.txt"}, 1}, {{"a.txt"}, 1}, {{"a (2).txt"}, 1}}))
                                     << QStringList{"t/a.txt", "t/a (2).txt", "t/a (2) (2).txt"};
    // Names are compared after cleaning: all three come out as a_b, the last one because its first
    // element is dropped.
    QTest::newRow("cleaning makes them equal")
        << torrent(multiInfo("t", {{{"a:b"}, 1}, {{"a|b"}, 1}, {{"..", "a_b"}, 1}}))
        << QStringList{"t/a_b", "t/a_b (2)", "t/a_b (3)"};
    // The file gives way to the folder although it comes first, so the folders must be known
    // before the files get their names.
    QTest::newRow("file where a folder must be")
        << torrent(multiInfo("t", {{{"x"}, 1}, {{"x", "y"}, 1}})) << QStringList{"t/x (2)", "t/x/y"};
    // An entry without a path would be the torrent's folder itself.
    QTest::newRow("entry without path") << torrent(multiInfo("t", {{{}, 1}, {{"a"}, 1}}))
                                        << QStringList{"t (2)", "t/a"};
    // With no other file there is no folder of that name, so no number is needed.
    QTest::newRow("entry without path alone") << torrent(multiInfo("t", {{{}, 1}})) << QStringList{"t"};
    QTest::newRow("unicode kept") << torrent(
        multiInfo(QStringLiteral("日本"), {{QStringList{QStringLiteral("Ωmega")}, 1}}))
                                  << QStringList{QStringLiteral("日本/Ωmega")};
}

void TestMetainfo::paths()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(bytes);
    QCOMPARE(pathsOf(m), expected);
}

// Info dictionaries with huge paths, written out directly: `files` files,
// each of one byte with a path of `parts` parts (all "a" but the last, "f").
QByteArray bulkTorrent(int files, int parts)
{
    // The name of the torrent is not counted in parts: with 3 parts the path is a, a, f, which
    // becomes t/a/a/f.
    QByteArray path = "l";
    for (int i = 1; i < parts; ++i)
        path += "1:a";
    path += "1:fe";
    const QByteArray entry = "d6:lengthi1e4:path" + path + "e";
    QByteArray list = "l";
    // Room for the entries and for the l and e around them, so the list does not grow step by
    // step.
    list.reserve(entry.size() * files + 2);
    for (int i = 0; i < files; ++i)
        list += entry;
    list += "e";
    // Each file has one byte, so the number of files is also the total length. For 32000 files
    // this rounds up to 2 pieces.
    const QByteArray hashes(int((files + kPiece - 1) / kPiece) * 20, 'h');
    // The keys are in sorted order, as the encoder would write them, but no tree of values is
    // built for these large inputs.
    return "d4:infod5:files" + list + "4:name1:t12:piece lengthi" + QByteArray::number(kPiece) + "e6:pieces"
        + QByteArray::number(hashes.size()) + ":" + hashes + "ee";
}

// Paths are made distinct in time linear in their size, and depth and total
// parts are bounded: what a hostile .torrent or peer sends is refused quickly.
void TestMetainfo::hostilePaths_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<bool>("timed"); // the cases that were quadratic
    const QString tooDeep = "torrent: a file path has more than 255 parts";
    // The deepest path accepted: 254 folders and the file. The next row has one part more and is
    // refused.
    QTest::newRow("255 parts") << bulkTorrent(1, 255) << QString() << "t/" + QString("a/").repeated(254) + "f" << true;
    QTest::newRow("256 parts") << bulkTorrent(1, 256) << tooDeep << QString() << true;
    QTest::newRow("50000 parts") << bulkTorrent(1, 50000) << tooDeep << QString() << true;
    // 4000 paths of 251 parts make 1004000. Each path is within its own limit, so it is the sum
    // that refuses them.
    QTest::newRow("a million parts in all")
        << bulkTorrent(4000, 251) << "torrent: the file paths have more than 1000000 parts in all" << QString()
        << false;
    // All files have the same path, so the last gets the number 32000. Trying the numbers from 2
    // again for each file would take about half a billion steps.
    QTest::newRow("32000 files on one path") << bulkTorrent(32000, 3) << QString() << "t/a/a/f (32000)" << true;
    // 600000 parts in all, below the limit, so the torrent has to be read and its long paths told
    // apart.
    QTest::newRow("deep paths side by side")
        << bulkTorrent(3000, 200) << QString() << "t/" + QString("a/").repeated(199) + "f (3000)" << true;
}

void TestMetainfo::hostilePaths()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QString, lastPath);
    QFETCH(bool, timed);
    // Started after the row is fetched, so building the input is not counted; reading the torrent
    // and the checks on it are.
    test::CpuClock clock;
    if (!error.isEmpty()) {
        QCOMPARE(parseError(bytes), error);
    } else {
        const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(bytes);
        QCOMPARE(m.files.last().path, lastPath);
        const QStringList paths = pathsOf(m);
        // A set drops equal paths, so the sizes match just when each file has a path of its own.
        QCOMPARE(QSet<QString>(paths.cbegin(), paths.cend()).size(), m.files.size());
    }
    // The limit is checked for the timed rows alone, and a failure prints the time used.
    QVERIFY2(!timed || clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed()) + " ms"));
}

// Names longer than a file system takes are cut before their extension, on
// a character boundary, and stay distinct; every path can then be created.
void TestMetainfo::longNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    const QString a300 = QString("a").repeated(300);
    // 251 letters and the 4 bytes of ".mkv" fill the 255 bytes that a name may have.
    const QString a251 = QString("a").repeated(251);
    QTest::newRow("extension kept") << torrent(multiInfo("t", {{{a300 + ".mkv"}, 1}, {{"short.txt"}, 1}}))
                                    << QStringList{"t/" + a251 + ".mkv", "t/short.txt"};
    // Both are equal once cut, and the number needs room too: 247 letters, 4 bytes of " (2)" and 4
    // of ".mkv" are 255 again.
    QTest::newRow("two cut to one name stay two")
        << torrent(multiInfo("t", {{{a300 + "x.mkv"}, 1}, {{a300 + "y.mkv"}, 1}}))
        << QStringList{"t/" + a251 + ".mkv", "t/" + QString("a").repeated(247) + " (2).mkv"};
    // Without an extension the letters fill the whole 255.
    QTest::newRow("folder and single-file name")
        << torrent(singleInfo(a300, 1)) << QStringList{QString("a").repeated(255)};
    QTest::newRow("long folder") << torrent(multiInfo("t", {{{a300, "f"}, 1}}))
                                 << QStringList{"t/" + QString("a").repeated(255) + "/f"};
    // 3 bytes each in UTF-8: 85 of them fill 255 bytes.
    QTest::newRow("never inside a character") << torrent(multiInfo("t", {{{QString(QChar(0x65E5)).repeated(100)}, 1}}))
                                              << QStringList{"t/" + QString(QChar(0x65E5)).repeated(85)};
    // One byte for the b and 4 for each character: 63 of them make 253 bytes, and another would
    // make 257. A cut between would leave half of a pair.
    QTest::newRow("no cut of a surrogate pair")
        << torrent(multiInfo("t", {{{QStringLiteral("b") + QString::fromUcs4(U"\U0001F600").repeated(70)}, 1}}))
        << QStringList{"t/b" + QString::fromUcs4(U"\U0001F600").repeated(63)};
}

void TestMetainfo::longNames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(bytes);
    QCOMPARE(pathsOf(m), expected);
    QTemporaryDir dir;
    // The files are really created, in a temporary folder. A name that is still too long, or a
    // file in the place of a folder, would make this fail.
    for (const MetainfoFile &f : m.files) {
        // The limit is for each part on its own and counts UTF-8 bytes, not characters.
        for (const QString &part : f.path.split('/'))
            QVERIFY2(part.toUtf8().size() <= maxNameBytes, qPrintable(part));
        const QString full = dir.filePath(f.path);
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    }
}

void TestMetainfo::fromInfoBytes()
{
    const QByteArray info = bencodeEncode(multiInfo("m", {{{"a"}, 3}}));
    // Decoding and encoding again gives the same bytes, because the encoder wrote them. That is
    // why the two hashes can be compared.
    const TorrentMetainfo fromFile = TorrentMetainfo::parseTorrentFile(torrent(bencodeDecode(info).dict()));
    // An info dictionary does not contain the trackers, so they are passed in beside it.
    const TorrentMetainfo fetched = TorrentMetainfo::fromInfoBytes(info, {"udp://t:1"});
    QCOMPARE(fetched.infoHash, fromFile.infoHash);
    QCOMPARE(fetched.trackers, QStringList{"udp://t:1"});
    QCOMPARE(pathsOf(fetched), QStringList{"m/a"});

    try {
        // The message starts with "metadata" here, which tells fetched data apart from a torrent
        // file.
        TorrentMetainfo::fromInfoBytes("li1ee", {});
        QFAIL("accepted a list");
    } catch (const FormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("metadata: info is not a dict"));
    }
    // Fetched metadata passes the same checks.
    QVERIFY_THROWS_EXCEPTION(
        FormatError, TorrentMetainfo::fromInfoBytes(bencodeEncode(with(singleInfo("a", 1), "piece length", 0)), {}));
}

void TestMetainfo::infoHashForms_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("isHex");
    QTest::addColumn<QString>("expectedHex"); // empty: refused
    // 20 bytes are 40 hex digits, or 32 base32 characters of 5 bits. Both forms in the table spell
    // this same hash.
    const QString hex = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
    QTest::newRow("hex") << hex << true << hex;
    QTest::newRow("upper-case hex") << hex.toUpper() << true << hex;
    QTest::newRow("39 digits") << hex.left(39) << true << QString();
    QTest::newRow("41 digits") << hex + "0" << true << QString();
    QTest::newRow("letter g") << QString(hex).replace(0, 1, "g") << true << QString();
    // A conversion of two digits as a number would accept "+1", so the digits themselves have to
    // be checked.
    QTest::newRow("sign inside") << QString(hex).replace(0, 2, "+1") << true << QString();
    QTest::newRow("base32") << QStringLiteral("YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK") << false << hex;
    QTest::newRow("lower-case base32") << QStringLiteral("yex6dqdlxisuvhoj6um3gnnkpqjwpkek") << false << hex;
    QTest::newRow("31 base32 characters") << QStringLiteral("YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKE") << false << QString();
    // The base32 alphabet has the letters A to Z and the digits 2 to 7, so a 1 is refused.
    QTest::newRow("digit 1 in base32") << QStringLiteral("1EX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK") << false << QString();
}

void TestMetainfo::infoHashForms()
{
    QFETCH(QString, input);
    QFETCH(bool, isHex);
    QFETCH(QString, expectedHex);
    const std::optional<InfoHash> hash = isHex ? InfoHash::fromHex(input) : InfoHash::fromBase32(input);
    // An empty expected value means that the input must be refused; such rows end at the return
    // below.
    QCOMPARE(hash.has_value(), !expectedHex.isEmpty());
    if (!hash)
        return;
    QCOMPARE(hash->hex(), expectedHex);
    // Every form of one hash is one key.
    const InfoHash lower = *InfoHash::fromHex(expectedHex);
    QCOMPARE(hash->bytes(), QByteArray::fromHex(expectedHex.toLatin1()));
    QVERIFY(*hash == lower);
    // Equal hashes must also have equal qHash values for the same seed, or the set below would
    // keep both of them.
    QCOMPARE(qHash(*hash, 7), qHash(lower, 7));
    QCOMPARE(QSet<InfoHash>({*hash, lower}).size(), 1);
    QVERIFY(InfoHash::fromBytes(hash->bytes()) == lower);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when unknown.
qint64 statusBytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmRSS:   1234 kB". The colon is part of the match, so a longer field name
    // with the same start is not taken, and the number is turned from KiB into bytes.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Torrents of 10^5 files are met: reading one must cost about what its file
// list holds, not kilobytes for each file (an index for every small
// dictionary, a second decoded tree to find the info dictionary's bytes).
void TestMetainfo::manyFilesReadInLittleMemory()
{
    constexpr int files = 20000;
    QList<QPair<QStringList, qint64>> layout;
    // The files spread over 20 folders of 1000, with lengths from 1000 to 1006.
    for (int k = 0; k < files; ++k)
        layout.append({{QStringLiteral("d%1").arg(k / 1000), QStringLiteral("f%1.bin").arg(k)}, 1000 + k % 7});
    // Built before the first measurement, so that the input itself does not count as growth.
    const QByteArray bytes = torrent(multiInfo("many", layout));
    // Free memory goes back to the system, and the peak starts again from here.
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to this Linux file resets the peak resident size. Where that is not possible the
    // test is skipped, since an older peak would be measured.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        QSKIP("the peak resident size cannot be reset here");
    // QFile buffers what is written, so the 5 reaches the system at the latest here. This has to
    // come before the measurement.
    clear.close();
    const qint64 before = statusBytes("VmRSS");
    const TorrentMetainfo meta = TorrentMetainfo::parseTorrentFile(bytes);
    // The peak is used and not the size afterwards, so memory that the parser needs for a while
    // and frees again is counted too.
    const qint64 grown = statusBytes("VmHWM") - before;
    QCOMPARE(meta.files.size(), files);
    // The value is -1 if the status could not be read, and the difference would then mean nothing.
    QVERIFY(before > 0);
    // 2048 bytes a file allow 40960000 in all for the 20000 files.
    QVERIFY2(grown < files * 2048, qPrintable(QStringLiteral("%1 bytes a file").arg(grown / files)));
}

QTEST_GUILESS_MAIN(TestMetainfo)
#include "tst_Metainfo.moc"
