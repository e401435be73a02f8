/*
 * Checks that a video-only and an audio-only fragmented MP4 are joined into one two-track file.
 * Most tests assemble small inputs from box helpers, write them to one temporary directory, run
 * the join through mux() or join(), then parse the output's boxes again and compare sizes, ids,
 * times and order. The first test uses recorded fixtures and, where ffprobe exists, checks
 * streams, packets and decoding too. Since the directory is shared by the whole run and names such
 * as v.mp4 are reused, a test has to write its own inputs before muxing.
 */
#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4Mux.h"
#include "tests/core/mp4/Mp4Probe.h"
#include "tests/core/mp4/Mp4TestBoxes.h"
#include "tests/support/RunTask.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::test;
using namespace std::chrono_literals;

using Times = QList<quint64>;
using Duration = std::optional<std::chrono::microseconds>;

namespace {

// What the output says about one of its fragments.
struct OutFragment {
    // Offset of the moof in the whole file, needed because an absolute base offset only has
    // meaning relative to where its moof lies.
    qsizetype moofStart = 0;
    quint32 sequence = 0;
    quint32 trackId = 0;
    quint64 decodeTime = 0;
    // Set only when the tfhd carries an absolute base data offset, so an empty value differs from
    // an offset of 0.
    std::optional<quint64> baseOffset;
};

// Walks the top-level boxes and makes one entry per moof, in file order. Fields whose box is
// absent keep their zero defaults, which no expected track id or sequence number matches.
QList<OutFragment> outputFragments(const QByteArray &file)
{
    QList<OutFragment> out;
    for (const BoxRef &top : topLevelBoxes(file)) {
        if (top.type != "moof")
            continue;
        // The moof is cut out as its own array, so offsets found below count from the moof and not
        // from the file.
        const QByteArray moof = boxBytes(file, top);
        OutFragment f;
        f.moofStart = top.start;
        // A full box starts with 12 bytes of size, type, version and flags; the sequence number
        // follows directly.
        if (auto mfhd = findPath(moof, {"mfhd"}))
            f.sequence = readUint32BE(moof, mfhd->start + 12);
        if (auto tfhd = findPath(moof, {"traf", "tfhd"})) {
            f.trackId = readUint32BE(moof, tfhd->start + 12);
            // Byte 11 is the lowest flags byte. Bit 0 says that an 8-byte base data offset follows
            // the track id; without it, offset 16 would hold some other field or the next box.
            if (moof[tfhd->start + 11] & 1)
                f.baseOffset = readUint64BE(moof, tfhd->start + 16);
        }
        f.decodeTime = fragmentDecodeTime(moof, {});
        out.append(f);
    }
    return out;
}

QStringList topTypes(const QByteArray &file)
{
    QStringList types;
    for (const BoxRef &b : topLevelBoxes(file))
        types << QString::fromLatin1(b.type);
    return types;
}

// Makes one fragment per entry of times, each with 16 bytes of fill, numbered upwards from
// firstSequence. Times are ticks of the track's own timescale, not seconds.
QByteArray fragments(quint32 firstSequence, const Times &times, char fill)
{
    QByteArray out;
    for (quint64 t : times)
        out += fragment(firstSequence++, t, QByteArray(16, fill));
    return out;
}

// Result of one join. An empty error means no Mp4MuxException was thrown; progress keeps every
// (done, total) pair in call order.
struct Run {
    QString error;
    QList<std::pair<qint64, qint64>> progress;
};

// Runs the join to its end and turns an Mp4MuxException into text, so that tests can compare
// messages. Other exception types are not caught here and reach the caller.
Run mux(const QString &video, const QString &audio, const QString &out, Duration duration = std::nullopt,
        std::function<bool()> cancel = {})
{
    Run run;
    try {
        runTask(muxFragmentedMp4(video, audio, out, duration, cancel, [&](qint64 d, qint64 t) {
            run.progress.append({d, t});
        }));
    } catch (const Mp4MuxException &e) {
        run.error = e.message();
    }
    return run;
}

} // namespace

