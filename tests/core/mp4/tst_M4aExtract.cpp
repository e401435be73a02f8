/*
 * Exercises extractAudioTrack end to end on MP4 files assembled in memory, then checks the M4A it
 * writes byte by byte. audioSource() lays out samples and tables and returns the file together
 * with the payload to expect; extract() runs the job and turns an M4aExtractException into a
 * string beside the recorded progress; checkOutput() verifies the box layout and returns the mdat
 * payload for comparison. Other cases feed in broken tables, a cut file and a cancel, or test the
 * table readers directly. Inputs and outputs share one temporary directory, so a test that reuses
 * a file name overwrites the earlier file.
 */
#include "core/mp4/M4aExtract.h"
#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4File.h"
#include "tests/core/mp4/Mp4Probe.h"
#include "tests/core/mp4/Mp4TestBoxes.h"
#include "tests/support/CpuClock.h"
#include "tests/support/RunTask.h"

#include <QtTest>

#include <sys/resource.h>

#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::test;

using Chunks = QList<QList<quint32>>;
using StscEntries = QList<std::pair<quint32, quint32>>;

namespace {

// Several tests fill this by position, so the order of the fields matters: a bool added or moved
// in the middle would silently shift the meaning of the ones after it.
struct SourceOptions {
    Chunks chunks;
    // Pairs of first chunk (counted from 1) and samples per chunk. They are written as given and
    // not derived from chunks, so the caller must keep the two in agreement: chunks of 2, 2, 1 and
    // 1 samples need {1, 2}, {3, 1}.
    StscEntries stscEntries;
    bool useCo64 = false;
    bool fixedSize = false;
    bool videoFirst = false;
    bool moovFirst = false;
    // Takes effect only with moovFirst off, because a size of 0 means "up to the end of the file"
    // and so fits only the last box.
    bool moovSizeZero = false;
};

struct Source {
    QByteArray file;
    QByteArray samples; // every sample in order, as the output's mdat must hold them
    QList<quint32> sizes;
};

// An MP4 whose sound samples sit chunk by chunk with filler between chunks, so
// that a wrong offset picks up wrong bytes.
Source audioSource(const SourceOptions &o)
{
    Source src;
    // Fills mdatData and the fields of src and returns the moov. dataStart is the file offset of
    // the first payload byte, since chunk offsets count from the start of the file and not from
    // the mdat.
    auto build = [&](quint64 dataStart, QByteArray &mdatData) {
        QList<quint64> chunkOffsets;
        quint64 pos = dataStart;
        int sample = 0;
        // The moov-first layout calls build twice, so each call has to start from empty lists, or
        // samples and sizes would be doubled.
        mdatData.clear();
        src.samples.clear();
        src.sizes.clear();
        for (const auto &chunk : o.chunks) {
            chunkOffsets << pos;
            for (quint32 size : chunk) {
                // Each sample is filled with one letter, A to Z and then A again from the 27th
                // sample on, so swapped neighbours show up in a comparison.
                const QByteArray bytes(size, char('A' + sample++ % 26));
                mdatData += bytes;
                src.samples += bytes;
                src.sizes << size;
                pos += size;
            }
            // The filler goes into the mdat but not into src.samples, and pos moves on by the same
            // 3 bytes. With chunks {3, 4} and {5} and data at 100, the second chunk starts at 100
            // + 7 + 3 = 110.
            mdatData += "~~~";
            pos += 3;
        }
        QList<QByteArray> stbl{fullBox("stsd", 0, 0, u32(0)), fullBox("stts", 0, 0, u32(0))};
        // The fixed form stores one size and a count instead of a list, so it is right only if all
        // the samples have the size of the first.
        stbl << (o.fixedSize ? stsz(src.sizes.value(0), {}, quint32(src.sizes.size())) : stsz(0, src.sizes));
        stbl << stsc(o.stscEntries) << (o.useCo64 ? co64(chunkOffsets) : stco(chunkOffsets))
             << fullBox("sgpd", 0, 0, u32(0));
        QList<QByteArray> moov{mvhd(1000, 2000)};
        // This track points at offset 0, the start of the file, so picking it by mistake would
        // copy header bytes in place of sound.
        if (o.videoFirst)
            moov << trak(1, "vide", 90000, {stsz(0, {5}), stsc({{1, 1}}), stco({0})});
        moov << trak(2, "soun", 22050, stbl);
        moov << box("udta", "meta");
        return buildBox("moov", moov);
    };
    const QByteArray head = ftyp();
    QByteArray data;
    if (o.moovFirst) {
        // The offsets depend on the size of the moov in front of them, so a first pass with offset
        // 0 measures it. This works because table entries have a fixed width, so the second pass,
        // with the real offsets, gives a moov of the same size. The 8 added below is the mdat
        // header.
        const qsizetype moovSize = build(0, data).size();
        const QByteArray moov = build(head.size() + moovSize + 8, data);
        src.file = head + moov + box("mdat", data);
    } else {
        const QByteArray moov = build(head.size() + 8, data);
        QByteArray moovBytes = moov;
        if (o.moovSizeZero)
            writeUint32BE(moovBytes, 0, 0);
        src.file = head + box("mdat", data) + moovBytes;
    }
    return src;
}

struct Run {
    QString error;
    QList<std::pair<qint64, qint64>> progress;
};

// An empty error means success. M4aExtractException is the one type caught here; others pass on to
// the test. Progress reported before a failure is kept, so tests can see how far the copy got.
Run extract(const QString &in, const QString &out, std::function<bool()> cancel = {})
{
    Run run;
    try {
        runTask(extractAudioTrack(
            in, out,
            [&](qint64 d, qint64 t) {
                run.progress.append({d, t});
            },
            cancel));
    } catch (const M4aExtractException &e) {
        run.error = e.message();
    }
    return run;
}

// The process's peak resident memory so far.
qint64 peakMemoryKiB()
{
    // ru_maxrss is in KiB on Linux and is a high-water mark that does not fall when memory is
    // freed, so only the growth between two readings says anything about a step.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QStringList childTypes(const QByteArray &buf, const BoxRef &parent)
{
    QStringList types;
    for (const BoxRef &b : childBoxes(buf, parent.start + 8, parent.end))
        types << QString::fromLatin1(b.type);
    return types;
}

} // namespace

class TestM4aExtract : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Checks the whole output form and returns its mdat payload.
    QByteArray checkOutput(const QString &file, quint32 sampleCount)
    {
        const QByteArray out = readFile(file);
        const QList<BoxRef> top = topLevelBoxes(out);
        // QCOMPARE and QVERIFY leave the function they stand in with a plain return, which does
        // not fit one that returns a QByteArray. Inside a lambda they end just the lambda, and the
        // currentTestFailed() check then stops before top[1] and top[2] are used.
        [&] {
            QCOMPARE(top.size(), 3);
            QCOMPARE(boxBytes(out, top[0]),
                     QByteArray("\0\0\0\x20"
                                "ftyp"
                                "M4A "
                                "\0\0\x02\0"
                                "M4A mp42isommp41",
                                32));
            QCOMPARE(top[1].type, QByteArray("moov"));
            QCOMPARE(top[2].type, QByteArray("mdat"));
        }();
        if (QTest::currentTestFailed())
            return {};
        const QByteArray moov = boxBytes(out, top[1]);
        [&] {
            QCOMPARE(childTypes(moov, wholeBox(moov)), (QStringList{"mvhd", "trak"}));
            auto hdlr = findPath(moov, {"trak", "mdia", "hdlr"});
            QVERIFY(hdlr);
            // The handler type follows the 8-byte box header, 4 bytes of version and flags and 4
            // more bytes, hence offset 16.
            QCOMPARE(moov.mid(hdlr->start + 16, 4), QByteArray("soun"));
            auto stbl = findPath(moov, {"trak", "mdia", "minf", "stbl"});
            QVERIFY(stbl);
            const QStringList types = childTypes(moov, *stbl);
            // The source's chunk tables and its sgpd describe the old layout, so they must be
            // gone, with one new stsc and stco at the end of the stbl.
            QCOMPARE(types.mid(types.size() - 2), (QStringList{"stsc", "stco"}));
            QVERIFY(!types.contains("co64") && !types.contains("sgpd") && types.count("stsc") == 1);
            auto stscBox = kestro::findChild(moov, *stbl, "stsc");
            // The output has a single chunk, so one entry says that chunk 1 holds every sample.
            QCOMPARE(boxBytes(moov, *stscBox), stsc({{1, sampleCount}}));
            auto stcoBox = kestro::findChild(moov, *stbl, "stco");
            // 8 bytes of header, 4 of version and flags, 4 of entry count and 4 for the one offset
            // make 20. That offset must be the first byte after the 8-byte mdat header.
            QCOMPARE(stcoBox->size(), 20);
            QCOMPARE(readUint32BE(moov, stcoBox->start + 12), 1u);
            QCOMPARE(qsizetype(readUint32BE(moov, stcoBox->start + 16)), top[2].start + 8);
        }();
        return out.mid(top[2].start + 8);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void extractsTheSoundTrack_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<StscEntries>("stscEntries");
        QTest::addColumn<bool>("useCo64");
        QTest::addColumn<bool>("fixedSize");
        QTest::addColumn<bool>("videoFirst");
        QTest::addColumn<bool>("moovFirst");
        QTest::addColumn<bool>("moovSizeZero");

        const Chunks fourChunks{{5, 6}, {7, 8}, {9}, {10}};
        QTest::newRow("one chunk") << Chunks{{10, 20, 30}} << StscEntries{{1, 3}} << false << false << false << false
                                   << false;
        // chunks 1-2 hold 2 samples each, chunks 3-4 one each
        QTest::newRow("two stsc entries")
            << fourChunks << StscEntries{{1, 2}, {3, 1}} << false << false << false << false << false;
        QTest::newRow("co64 table") << fourChunks << StscEntries{{1, 2}, {3, 1}} << true << false << false << false
                                    << false;
        QTest::newRow("sound is the second trak")
            << Chunks{{3, 4}} << StscEntries{{1, 2}} << false << false << true << false << false;
        QTest::newRow("moov before mdat")
            << Chunks{{3, 4}, {5}} << StscEntries{{1, 2}, {2, 1}} << false << false << false << true << false;
        QTest::newRow("moov size 0 runs to the end")
            << Chunks{{3, 4}} << StscEntries{{1, 2}} << false << false << false << false << true;
        // 30 chunks of 10 samples give 300 samples, all of 1024 bytes, which the stsz states as
        // one size and a count.
        Chunks fixed;
        for (int c = 0; c < 30; ++c)
            fixed << QList<quint32>(10, 1024);
        QTest::newRow("fixed sample size 1024 x 300")
            << fixed << StscEntries{{1, 10}} << false << true << false << false << false;
    }

