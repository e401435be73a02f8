/*
 * Checks the byte-level box helpers on small buffers built by hand: big-endian integers, walking
 * and finding child boxes, building a box, swapping one deep inside others, and reading a header
 * from a file. Boxes found by the walk are references holding absolute start and end offsets, so
 * they mean something only together with the buffer they came from. The walk inside a buffer takes
 * plain 32-bit sizes and stops at any other form, whereas the file header reader also accepts the
 * 64-bit and to-end-of-file forms.
 */
#include "core/mp4/Mp4Box.h"
#include "core/mp4/Mp4Errors.h"
#include "tests/core/mp4/Mp4TestBoxes.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::test;

Q_DECLARE_METATYPE(std::optional<quint64>)

class TestMp4Box : public QObject {
    Q_OBJECT

private:
    static QStringList walk(const QByteArray &buf, qsizetype start, qsizetype end)
    {
        QStringList types;
        for (const BoxRef &b : kestro::childBoxes(buf, start, end))
            types << QString::fromLatin1(b.type);
        return types;
    }

private slots:
    void integers()
    {
        QByteArray buf(12, '\0');
        // Offset 2 shows that no alignment is needed. The value fills bytes 2 to 9, so its low
        // half is read back from offset 6.
        writeUint64BE(buf, 2, 0x0102030405060708ull);
        QCOMPARE(buf.mid(2, 8), QByteArray::fromHex("0102030405060708"));
        QCOMPARE(readUint64BE(buf, 2), 0x0102030405060708ull);
        QCOMPARE(readUint32BE(buf, 6), 0x05060708u);
        writeUint32BE(buf, 0, 0xFFFFFFFEu);
        QCOMPARE(readUint32BE(buf, 0), 0xFFFFFFFEu);
    }

    void walksChildren_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QStringList>("types");
        const QByteArray a = box("free", "1234"), b = box("skip");
        QTest::newRow("all") << a + b << QStringList{"free", "skip"};
        QTest::newRow("range ends inside a box") << a + b.left(6) << QStringList{"free"};
        QTest::newRow("fewer than 8 bytes left") << a + QByteArray(7, 'x') << QStringList{"free"};
        // In this row and the next two, a complete box follows the odd one but must not be listed:
        // the walk cannot step over a size it does not take, so it ends there, keeping what it has
        // found and raising no error.
        QTest::newRow("size below 8") << a + u32(7) + "skip" + b << QStringList{"free"};
        QTest::newRow("size 0 form") << a + u32(0) + "skip" + b << QStringList{"free"};
        QTest::newRow("64-bit form") << a + u32(1) + "mdat" + u64(16) + b << QStringList{"free"};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void walksChildren()
    {
        QFETCH(QByteArray, range);
        QFETCH(QStringList, types);
        // the same range placed after unrelated bytes: offsets are absolute
        const QByteArray buf = QByteArray("prefix") + range;
        QCOMPARE(walk(buf, 6, buf.size()), types);
    }

    void boxRefsPointIntoTheBuffer()
    {
        const QByteArray buf = kestro::buildBox("moov", {box("mvhd", "abcd"), box("trak", "xy")});
        auto trak = kestro::findChild(buf, wholeBox(buf), "trak");
        QVERIFY(trak);
        // The trak starts after the moov's 8-byte header and the 12-byte mvhd, which is 8 bytes of
        // header and 4 of content. The end offset is exclusive.
        QCOMPARE(trak->start, 8 + 12);
        QCOMPARE(trak->end, buf.size());
        QCOMPARE(trak->type, QByteArray("trak"));
        QCOMPARE(childBoxBytes(buf, "mvhd"), std::optional<QByteArray>(box("mvhd", "abcd")));
        QCOMPARE(childBoxBytes(buf, "udta"), std::nullopt);
    }

    void followsPaths_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QList<QByteArray>>("path");
        QTest::addColumn<QByteArray>("found"); // empty: none