class TestMp4Mux : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes both inputs, joins them and returns the output.
    QByteArray join(const QByteArray &video, const QByteArray &audio, Duration duration = std::nullopt)
    {
        // The Qt check macros leave the enclosing function with a plain return, which cannot
        // compile in a function that returns QByteArray, hence the void lambda. A failed check
        // only leaves the lambda; join still goes on to read out.mp4.
        [&] {
            QVERIFY(writeFile(path("v.mp4"), video));
            QVERIFY(writeFile(path("a.mp4"), audio));
            QCOMPARE(mux(path("v.mp4"), path("a.mp4"), path("out.mp4"), duration).error, QString());
        }();
        return readFile(path("out.mp4"));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void joinsRealFragmentedFiles()
    {
        const QString video = fixturePath("video_frag.mp4"), audio = fixturePath("audio_frag.mp4");
        const QByteArray videoBytes = readFile(video), audioBytes = readFile(audio);
        QVERIFY(!videoBytes.isEmpty() && !audioBytes.isEmpty());
        const Run run = mux(video, audio, path("real.mp4"), 3s);
        QCOMPARE(run.error, QString());
        const QByteArray out = readFile(path("real.mp4"));

        // header: the video's ftyp, then a moov declaring both tracks
        const QList<BoxRef> top = topLevelBoxes(out);
        QCOMPARE(boxBytes(out, top[0]), boxBytes(videoBytes, topLevelBoxes(videoBytes)[0]));
        const QByteArray moov = boxBytes(out, top[1]);
        QStringList moovTypes;
        // Children start at 8, after the moov's own size and type.
        for (const BoxRef &b : childBoxes(moov, 8, moov.size()))
            moovTypes << QString::fromLatin1(b.type);
        QCOMPARE(moovTypes, (QStringList{"mvhd", "trak", "trak", "mvex"}));
        auto mvhdBox = findPath(moov, {"mvhd"});
        // The last four bytes of mvhd are the next free track id: 3, because the output uses 1 for
        // video and 2 for audio.
        QCOMPARE(readUint32BE(moov, mvhdBox->end - 4), 3u);
        const quint32 movieScale = readUint32BE(moov, mvhdBox->start + 20);
        // In a version 0 mvhd the timescale sits at 20 and the duration at 24, so 3 seconds must
        // read as three times the timescale.
        QCOMPARE(readUint32BE(moov, mvhdBox->start + 24), 3 * movieScale);
        auto mehd = findPath(moov, {"mvex", "mehd"});
        QVERIFY(mehd);
        QCOMPARE(readUint32BE(moov, mehd->start + 12), 3 * movieScale);

        // every fragment of both inputs, numbered in output order, by decode time
        QList<OutFragment> videoIn = outputFragments(videoBytes), audioIn = outputFragments(audioBytes);
        const QList<OutFragment> frags = outputFragments(out);
        QCOMPARE(frags.size(), videoIn.size() + audioIn.size());
        // Below zero, so that a first fragment at time 0 passes the order check.
        double lastTime = -1;
        qsizetype a = 0;
        for (qsizetype i = 0; i < frags.size(); ++i) {
            QCOMPARE(frags[i].sequence, quint32(i + 1));
            QVERIFY(frags[i].trackId == 1 || frags[i].trackId == 2);
            // Decode times of the two tracks can't be compared as ticks. They are divided by the
            // fixtures' timescales, 15360 for video and 22050 for audio, to get seconds.
            const double seconds = double(frags[i].decodeTime) / (frags[i].trackId == 1 ? 15360 : 22050);
            QVERIFY2(seconds >= lastTime, qPrintable(QString::number(i)));
            lastTime = seconds;
            if (frags[i].trackId == 2) {
                // ffmpeg's audio fragments carry absolute base offsets: they move with their moof
                QVERIFY(audioIn[a].baseOffset && frags[i].baseOffset);
                // The absolute offset itself changes with the fragment's new place. What has to
                // stay equal is its distance from the start of its moof, or the track's samples
                // would be looked up in the wrong bytes.
                QCOMPARE(qint64(*frags[i].baseOffset) - frags[i].moofStart,
                         qint64(*audioIn[a].baseOffset) - audioIn[a].moofStart);
                ++a;
            }
        }
        // The index moves once per audio fragment found, so this shows that none was lost or
        // doubled.
        QCOMPARE(a, audioIn.size());
        QCOMPARE(run.progress.size(), frags.size());
        // The done count includes the ftyp and moov that were written, so it ends at the full
        // output size, while the total may be smaller.
        QCOMPARE(run.progress.last().first, out.size());
        QVERIFY(run.progress.last().second <= out.size());

        // The box checks above have already run by now; without ffprobe only the checks by an
        // outside reader are left out.
        if (!haveFfprobe())
            QSKIP("ffprobe is not installed");
        const QStringList streams = probeStreams(path("real.mp4"));
        QCOMPARE(streams.size(), 2);
        QVERIFY2(streams[0].startsWith("video,") && streams[1].startsWith("audio,"), qPrintable(streams.join(' ')));
        // Each entry is the stream kind, a comma and a duration. A tenth of a second is allowed,
        // since a track need not end exactly at 3 s.
        for (const QString &s : streams)
            QVERIFY2(qAbs(s.section(',', 1).toDouble() - 3.0) < 0.1, qPrintable(s));
        QCOMPARE(probePacketCount(path("real.mp4"), "v"), probePacketCount(video, "v"));
        QCOMPARE(probePacketCount(path("real.mp4"), "a"), probePacketCount(audio, "a"));
        QVERIFY(decodesCleanly(path("real.mp4")));
    }

    // Each row gives both tracks' fragment times in their own ticks and the expected order as
    // letters, V for video and A for audio.
    void interleavesByDecodeTime_data()
    {
        QTest::addColumn<quint32>("videoScale");
        QTest::addColumn<Times>("videoTimes");
        QTest::addColumn<quint32>("audioScale");
        QTest::addColumn<Times>("audioTimes");
        QTest::addColumn<QString>("order");
        // 90000/90000 and 48000/48000 are both 1 s, and a tie goes to the video.
        QTest::newRow("equal seconds: video first") << 90000u << Times{90000} << 48000u << Times{48000} << "VA";
        // 95999/48000 lies just under the video's 180000/90000 = 2 s, so a single tick has to be
        // enough to put the audio first.
        QTest::newRow("audio a tick earlier") << 90000u << Times{180000} << 48000u << Times{95999} << "AV";
        QTest::newRow("audio at the same second") << 90000u << Times{180000} << 48000u << Times{96000} << "VA";
        // With no usable timescale the audio's 500 ticks count as time 0, which is before the
        // video's 1 s, and nothing is divided by zero.
        QTest::newRow("audio timescale 0 counts as 0") << 90000u << Times{90000} << 0u << Times{500} << "AV";
        // Video falls at 0, 1 and 2 s and audio at 0, 0.5, 1 and 1.5 s, with ties at 0 and 1 going
        // to video.
        QTest::newRow("two runs") << 90000u << Times{0, 90000, 180000} << 48000u << Times{0, 24000, 48000, 72000}
                                  << "VAAVAAV";
        QTest::newRow("video runs out") << 1000u << Times{0} << 1000u << Times{10, 20} << "VAA";
    }

    void interleavesByDecodeTime()
    {
        QFETCH(quint32, videoScale);
        QFETCH(Times, videoTimes);
        QFETCH(quint32, audioScale);
        QFETCH(Times, audioTimes);
        QFETCH(QString, order);
        // The inputs number their fragments from 7 and from 40, so a count of 1, 2, 3 in the
        // output can only come from renumbering.
        const QByteArray out = join(fragmentedFile(videoScale, fragments(7, videoTimes, 'v')),
                                    fragmentedFile(audioScale, fragments(40, audioTimes, 'a'), true, "soun"));
        QString got;
        quint32 sequence = 0;
        for (const OutFragment &f : outputFragments(out)) {
            // An unexpected track id becomes a question mark, which then shows up in the failed
            // comparison instead of passing as audio.
            got += f.trackId == 1 ? 'V' : f.trackId == 2 ? 'A' : '?';
            QCOMPARE(f.sequence, ++sequence);
        }
        QCOMPARE(got, order);
    }

    // Joins the same inputs twice. Without a duration the input's own values must stay; with one,
    // the movie header, both track headers and an added mehd must all carry it.
    void moovWithAndWithoutDuration()
    {
        // Track id 9 and the durations 1234 and 777 are all different, so each later check can
        // tell a kept value from a rewritten one.
        QList<QByteArray> videoMoov{mvhd(600, 1234), buildBox("trak", {tkhd(9, 777), buildBox("mdia", {mdhd(90000)})}),
                                    box("udta", "dropped")};
        const QByteArray video = ftyp("vvvv") + buildBox("moov", videoMoov) + fragments(1, {0}, 'v');
        const QByteArray audio = fragmentedFile(48000, fragments(1, {0}, 'a'), true, "soun");

        const QByteArray plain = join(video, audio);
        const BoxRef moovRef = topLevelBoxes(plain)[1];
        const QByteArray moov = boxBytes(plain, moovRef);
        QCOMPARE(boxBytes(plain, topLevelBoxes(plain)[0]), ftyp("vvvv"));
        auto mvhdBox = findPath(moov, {"mvhd"});
        QCOMPARE(readUint32BE(moov, mvhdBox->start + 24), 1234u);
        auto tkhdBox = findPath(moov, {"trak", "tkhd"});
        // The video's track id 9 has become 1.
        QCOMPARE(readUint32BE(moov, tkhdBox->start + 20), 1u);
        QCOMPARE(readUint32BE(moov, tkhdBox->start + 28), 777u);
        // the video input has no mvex: a default trex; the audio's own trex keeps its defaults
        auto mvex = findPath(moov, {"mvex"});
        // Comparing the whole box also proves that there is no mehd when no duration was given.
        QCOMPARE(boxBytes(moov, *mvex),
                 buildBox("mvex",
                          {fullBox("trex", 0, 0, u32(1) + u32(1) + u32(0) + u32(0) + u32(0)),
                           fullBox("trex", 0, 0, u32(2) + u32(1) + u32(512) + u32(0) + u32(0))}));
        QVERIFY(!findPath(moov, {"udta"}));

        // 2.5 s at the video's movie timescale 600
        const QByteArray timed = join(video, audio, 2500ms);
        const QByteArray moov2 = boxBytes(timed, topLevelBoxes(timed)[1]);
        // 2.5 s times 600 ticks per second gives 1500.
        QCOMPARE(readUint32BE(moov2, findPath(moov2, {"mvhd"})->start + 24), 1500u);
        QCOMPARE(readUint32BE(moov2, findPath(moov2, {"trak", "tkhd"})->start + 28), 1500u);
        auto mehd = findPath(moov2, {"mvex", "mehd"});
        QVERIFY(mehd);
        QCOMPARE(boxBytes(moov2, *mehd), makeMehd(1500));
        QList<BoxRef> traks;
        for (const BoxRef &b : childBoxes(moov2, 8, moov2.size()))
            if (b.type == "trak")
                traks << b;
        QCOMPARE(traks.size(), 2);
        auto audioTkhd = findPath(moov2, traks[1], {"tkhd"});
        QCOMPARE(readUint32BE(moov2, audioTkhd->start + 20), 2u);
        // Track header durations count in the movie timescale, so the audio also gets 1500, not
        // 2.5 times its own 48000.
        QCOMPARE(readUint32BE(moov2, audioTkhd->start + 28), 1500u);
    }

    // Version 1 headers hold 64-bit times, which moves the later fields: the mvhd duration is at
    // 32, and the tkhd track id and duration are at 28 and 36. Writing at version 0 offsets would
    // damage other fields.
    void version1DurationFields()
    {
        QByteArray trak = buildBox(
            "trak", {fullBox("tkhd", 1, 0, u64(0) + u64(0) + u32(5) + u32(0) + u64(1) + QByteArray(60, '\0'))});
        const QByteArray video = ftyp() + buildBox("moov", {mvhdV1(1000, 1), trak}) + fragments(1, {0}, 'v');
        // 5000000000 microseconds is 5000 s, or 5000000 ticks at timescale 1000. The microsecond
        // count itself doesn't fit in 32 bits.
        const QByteArray out = join(video, fragmentedFile(1000, fragments(1, {0}, 'a'), false, "soun"), 5000000000us);
        const QByteArray moov = boxBytes(out, topLevelBoxes(out)[1]);
        QCOMPARE(readUint64BE(moov, findPath(moov, {"mvhd"})->start + 32), 5000000ull);
        auto tkhdBox = findPath(moov, {"trak", "tkhd"});
        QCOMPARE(readUint32BE(moov, tkhdBox->start + 28), 1u);
        QCOMPARE(readUint64BE(moov, tkhdBox->start + 36), 5000000ull);
    }

    // Calls the header patch directly on a moof with two trafs, one with an absolute base offset
    // and one without. The track id and sequence number are replaced, and the offset moves from a
    // moof at 5000 to one at 9000.
    void patchesFragmentHeaders()
    {
        QByteArray moof =
            buildBox("moof",
                     {fullBox("mfhd", 0, 0, u32(77)),
                      buildBox("traf", {fullBox("tfhd", 0, 1, u32(1) + u64(5100)), fullBox("tfdt", 0, 0, u32(42))}),
                      buildBox("traf", {fullBox("tfhd", 0, 0x020000, u32(1))})});
        const QByteArray before = moof;
        patchFragmentHeader(moof, 2, 3, 5000, 9000, "x");
        // Patching happens in place. A change of size would shift the media data behind the moof
        // and break offsets that count from it.
        QCOMPARE(moof.size(), before.size());
        QCOMPARE(readUint32BE(moof, 8 + 12), 3u); // mfhd sequence
        auto trafs = QList<BoxRef>();
        for (const BoxRef &b : childBoxes(moof, 8, moof.size()))
            if (b.type == "traf")
                trafs << b;
        auto tfhd1 = kestro::findChild(moof, trafs[0], "tfhd");
        QCOMPARE(readUint32BE(moof, tfhd1->start + 12), 2u);
        // 5100 lay 100 bytes after the old moof start, and 9100 lies 100 bytes after the new one.
        QCOMPARE(readUint64BE(moof, tfhd1->start + 16), 9100ull); // grew by 4000
        auto tfhd2 = kestro::findChild(moof, trafs[1], "tfhd");
        // This traf has no base offset field, so only its track id may change.
        QCOMPARE(readUint32BE(moof, tfhd2->start + 12), 2u);
        // The decode time must come through the patch untouched.
        QCOMPARE(fragmentDecodeTime(moof, "x"), 42ull);
    }

    void copiesTheBoxesOfEachFragment()
    {
        // free before the first moof is dropped; styp and free after an mdat go
        // with their fragment; sidx and mfra are never copied on their own
        const QByteArray rest = box("free", "lead") + box("sidx", "index") + fragment(1, 0, "v1") + box("styp", "s")
            + fragment(2, 1000, "v2") + box("free", "tail") + box("mfra", "random");
        // Audio at 1500 sorts after both video fragments at 0 and 1000, so the video's trailing
        // free box has to appear before the audio's moof.
        const QByteArray out =
            join(fragmentedFile(1000, rest), fragmentedFile(1000, fragment(1, 1500, "a1"), true, "soun"));
        QCOMPARE(topTypes(out),
                 (QStringList{"ftyp", "moov", "moof", "mdat", "styp", "moof", "mdat", "free", "moof", "mdat"}));
        const QList<BoxRef> top = topLevelBoxes(out);
        QCOMPARE(boxBytes(out, top[7]), box("free", "tail"));
        QCOMPARE(boxBytes(out, top[3]), box("mdat", "v1"));
    }

    // Both kinds of slash count as separators on every platform, and the name starts after the
    // last one of either kind.
    void inputBaseName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("backslashes") << "C:\\dl\\x.video.part"
                                     << "x.video.part";
        QTest::newRow("slashes") << "/home/u/dl/x.audio.part"
                                 << "x.audio.part";
        QTest::newRow("mixed") << "C:\\dl/sub\\y.part"
                               << "y.part";
        QTest::newRow("bare") << "z.part"
                              << "z.part";
    }

    void inputBaseName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(kestro::inputBaseName(path), name);
    }

    // Each row is a broken input and the exact message expected for it. The messages carry the
    // bare file name, not the directory.
    void badInputsFail_data()
    {
        QTest::addColumn<QByteArray>("video");
        QTest::addColumn<QString>("message");
        // The 100-byte payload leaves room to cut 10 bytes off the end while the box headers stay
        // whole.
        const QByteArray frag = fragment(1, 0, QByteArray(100, 'v'));
        const QByteArray moov = buildBox("moov", {mvhd(1000, 0), trak(1, "vide", 1000, {})});
        QTest::newRow("no moof") << ftyp() + moov + box("mdat", "x") << "x.video.part is not fragmented MP4";
        QTest::newRow("no ftyp") << moov + frag << "no MP4 header in x.video.part";
        QTest::newRow("no moov") << ftyp() + frag << "no MP4 header in x.video.part";
        QTest::newRow("no trak") << ftyp() + buildBox("moov", {mvhd(1000, 0)}) + frag << "no track in x.video.part";
        QTest::newRow("no mvhd") << ftyp() + buildBox("moov", {trak(1, "vide", 1000, {})}) + frag
                                 << "no movie header in x.video.part";
        // a fragment whose mdat was cut short must not pass as a finished join
        QTest::newRow("last mdat cut") << ftyp() + moov + frag + frag.chopped(10)
                                       << "the last fragment of x.video.part is cut short";
        // Five bytes are not even a full 8-byte box header.
        QTest::newRow("last header cut") << ftyp() + moov + frag + frag.left(5)
                                         << "the last fragment of x.video.part is cut short";
        // A size of 1 announces a 64-bit size after the type, but only four of its eight bytes are
        // there.
        QTest::newRow("64-bit header cut")
            << ftyp() + moov + frag + u32(1) + "mdat" + u32(0) << "the last fragment of x.video.part is cut short";
        // A version 1 tfdt needs an 8-byte time and this one holds four.
        QTest::newRow("short tfdt") << ftyp() + moov
                + buildBox("moof", {buildBox("traf", {fullBox("tfdt", 1, 0, u32(0))})})
                + box("mdat") << "malformed tfdt box in x.video.part";
        // The box is complete at 16 bytes, so the refusal is about a moof using the 64-bit size
        // form, not about missing data.
        QTest::newRow("64-bit moof") << ftyp() + moov + u32(1) + "moof" + u64(16)
                                     << "malformed moof box in x.video.part";
        QTest::newRow("no tkhd") << ftyp() + buildBox("moov", {mvhd(1000, 0), buildBox("trak", {box("mdia")})}) + frag
                                 << "malformed tkhd box in x.video.part";
        QTest::newRow("short mvhd") << ftyp() + buildBox("moov", {fullBox("mvhd", 0, 0), trak(1, "vide", 1000, {})})
                + frag << "malformed mvhd box in x.video.part";
        // The flags promise a base offset, yet the box ends before even the track id.
        QTest::newRow("short tfhd") << ftyp() + moov + buildBox("moof", {buildBox("traf", {fullBox("tfhd", 0, 1)})})
                + box("mdat") << "malformed tfhd box in x.video.part";
    }

    void badInputsFail()
    {
        QFETCH(QByteArray, video);
        QFETCH(QString, message);
        QVERIFY(writeFile(path("x.video.part"), video));
        QVERIFY(writeFile(path("good.audio.part"), fragmentedFile(1000, fragment(1, 0, "a"), true, "soun")));
        QCOMPARE(mux(path("x.video.part"), path("good.audio.part"), path("bad.mp4")).error, message);
        // the audio side is named by its own file
        QCOMPARE(mux(path("good.audio.part"), path("x.video.part"), path("bad.mp4")).error, message);
    }

    void lastBoxPastTheEndBeforeAnyFragment()
    {
        // before any moof a box past the end is only the end of the scan
        const QByteArray moov = buildBox("moov", {mvhd(1000, 0), trak(1, "vide", 1000, {})});
        // The free box claims 1000 bytes but only its 8-byte header exists. Since no moof came
        // before it, the message is about missing fragments and not about a cut one.
        QVERIFY(writeFile(path("x.video.part"), ftyp() + moov + u32(1000) + "free"));
        QVERIFY(writeFile(path("a.mp4"), fragmentedFile(1000, fragment(1, 0, "a"), true, "soun")));
        QCOMPARE(mux(path("x.video.part"), path("a.mp4"), path("o.mp4")).error,
                 QStringLiteral("x.video.part is not fragmented MP4"));
    }

    void oversizedMoofIsRefused()
    {
        // a moof that claims 80 MiB of a (sparse) 100 MiB file is not read into memory
        const QByteArray moov = buildBox("moov", {mvhd(1000, 0), trak(1, "vide", 1000, {})});
        QVERIFY(writeFile(path("big.video.part"), ftyp() + moov + u32(80 << 20) + "moof"));
        QFile big(path("big.video.part"));
        // Growing the file puts the claimed 80 MiB inside its bounds, so the moof is refused for
        // its size and not for running past the end.
        QVERIFY(big.resize(100 << 20));
        QVERIFY(writeFile(path("a.mp4"), fragmentedFile(1000, fragment(1, 0, "a"), true, "soun")));
        QCOMPARE(mux(path("big.video.part"), path("a.mp4"), path("o.mp4")).error,
                 QStringLiteral("malformed moof box in big.video.part"));
        QVERIFY(big.remove());
    }

    void cancelAndProgress()
    {
        const QByteArray video = fragmentedFile(1000, fragments(1, {0, 1000}, 'v'));
        const QByteArray audio = fragmentedFile(1000, fragments(1, {0, 1000}, 'a'), true, "soun");
        QVERIFY(writeFile(path("v.mp4"), video));
        QVERIFY(writeFile(path("a.mp4"), audio));

        int asked = 0;
        // The callback says no the first time and yes the second, so exactly one fragment gets
        // written.
        const Run run = mux(path("v.mp4"), path("a.mp4"), path("c.mp4"), std::nullopt, [&] { return ++asked > 1; });
        QCOMPARE(run.error, QStringLiteral("cancelled"));
        QCOMPARE(run.progress.size(), 1);
        const QByteArray out = readFile(path("c.mp4"));
        // Cancelling leaves the partial output on disk: the header and the first fragment.
        QCOMPARE(topTypes(out), (QStringList{"ftyp", "moov", "moof", "mdat"}));
        QCOMPARE(run.progress[0].first, out.size());
        // The total counts the fragments of both inputs but not their ftyp and moov.
        const qint64 fragmentBytes = fragments(1, {0, 1000}, 'v').size() + fragments(1, {0, 1000}, 'a').size();
        QCOMPARE(run.progress[0].second, fragmentBytes);

        const Run full = mux(path("v.mp4"), path("a.mp4"), path("f.mp4"));
        QCOMPARE(full.progress.size(), 4);
        // At the end, done is the whole file and so exceeds the total by the size of the header.
        QCOMPARE(full.progress.last(), std::make_pair(readFile(path("f.mp4")).size(), fragmentBytes));
    }

    // File problems have to arrive as Mp4FileError: a missing video, a missing audio, and an
    // output whose directory doesn't exist. The muxer is called directly, so that the exception
    // type itself can be checked.
    void fileErrorsPassThrough()
    {
        QVERIFY(writeFile(path("a.mp4"), fragmentedFile(1000, fragment(1, 0, "a"), true, "soun")));
        QVERIFY_THROWS_EXCEPTION(Mp4FileError,
                                 runTask(muxFragmentedMp4(path("none.mp4"), path("a.mp4"), path("o.mp4"), {}, {}, {})));
        QVERIFY_THROWS_EXCEPTION(Mp4FileError,
                                 runTask(muxFragmentedMp4(path("a.mp4"), path("none.mp4"), path("o.mp4"), {}, {}, {})));
        QVERIFY_THROWS_EXCEPTION(
            Mp4FileError, runTask(muxFragmentedMp4(path("a.mp4"), path("a.mp4"), path("no/dir/o.mp4"), {}, {}, {})));
    }

    // A zero-interval timer fires whenever the event loop gets a turn. If its count rises between
    // the first and the last progress call, the join let the loop run in between.
    void yieldsToTheEventLoop()
    {
        Times times;
        for (quint64 t = 0; t < 50; ++t)
            times << t * 1000;
        QVERIFY(writeFile(path("v.mp4"), fragmentedFile(1000, fragments(1, times, 'v'))));
        QVERIFY(writeFile(path("a.mp4"), fragmentedFile(1000, fragments(1, times, 'a'), true, "soun")));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(0);
        int ticksAtFirst = -1, ticksAtLast = -1, calls = 0;
        runTask(muxFragmentedMp4(path("v.mp4"), path("a.mp4"), path("y.mp4"), {}, {}, [&](qint64, qint64) {
            if (ticksAtFirst < 0)
                ticksAtFirst = ticks;
            // 50 fragments per input make 100 progress calls, one per fragment, so this is the
            // last one.
            if (++calls == 100)
                ticksAtLast = ticks;
        }));
        QVERIFY(ticksAtLast > ticksAtFirst);
    }
};

// The tests need an event loop but no GUI, which this main provides.
QTEST_GUILESS_MAIN(TestMp4Mux)
#include "tst_Mp4Mux.moc"