    void extractsTheSoundTrack()
    {
        QFETCH(Chunks, chunks);
        QFETCH(StscEntries, stscEntries);
        QFETCH(bool, useCo64);
        QFETCH(bool, fixedSize);
        QFETCH(bool, videoFirst);
        QFETCH(bool, moovFirst);
        QFETCH(bool, moovSizeZero);
        const Source src = audioSource({chunks, stscEntries, useCo64, fixedSize, videoFirst, moovFirst, moovSizeZero});
        QVERIFY(writeFile(path("in.mp4"), src.file));

        const Run run = extract(path("in.mp4"), path("out.m4a"));
        QCOMPARE(run.error, QString());
        QCOMPARE(checkOutput(path("out.m4a"), quint32(src.sizes.size())), src.samples);
        // There is one progress report per sample, made after its bytes are counted: the first
        // shows the first sample's size, and the last has done equal to total.
        QCOMPARE(run.progress.size(), src.sizes.size());
        QCOMPARE(run.progress.last(), std::make_pair(src.samples.size(), src.samples.size()));
        QCOMPARE(run.progress.first().first, qint64(src.sizes.first()));
    }

    void sampleOffsetsFollowTheChunkMap()
    {
        // C1..C4 at 100, 200, 300, 400; sample sizes 11..16
        const QList<quint32> sizes{11, 12, 13, 14, 15, 16};
        const QByteArray stbl = buildBox("stbl", {stsz(0, sizes), stsc({{1, 2}, {3, 1}}), stco({100, 200, 300, 400})});
        // A run is the offset of a chunk and its number of samples; samples inside it lie back to
        // back. The second sample of the run at 100 therefore starts at 100 + 11 = 111.
        QCOMPARE(sampleRuns(stbl, wholeBox(stbl), SampleSizes::table(sizes)),
                 (QList<SampleRun>{{100, 2}, {200, 2}, {300, 1}, {400, 1}}));
        const QByteArray fixed = buildBox("stbl", {stsz(1024, {}, 300)});
        const SampleSizes fixedSizes = readSampleSizes(fixed, wholeBox(fixed), 1 << 20);
        QCOMPARE(fixedSizes.count(), 300);
        QCOMPARE(fixedSizes.total(), quint64(307200));
    }