        const QByteArray stbl = kestro::buildBox("stbl", {box("stsd", "d")});
        const QByteArray trak =
            kestro::buildBox("trak", {kestro::buildBox("mdia", {box("hdlr"), kestro::buildBox("minf", {stbl})})});
        const QByteArray moov = kestro::buildBox("moov", {box("mvhd"), trak});
        QTest::newRow("trak buffer") << trak << QList<QByteArray>{"mdia", "minf", "stbl"} << stbl;
        // A path starts with a child of the outer box, and the outer box's own type is not part of
        // it. The moov has no mdia directly below it, so nothing is found.
        QTest::newRow("moov buffer must start at its trak")
            << moov << QList<QByteArray>{"mdia", "minf", "stbl"} << QByteArray();
        QTest::newRow("from moov") << moov << QList<QByteArray>{"trak", "mdia", "minf", "stbl", "stsd"}
                                   << box("stsd", "d");
        QTest::newRow("missing step") << moov << QList<QByteArray>{"trak", "udta"} << QByteArray();
        QTest::newRow("empty path is the outer box") << stbl << QList<QByteArray>{} << stbl;
        // a child with the 64-bit size form ends the walk at that child
        const QByteArray wide = kestro::buildBox("moov", {u32(1) + "free" + u64(16), trak});
        QTest::newRow("64-bit child hides the rest") << wide << QList<QByteArray>{"trak"} << QByteArray();
    }

    void followsPaths()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QList<QByteArray>, path);
        QFETCH(QByteArray, found);
        auto ref = kestro::findPath(buffer, path);
        // A box that is found has at least its 8-byte header, so an empty array can stand for "not
        // found" without being mistaken for a result.
        QCOMPARE(ref ? boxBytes(buffer, *ref) : QByteArray(), found);
    }

    void findPathFromABox()
    {
        const QByteArray moov = kestro::buildBox(
            "moov",
            {box("mvhd"), kestro::buildBox("trak", {box("tkhd", "1")}), kestro::buildBox("trak", {box("tkhd", "2")})});
        QList<BoxRef> traks;
        for (const BoxRef &b : kestro::childBoxes(moov, 8, moov.size()))
            traks << b;
        // The list also holds the mvhd, at index 0, so index 2 is the second trak. Starting from a
        // given box is what lets a caller reach the tables of a track other than the first.
        auto tkhd = kestro::findPath(moov, traks[2], {"tkhd"});
        QVERIFY(tkhd);
        QCOMPARE(boxBytes(moov, *tkhd), box("tkhd", "2"));
    }

    void buildsBoxes()
    {
        // The length is passed explicitly because the literal starts with zero bytes, at which a
        // plain C string would end. In the next check, 8 + 2 + 3 = 13 gives the size byte 0x0d.
        QCOMPARE(kestro::buildBox("stbl", {}), QByteArray("\0\0\0\x08stbl", 8));
        QCOMPARE(kestro::buildBox("moov", {"ab", "cde"}), QByteArray("\0\0\0\x0dmoovabcde", 13));
    }

    void replacesOnPath()
    {
        const QByteArray stbl = kestro::buildBox("stbl", {box("stsz", "small")});
        const QByteArray trak = kestro::buildBox(
            "trak",
            {box("tkhd", "t"), kestro::buildBox("mdia", {box("mdhd"), kestro::buildBox("minf", {stbl}), box("udta")})});
        const QByteArray bigger = kestro::buildBox("stbl", {box("stsz", QByteArray(300, 'z'))});
        const QByteArray out = kestro::replaceOnPath(trak, {"mdia", "minf", "stbl"}, bigger);

        // every container on the path gets its new size; the rest stays as it was
        QCOMPARE(qsizetype(readUint32BE(out, 0)), out.size());
        // The old stbl has 8 + 13 = 21 bytes and the new one 8 + 308 = 316, so the trak, the mdia
        // and the minf each grow by 295.
        QCOMPARE(out.size(), trak.size() + bigger.size() - stbl.size());
        QCOMPARE(childBoxBytes(out, "tkhd"), std::optional<QByteArray>(box("tkhd", "t")));
        auto minf = kestro::findPath(out, {"mdia", "minf"});
        QVERIFY(minf);
        QCOMPARE(minf->size(), qsizetype(8) + bigger.size());
        auto found = kestro::findPath(out, {"mdia", "minf", "stbl"});
        QVERIFY(found);
        QCOMPARE(boxBytes(out, *found), bigger);
        // The udta comes after the minf, so it can be reached only if the minf's new size is
        // right.
        QVERIFY(kestro::findPath(out, {"mdia", "udta"}));

        QCOMPARE(kestro::replaceOnPath(trak, {}, bigger), bigger);
        try {
            // The path leaves out the minf. A step that does not exist throws, so a caller cannot
            // mistake an unchanged box for a replaced one.
            kestro::replaceOnPath(trak, {"mdia", "stbl"}, bigger);
            QFAIL("no failure");
        } catch (const M4aExtractException &e) {
            QCOMPARE(e.message(), QStringLiteral("lost the box path"));
            QCOMPARE(e.toString(), QStringLiteral("M4aExtractException: lost the box path"));
        }
    }

    void readsFileHeaders_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<quint64>("remaining");
        QTest::addColumn<int>("headerLength"); // 0: none
        QTest::addColumn<quint64>("size");
        QTest::newRow("32-bit") << u32(40) + "moov" << quint64(100) << 8 << quint64(40);
        // A size larger than the 100 bytes remaining is still returned, so whoever uses the header
        // must check for itself that the box fits.
        QTest::newRow("64-bit") << u32(1) + "mdat" + u64(5000000000ull) << quint64(100) << 16 << quint64(5000000000ull);
        QTest::newRow("64-bit cut") << u32(1) + "mdat" + u32(0) << quint64(12) << 0 << quint64(0);
        // A stored size of 0 is turned into the number of bytes remaining, here 77, so callers get
        // a real size and need no special case.
        QTest::newRow("to end of file") << u32(0) + "mdat" << quint64(77) << 8 << quint64(77);
        QTest::newRow("below 8") << u32(4) + "free" << quint64(100) << 0 << quint64(0);
        // The long form has a 16-byte header, so 12 is too small here although it would do for the
        // short form.
        QTest::newRow("64-bit below 16") << u32(1) + "free" + u64(12) << quint64(100) << 0 << quint64(0);
        QTest::newRow("short") << QByteArray("\0\0\0", 3) << quint64(3) << 0 << quint64(0);
    }

    void readsFileHeaders()
    {
        QFETCH(QByteArray, head);
        QFETCH(quint64, remaining);
        QFETCH(int, headerLength);
        QFETCH(quint64, size);
        auto header = kestro::readBoxHeader(head, remaining);
        QCOMPARE(header.has_value(), headerLength != 0);
        if (header) {
            QCOMPARE(header->headerLength, headerLength);
            QCOMPARE(header->size, size);
            QCOMPARE(header->type, head.mid(4, 4));
        }
    }

    void exceptionTexts()
    {
        QCOMPARE(Mp4MuxException("cancelled").toString(), QStringLiteral("Mp4MuxException: cancelled"));
        // what() carries the same text as toString(), so code that catches std::exception still
        // sees which kind of failure it was.
        QCOMPARE(QByteArray(Mp4MuxException("cancelled").what()), QByteArray("Mp4MuxException: cancelled"));
    }
};

QTEST_GUILESS_MAIN(TestMp4Box)
#include "tst_Mp4Box.moc"
