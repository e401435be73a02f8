// Damaged inputs must fail with our exceptions, never crash, hang or allocate
// what a size field asks for. Mutations are seeded, so a failure repeats.
#include "core/mp4/M4aExtract.h"
#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4Mux.h"
#include "tests/core/mp4/Mp4TestBoxes.h"
#include "tests/support/RunTask.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

const QList<QByteArray> kTypes{"moov", "mvhd", "trak", "tkhd", "mdia", "mdhd", "hdlr", "minf", "stbl",
                               "stsd", "stsz", "stsc", "stco", "co64", "mvex", "trex", "moof", "mfhd",
                               "traf", "tfhd", "tfdt", "trun", "mdat", "ftyp", "sidx", "mfra"};

// Offsets of every 4-byte size field in front of a known box type.
QList<qsizetype> sizeFields(const QByteArray &file)
{
    QList<qsizetype> at;
    for (const QByteArray &type : kTypes)
        for (qsizetype i = file.indexOf(type); i >= 4; i = file.indexOf(type, i + 1))
            at << i - 4;
    return at;
}

// Applies one of four kinds of damage, picked at random. fields must not be empty, since one kind
// picks an entry from it.
QByteArray mutate(const QByteArray &original, const QList<qsizetype> &fields, QRandomGenerator &rng)
{
    QByteArray file = original;
    switch (rng.bounded(4)) {
    case 0: { // a few random bytes
        const int n = 1 + rng.bounded(4);
        for (int i = 0; i < n; ++i)
            file[rng.bounded(file.size())] = char(rng.bounded(256));
        break;
    }
    case 1: { // a box size, or a count or field right after it
        // Steps of 0 to 4 words from the size field reach the size, the type and the three words
        // after it, where full boxes keep version, flags and counts. Near the end of the file this
        // can point past it, and the copy is then returned undamaged.
        const qsizetype at = fields[rng.bounded(fields.size())] + 4 * rng.bounded(5);
        if (at + 4 > file.size())
            break;
        static const quint32 values[] = {0, 1, 7, 8, 9, 16, 0x7FFFFFFF, 0xFFFFFFFF, 0x40000000, 0x10000};
        const quint32 old = readUint32BE(file, at);
        // One time in three the old value moves by -16 to +16, for sizes that are only slightly
        // wrong. The sum is unsigned, so 8 - 16 becomes 4294967288. Otherwise one of the ten
        // listed values is used; the 10 must match the length of the array.
        const quint32 v = rng.bounded(3) == 0 ? old + quint32(rng.bounded(33)) - 16 : values[rng.bounded(10)];
        writeUint32BE(file, at, v);
        break;
    }
    case 2: // cut anywhere
        // The new length is below the old one, so at least one byte goes, and the result may be
        // empty.
        file.truncate(rng.bounded(file.size()));
        break;
    default: { // a run of bytes moved elsewhere
        const qsizetype from = rng.bounded(file.size()), to = rng.bounded(file.size());
        const qsizetype len =
            std::min<qsizetype>({qsizetype(1 + rng.bounded(64)), file.size() - from, file.size() - to});
        // The bytes come from the untouched original and replace as many as they bring, so the
        // file keeps its length and later offsets do not move.
        file.replace(to, len, original.mid(from, len));
        break;
    }
    }
    return file;
}

// Runs one job: true when it succeeded; a failure other than ours goes to `error`.
bool runCleanly(QCoro::Task<void> task, QString &error)
{
    try {
        runTask(std::move(task));
        return true;
    } catch (const Mp4Exception &) {
    } catch (const Mp4FileError &) {
    } catch (const std::exception &e) {
        // The expected failures above leave error empty, so false with an empty error means a
        // proper refusal, and text in error means the test must fail.
        error = QString::fromUtf8(e.what());
    }
    return false;
}

} // namespace

class TestMp4Fuzz : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void damagedInputsFailCleanly_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("job");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("m4a from plain") << "plain_av.mp4"
                                        << "m4a" << 1u;
        QTest::newRow("m4a from fragmented") << "audio_frag.mp4"
                                             << "m4a" << 2u;
        QTest::newRow("mux, video damaged") << "video_frag.mp4"
                                            << "mux-video" << 3u;
        QTest::newRow("mux, audio damaged") << "audio_frag.mp4"
                                            << "mux-audio" << 4u;
    }

    void damagedInputsFailCleanly()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, job);
        QFETCH(quint32, seed);
        const QByteArray original = readFile(fixturePath(fixture));
        QVERIFY(!original.isEmpty());
        const QList<qsizetype> fields = sizeFields(original);
        QVERIFY(fields.size() > 10);
        // In the mux jobs one input stays intact, so a failure can be traced to the damaged one.
        const QString good = fixturePath(job == "mux-video" ? "audio_frag.mp4" : "video_frag.mp4");
        // One generator serves all 1000 rounds, so a given mutation depends on the draws before
        // it. Repeating number 57 means running the loop from 0 with the same seed.
        QRandomGenerator rng(seed);
        int succeeded = 0;
        for (int i = 0; i < 1000; ++i) {
            const QByteArray damaged = mutate(original, fields, rng);
            QVERIFY(writeFile(path("in.mp4"), damaged));
            QString error;
            bool ok = false;
            if (job == "m4a")
                ok = runCleanly(extractAudioTrack(path("in.mp4"), path("out"), {}, {}), error);
            else if (job == "mux-video")
                ok = runCleanly(muxFragmentedMp4(path("in.mp4"), good, path("out"), std::chrono::seconds(3), {}, {}),
                                error);
            else
                ok = runCleanly(muxFragmentedMp4(good, path("in.mp4"), path("out"), std::nullopt, {}, {}), error);
            if (!error.isEmpty()) {
                writeFile(path("failing.mp4"), damaged);
                QFAIL(qPrintable(QStringLiteral("mutation %1: %2").arg(i).arg(error)));
            }
            succeeded += ok ? 1 : 0;
        }
        // both outcomes must occur, or the mutations test nothing
        QVERIFY(succeeded > 0 && succeeded < 1000);
    }
};

QTEST_GUILESS_MAIN(TestMp4Fuzz)
#include "tst_Mp4Fuzz.moc"