    // Tables built so that their cost, not their size, is large.
    void costFollowsWhatTheTablesHold()
    {
        // Entries that each name every chunk but hold no samples, over a long
        // chunk table: walked once, not once per entry.
        StscEntries entries;
        // Going back to chunk 1 in every pair makes each {1, 0} entry span the whole chunk table.
        // Walking it each time would take 20000 x 100000, or two billion, steps.
        for (int k = 0; k < 20000; ++k)
            entries << std::pair<quint32, quint32>{1, 0} << std::pair<quint32, quint32>{0xFFFFFFFFu, 0};
        // The last entry gives 3 samples to every chunk from the first on, far more than the 3
        // sizes listed. The job must stop when the sizes run out and not report a mismatch.
        entries << std::pair<quint32, quint32>{1, 3};
        const QByteArray mdat = box("mdat", "AAAABBBBCCCC");
        const QList<quint64> chunks(100000, quint64(ftyp().size() + 8));
        const QByteArray walked = ftyp() + mdat
            + buildBox("moov",
                       {mvhd(1000, 0), trak(1, "soun", 100, {stsz(0, {4, 4, 4}), stsc(entries), stco(chunks)})});
        QVERIFY(writeFile(path("walked.mp4"), walked));
        CpuClock clock;
        const Run run = extract(path("walked.mp4"), path("walked.m4a"));
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.error, QString());
        QCOMPARE(checkOutput(path("walked.m4a"), 3), QByteArray("AAAABBBBCCCC"));

        // Eight million one-byte samples in one chunk: nothing is held per sample.
        constexpr quint32 kSamples = 8 * 1024 * 1024;
        const QByteArray many = ftyp() + box("mdat", QByteArray(kSamples, 's'))
            + buildBox("moov",
                       {mvhd(1000, 0),
                        trak(1, "soun", 100,
                             {stsz(1, {}, kSamples), stsc({{1, kSamples}}), stco({quint64(ftyp().size() + 8)})})});
        QVERIFY(writeFile(path("many.mp4"), many));
        Mp4File input;
        input.openForReading(path("many.mp4"));
        // Read after the big file has been built and written, so that the memory used for that is
        // not counted against readAudioTrack.
        const qint64 peakBefore = peakMemoryKiB();
        const AudioTrackLayout layout = readAudioTrack(input);
        QCOMPARE(layout.sizes.count(), qsizetype(kSamples));
        QCOMPARE(layout.runs, (QList<SampleRun>{{quint64(ftyp().size() + 8), kSamples}}));
        // The limit is 32 MiB because even a plain 4-byte entry for each of the 8388608 samples
        // would take that much.
        QVERIFY2(peakMemoryKiB() - peakBefore < 32 * 1024, qPrintable(QString::number(peakMemoryKiB() - peakBefore)));
    }

    void bigMoovIsRefused()
    {
        // A moov that says 100 MiB is not read into memory.
        QByteArray file = ftyp() + box("mdat", "x");
        file += u32(100 * 1024 * 1024) + "moov";
        file.resize(file.size() + 4096);
        QVERIFY(writeFile(path("bigmoov.mp4"), file));
        // The file is made longer than the moov claims to be, so the refusal comes from the size
        // itself and not from a box that runs past the end.
        QVERIFY(QFile::resize(path("bigmoov.mp4"), qint64(101) * 1024 * 1024)); // sparse
        QCOMPARE(extract(path("bigmoov.mp4"), path("bigmoov.m4a")).error, QStringLiteral("malformed moov box"));
    }

    void mdatHeaderForm_data()
    {
        QTest::addColumn<quint64>("payload");
        QTest::addColumn<QByteArray>("header");
        // 4294967272 + 8 = 4294967280 is the largest total written in the short form. One byte
        // more switches to the long form, whose header counts 16 bytes: 4294967273 + 16 =
        // 4294967289. The switch therefore comes a little before the 32-bit field is full.
        QTest::newRow("largest 8-byte form") << quint64(4294967272ull) << u32(4294967280u) + "mdat";
        QTest::newRow("smallest 16-byte form") << quint64(4294967273ull) << u32(1) + "mdat" + u64(4294967289ull);
        QTest::newRow("empty") << quint64(0) << u32(8) + "mdat";
    }

    void mdatHeaderForm()
    {
        QFETCH(quint64, payload);
        QFETCH(QByteArray, header);
        QCOMPARE(mdatHeader(payload), header);
    }

    void malformedInputsFail_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");

        const QByteArray mdat = box("mdat", QByteArray(64, 'x'));
        auto withMoov = [&](const QList<QByteArray> &children) { return ftyp() + mdat + buildBox("moov", children); };
        // Puts the given tables into an otherwise complete sound track, so that a row fails for
        // the one table it leaves out or damages.
        auto soundWith = [&](const QList<QByteArray> &stbl) {
            return withMoov({mvhd(1000, 0), trak(1, "soun", 100, stbl)});
        };
        const QByteArray sizes = stsz(0, {4, 4, 4});
        const QByteArray chunk = stco({28});

        QTest::newRow("no moov") << ftyp() + mdat << "no moov box";
        QTest::newRow("no mvhd") << withMoov({trak(1, "soun", 100, {})}) << "no mvhd";
        // A trak without an mdia is passed over like a video one; it must not end the search with
        // an error of its own.
        QTest::newRow("only video") << withMoov(
            {mvhd(1000, 0), trak(1, "vide", 100, {}), buildBox("trak", {tkhd(2, 0)})})
                                    << "this file has no audio track";
        QTest::newRow("no stbl") << withMoov({mvhd(1000, 0), buildBox("trak", {buildBox("mdia", {hdlr("soun")})})})
                                 << "no stbl";
        QTest::newRow("no stsz") << soundWith({stsc({{1, 3}}), chunk}) << "no stsz";
        QTest::newRow("no chunk table") << soundWith({sizes, stsc({{1, 3}})}) << "no chunk offset table";
        QTest::newRow("no stsc") << soundWith({sizes, chunk}) << "no stsc";
        QTest::newRow("tables disagree") << soundWith({sizes, stsc({{1, 2}}), chunk})
                                         << "sample tables disagree: 2 offsets, 3 sizes";
        QTest::newRow("sample past the end")
            << soundWith({sizes, stsc({{1, 3}}), stco({1000})}) << "the file ends inside a sample";
        // The offset is 2^64 - 3, so adding the sample's 4 bytes in 64 bits wraps round to 1,
        // which would look like a position inside the file.
        QTest::newRow("offset near 2^64")
            << soundWith({sizes, stsc({{1, 3}}), co64({~0ull - 2})}) << "the file ends inside a sample";
        // counts from the file are checked before anything is sized by them
        QTest::newRow("huge fixed sample count")
            << soundWith({stsz(1000, {}, 0xFFFFFFFF), stsc({{1, 3}}), chunk}) << "malformed stsz box";
        // 0x40000000 entries of 4 bytes come to 2^32, which is 0 in 32-bit arithmetic, so the
        // bounds check must not be done in 32 bits.
        QTest::newRow("stsz count past its box")
            << soundWith({fullBox("stsz", 0, 0, u32(0) + u32(0x40000000)), stsc({{1, 3}}), chunk})
            << "malformed stsz box";
        QTest::newRow("stco count past its box")
            << soundWith({sizes, stsc({{1, 3}}), fullBox("stco", 0, 0, u32(1000) + u32(28))}) << "malformed stco box";
        QTest::newRow("co64 count past its box")
            << soundWith({sizes, stsc({{1, 3}}), fullBox("co64", 0, 0, u32(2) + u64(28))}) << "malformed co64 box";
        QTest::newRow("stsc count past its box")
            << soundWith({sizes, fullBox("stsc", 0, 0, u32(0x10000000)), chunk}) << "malformed stsc box";
        // Chunk numbers start at 1, so a first chunk of 0 names nothing.
        QTest::newRow("stsc chunk 0") << soundWith({sizes, stsc({{0, 3}}), chunk}) << "malformed stsc box";
        QTest::newRow("short stsz") << soundWith({fullBox("stsz", 0, 0), stsc({{1, 3}}), chunk})
                                    << "malformed stsz box";
        QByteArray pastEnd = soundWith({sizes, stsc({{1, 3}}), chunk});
        // Overwrites the size field of the moov, which starts right after ftyp and mdat.
        writeUint32BE(pastEnd, ftyp().size() + mdat.size(), 0x7FFFFFF0);
        QTest::newRow("moov past the end") << pastEnd << "malformed moov box";
    }

    void malformedInputsFail()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QVERIFY(writeFile(path("bad.mp4"), file));
        QCOMPARE(extract(path("bad.mp4"), path("bad.m4a")).error, message);
    }

    void cutInsideTheLastSample()
    {
        // The moov goes first here so that the cut at the end of the file hits sample data and
        // leaves the tables whole.
        const Source src = audioSource({{{10, 20, 30}}, {{1, 3}}, false, false, false, true, false});
        // drop the filler and 2 bytes of the last sample
        QVERIFY(writeFile(path("cut.mp4"), src.file.chopped(5)));
        const Run run = extract(path("cut.mp4"), path("cut.m4a"));
        QCOMPARE(run.error, QStringLiteral("the file ends inside a sample"));
        // Samples are copied as they are read, so the first two (10, then 10 + 20 = 30 bytes) are
        // reported before the third is found to have 28 of its 30 bytes.
        QCOMPARE(run.progress, (QList<std::pair<qint64, qint64>>{{10, 60}, {30, 60}}));
    }

    void cancelledBeforeTheFirstSample()
    {
        const Source src = audioSource({{{10, 20}}, {{1, 2}}, false, false, false, false, false});
        QVERIFY(writeFile(path("in.mp4"), src.file));
        // The cancel callback is asked before the first sample but after the headers are written,
        // so the output is left behind with ftyp, moov and a bare mdat header of 30 + 8 = 38.
        const Run run = extract(path("in.mp4"), path("cancel.m4a"), [] { return true; });
        QCOMPARE(run.error, QStringLiteral("cancelled"));
        QVERIFY(run.progress.isEmpty());
        const QByteArray out = readFile(path("cancel.m4a"));
        const QList<BoxRef> top = topLevelBoxes(out);
        QCOMPARE(top.size(), 2); // the mdat header promises 30 bytes that never came
        QCOMPARE(top[1].type, QByteArray("moov"));
        QCOMPARE(out.mid(top[1].end), u32(38) + "mdat");
    }

    void fileErrorsPassThrough()
    {
        QVERIFY_THROWS_EXCEPTION(Mp4FileError, runTask(extractAudioTrack(path("missing.mp4"), path("x.m4a"), {}, {})));
        // The second case needs a valid input, so that the failure can come only from the output
        // path.
        const Source src = audioSource({{{10}}, {{1, 1}}, false, false, false, false, false});
        QVERIFY(writeFile(path("in.mp4"), src.file));
        QVERIFY_THROWS_EXCEPTION(Mp4FileError,
                                 runTask(extractAudioTrack(path("in.mp4"), path("no/such/dir/x.m4a"), {}, {})));
    }

    void realFileFromFfmpeg()
    {
        const QString in = fixturePath("plain_av.mp4");
        QVERIFY(QFile::exists(in));
        const Run run = extract(in, path("real.m4a"));
        QCOMPARE(run.error, QString());

        // the samples are the input's sound samples, byte for byte, in one chunk
        Mp4File input;
        input.openForReading(in);
        const AudioTrackLayout layout = readAudioTrack(input);
        QByteArray expected;
        // Counts samples across all runs, because the size table is indexed over the whole track,
        // while at starts afresh from each run's offset.
        qsizetype i = 0;
        for (const SampleRun &run : layout.runs) {
            quint64 at = run.offset;
            for (quint32 r = 0; r < run.count; ++r, ++i) {
                expected += input.readAt(qint64(at), layout.sizes.at(i));
                at += layout.sizes.at(i);
            }
        }
        QCOMPARE(checkOutput(path("real.m4a"), quint32(layout.sizes.count())), expected);

        // Placed after the byte comparison, so a machine without ffprobe still checks the payload
        // before the test is marked as skipped.
        if (!haveFfprobe())
            QSKIP("ffprobe is not installed");
        const QStringList streams = probeStreams(path("real.m4a"));
        QCOMPARE(streams.size(), 1);
        QVERIFY2(streams[0].startsWith("audio,"), qPrintable(streams[0]));
        QVERIFY(qAbs(streams[0].section(',', 1).toDouble() - 2.0) < 0.1);
        QCOMPARE(probePacketCount(path("real.m4a"), "a"), probePacketCount(in, "a"));
        QVERIFY(decodesCleanly(path("real.m4a")));
    }

    void yieldsToTheEventLoop()
    {
        // 10000 small samples: a zero timer must get to run between the first and the last
        const Source src = audioSource({{QList<quint32>(10000, 8)}, {{1, 10000}}, false, false, false, false, false});
        QVERIFY(writeFile(path("many.mp4"), src.file));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        // A zero timer fires only when control is back in the event loop. If the copy never gave
        // way, ticks would be the same at both reports and the check at the end would fail. It
        // fails too if the total is never reached, because ticksAtLast then stays at -1.
        timer.start(0);
        int ticksAtFirst = -1;
        int ticksAtLast = -1;
        runTask(extractAudioTrack(path("many.mp4"), path("many.m4a"),
                                  [&](qint64 done, qint64 total) {
                                      if (ticksAtFirst < 0)
                                          ticksAtFirst = ticks;
                                      if (done == total)
                                          ticksAtLast = ticks;
                                  },
                                  {}));
        QVERIFY(ticksAtLast > ticksAtFirst);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop without needing a
// display. The moc include below is required because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestM4aExtract)
#include "tst_M4aExtract.moc"
