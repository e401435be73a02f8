// The chunk plan, its sidecar file and when a saved plan is trusted.
#include "core/engine/HttpDownloadEngine.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <limits>

using namespace kestro;
using namespace kestro::test;

namespace {

// Checks how a download is cut into byte ranges, how the plan is stored beside the partial data
// file, and how much of a stored plan survives when it is loaded again. The tests write a data
// file and a plan, by hand or with writeMeta(), change one of them, and call loadOrPlanChunks() to
// see which written counts come back. Ranges have inclusive ends, so 0-49 is 50 bytes. The
// remaining tests cover preallocating the data file and deleting both sidecars.
constexpr qint64 kMiB = 1024 * 1024;

} // namespace

// QtTest runs each slot once per row of the slot with the same name plus _data; a slot without
// such a partner runs once.
class TestChunkPlan : public QObject {
    Q_OBJECT
private slots:
    void planChunks_data();
    void planChunks();
    void loadOrPlan_data();
    void loadOrPlan();
    void planHeldAgainstTheDataFile_data();
    void planHeldAgainstTheDataFile();
    void planHeldAgainstHoles_data();
    void planHeldAgainstHoles();
    void metaFileForm();
    void metaOnFullDiskKeepsThePlan();
    void preallocateKeepsPrefix_data();
    void preallocateKeepsPrefix();
    void deleteSidecars();
};

void TestChunkPlan::planChunks_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("maxChunk"); // 0: none
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("firstLength");
    QTest::addColumn<qint64>("lastLength");

    QTest::newRow("2 MiB over 8") << 2 * kMiB << 8 << qint64(0) << 8 << 262144ll << 262144ll;
    QTest::newRow("10 MiB over 8") << 10 * kMiB << 8 << qint64(0) << 8 << 1310720ll << 1310720ll;
    // More ranges than connections: twelve of 8 MiB make 96 MiB and the thirteenth holds the
    // remaining 4 MiB.
    QTest::newRow("100 MiB over 8") << 100 * kMiB << 8 << qint64(0) << 13 << 8 * kMiB << 4 * kMiB;
    QTest::newRow("1 GiB over 8") << 1024 * kMiB << 8 << qint64(0) << 32 << 32 * kMiB << 32 * kMiB;
    QTest::newRow("one connection") << 100 * kMiB << 1 << qint64(0) << 1 << 100 * kMiB << 100 * kMiB;
    // 10485761 bytes over 3 is rounded up to 3495254. Two such ranges take 6990508 bytes, which
    // leaves 3495253 for the last.
    QTest::newRow("uneven split") << 10 * kMiB + 1 << 3 << qint64(0) << 3 << 3495254ll << 3495253ll;
    // The share of 5 MiB over 4 is 1.25 MiB, already below the 8 MiB cap, so the cap changes
    // nothing.
    QTest::newRow("max chunk, 5 MiB over 4") << 5 * kMiB << 4 << 8 * kMiB << 4 << 1310720ll << 1310720ll;
    // The share would be 2.5 MiB, so the 1 MiB cap decides and ten ranges result.
    QTest::newRow("max chunk smaller than share") << 10 * kMiB << 4 << kMiB << 10 << kMiB << kMiB;
    // A range holds at least one byte, so 5 bytes give 5 ranges however many connections are asked
    // for.
    QTest::newRow("more connections than bytes") << 5ll << 32 << qint64(0) << 5 << 1ll << 1ll;
    QTest::newRow("connections clamped to 32") << 64 * kMiB << 40 << qint64(0) << 32 << 2 * kMiB << 2 * kMiB;
    // A size of 0 gives an empty plan rather than one empty range.
    QTest::newRow("size unknown") << 0ll << 8 << 8 * kMiB << 0 << 0ll << 0ll;
    // No step of the plan may overflow for the largest size a server can announce.
    QTest::newRow("largest size") << std::numeric_limits<qint64>::max() << 8 << qint64(0) << 32 << 288230376151711744ll
                                  << 288230376151711743ll;
    // The largest size is odd, so two ranges of half of it, rounded down, leave a third of one
    // byte.
    QTest::newRow("largest size, max chunk")
        << std::numeric_limits<qint64>::max() << 1 << std::numeric_limits<qint64>::max() / 2 << 3
        << std::numeric_limits<qint64>::max() / 2 << 1ll;
}

void TestChunkPlan::planChunks()
{
    QFETCH(qint64, size);
    QFETCH(int, connections);
    QFETCH(qint64, maxChunk);
    QFETCH(int, count);
    QFETCH(qint64, firstLength);
    QFETCH(qint64, lastLength);

    // The table's 0 becomes an absent cap here, since a cap of 0 bytes is not what those rows
    // mean.
    const auto plan =
        HttpDownloadEngine::planChunks(size, connections, maxChunk ? std::optional(maxChunk) : std::nullopt);
    QCOMPARE(int(plan.size()), count);
    // Taking front() or back() of an empty plan is undefined, so the size-unknown row ends after
    // its count was checked.
    if (plan.empty())
        return;
    QCOMPARE(plan.front().length(), firstLength);
    QCOMPARE(plan.back().length(), lastLength);
    // Each range has to start right after the previous one ended. Together with the final
    // comparison to size this rules out gaps, overlaps and a short or overlong plan, which the
    // first and last lengths alone would not show.
    qint64 next = 0;
    for (const ChunkRange &r : plan) {
        QCOMPARE(r.start, next);
        QCOMPARE(r.written, 0);
        next = r.end + 1;
    }
    QCOMPARE(next, size);
}

void TestChunkPlan::loadOrPlan_data()
{
    QTest::addColumn<QByteArray>("planText"); // empty: no plan file
    QTest::addColumn<bool>("dataFile");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<qint64>("firstWritten");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("kept"); // the sidecars stay on disk

    // Size 100 with 2 connections gives ranges 0-49 and 50-99.
    const QByteArray good =
        R"({"url":"http://elsewhere/x","totalSize":100,"chunks":[{"start":0,"end":49,"written":20},{"start":50,"end":99,"written":50}]})";
    // The loader is given no url to compare with, so a changed address does not cost the 20 bytes
    // already written.
    QTest::newRow("other url, same size and count") << good << true << true << 20ll << 2 << true;
    // A missing count is read as 0 and the plan stays trusted; those bytes are simply fetched
    // again.
    QTest::newRow("no written key") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":49},{"start":50,"end":99,"written":3}]})")
                                    << true << true << 0ll << 2 << true;
    // "100" occurs once in the text, as the total size, so the ranges themselves stay valid and
    // the size alone is the reason for rejection.
    QTest::newRow("other total size") << QByteArray(good).replace("100", "120") << true << false << 0ll << 2 << false;
    // The counts speak of bytes that are gone, so the plan is removed and the download starts from
    // 0.
    QTest::newRow("plan without data file") << good << false << false << 0ll << 2 << false;
    // Text that does not parse is not used, but both sidecars stay on disk. The rows below that
    // parse but do not fit lose theirs.
    QTest::newRow("not json") << QByteArray("{\"url\":") << true << false << 0ll << 2 << true;
    // The single range covers all 100 bytes but has no boundary at 50, where the fresh plan for
    // two connections has one.
    QTest::newRow("other range count") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":99,"written":5}]})")
                                       << true << false << 0ll << 2 << false;
    QTest::newRow("chunks missing") << QByteArray(R"({"url":"u","totalSize":100})") << true << false << 0ll << 2
                                    << false;
    QTest::newRow("gap between ranges") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":48,"written":0},{"start":50,"end":99,"written":0}]})")
                                        << true << false << 0ll << 2 << false;
    QTest::newRow("overlapping ranges") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":60,"written":0},{"start":50,"end":99,"written":0}]})")
                                        << true << false << 0ll << 2 << false;
    QTest::newRow("range past the size") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":49,"written":0},{"start":50,"end":120,"written":0}]})")
                                         << true << false << 0ll << 2 << false;
    // Range 0-49 holds 50 bytes, so a count of 51 is one too many and the whole plan is dropped,
    // not just cut to 50.
    QTest::newRow("written beyond its range") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":49,"written":51},{"start":50,"end":99,"written":0}]})")
                                              << true << false << 0ll << 2 << false;
    QTest::newRow("wrong value type") << QByteArray(R"({"url":"u","totalSize":"100","chunks":[]})") << true << false
                                      << 0ll << 2 << false;
    QTest::newRow("no plan file") << QByteArray() << true << false << 0ll << 2 << true; // a data file nobody names
    // Only the task that wrote a plan trusts it; another's is not touched either.
    QTest::newRow("another task's plan") << QByteArray(good).replace("{\"url\"", "{\"taskId\":\"task_2\",\"url\"")
                                         << true << false << 0ll << 2 << true;
    // Ranges split while running keep every boundary of the fresh plan.
    QTest::newRow("ranges split further") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":49,"written":20},{"start":50,"end":74,"written":25},{"start":75,"end":99,"written":3}]})")
                                          << true << true << 20ll << 3 << true;
    // These ranges join up and cover 0-99, yet 25-74 runs across the fresh boundary at 50, so they
    // are no subdivision of the fresh plan.
    QTest::newRow("split without a fresh boundary") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":24,"written":0},{"start":25,"end":74,"written":0},{"start":75,"end":99,"written":0}]})")
                                                    << true << false << 0ll << 2 << false;
    // 20.5 is rejected rather than cut to 20: a count has to be a whole number.
    QTest::newRow("written with a fraction") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":49,"written":20.5},{"start":50,"end":99,"written":0}]})")
                                             << true << false << 0ll << 2 << false;
    QTest::newRow("number beyond 64 bits") << QByteArray(
        R"({"url":"u","totalSize":55366066666666666966,"chunks":[{"start":0,"end":49,"written":0},{"start":50,"end":99,"written":0}]})")
                                           << true << false << 0ll << 2 << false;
    // This end is 2^64 - 1, which would turn into -1 if it were forced into a signed 64-bit value.
    QTest::newRow("end beyond 64 bits") << QByteArray(
        R"({"url":"u","totalSize":100,"chunks":[{"start":0,"end":18446744073709551615,"written":0},{"start":50,"end":99,"written":0}]})")
                                        << true << false << 0ll << 2 << false;
}

void TestChunkPlan::loadOrPlan()
{
    QFETCH(QByteArray, planText);
    QFETCH(bool, dataFile);
    QFETCH(bool, trusted);
    QFETCH(qint64, firstWritten);
    QFETCH(int, count);
    QFETCH(bool, kept);

    QTemporaryDir dir;
    const QString path = dir.filePath("movie.mp4");
    const QString data = path + ".download", meta = path + ".download.meta", old = path + ".part.3";
    if (!planText.isEmpty())
        writeFile(meta, planText);
    if (dataFile)
        writeFile(data, QByteArray(100, 'x'));
    writeFile(old, "old");

    // No task id is passed, so plans without one count as this caller's own, and the plan naming
    // task_2 belongs to someone else.
    const auto plan = HttpDownloadEngine::loadOrPlanChunks(meta, data, 100, 2, std::nullopt);
    QCOMPARE(int(plan.size()), count);
    QCOMPARE(plan[0].written, firstWritten);
    QCOMPARE(plan.back().end, 99);
    // A distrusted plan of its own throws the partial data away with the plan;
    // a part file of another program stays.
    QCOMPARE(QFile::exists(data), kept && dataFile);
    QCOMPARE(QFile::exists(meta), kept && !planText.isEmpty());
    QVERIFY(QFile::exists(old));
    // Checks the table rather than the loader: a row that expects a trusted plan must also expect
    // its sidecars to stay.
    QVERIFY(kept || !trusted);
}

void TestChunkPlan::planHeldAgainstTheDataFile_data()
{
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<QString>("madeFor"); // "this", "other" or "" (a plan that names no file)
    QTest::addColumn<qint64>("firstWritten");
    QTest::addColumn<qint64>("secondWritten");

    // The plan claims 40 of 0-49 and all of 50-99.
    QTest::newRow("whole file") << 100 << "this" << 40ll << 50ll;
    // With 70 bytes left, the first range keeps its 40, and the second, starting at 50, can have
    // 70 - 50 = 20.
    QTest::newRow("cut inside the second range") << 70 << "this" << 40ll << 20ll;
    // The first range is cut from 40 to the 30 bytes that exist, and the second starts past the
    // end, so it has none.
    QTest::newRow("cut inside the first range") << 30 << "this" << 30ll << 0ll;
    QTest::newRow("emptied") << 0 << "this" << 0ll << 0ll;
    QTest::newRow("an older plan: only the length") << 70 << "" << 40ll << 20ll;
    // The length fits, but the identity stored in the plan does not, so none of the claimed bytes
    // count.
    QTest::newRow("another file put in its place") << 100 << "other" << 0ll << 0ll;
}

void TestChunkPlan::planHeldAgainstTheDataFile()
{
    QFETCH(int, dataBytes);
    QFETCH(QString, madeFor);
    QFETCH(qint64, firstWritten);
    QFETCH(qint64, secondWritten);

    QTemporaryDir dir;
    const QString data = dir.filePath("movie.mp4.download"), meta = dir.filePath("movie.mp4.download.meta");
    writeFile(data, QByteArray(100, 'x'));
    QByteArray identity;
    if (madeFor == "this") {
        identity = HttpDownloadEngine::fileIdentity(data);
    } else if (madeFor == "other") {
        // Made while the first still exists, so that it cannot have its inode.
        identity = HttpDownloadEngine::fileIdentity(data);
        writeFile(data + ".new", QByteArray(100, 'x'));
        // The rename puts a different file under the same name, with equal length and content, so
        // that identity is the one thing left to tell them apart.
        QVERIFY(std::rename(QFile::encodeName(data + ".new").constData(), QFile::encodeName(data).constData()) == 0);
        QVERIFY(HttpDownloadEngine::fileIdentity(data) != identity);
    }
    // The identity was taken before this cut, and the rows for the same file still expect their
    // remaining bytes to count, so it must not depend on the length.
    QVERIFY(QFile::resize(data, dataBytes));
    HttpDownloadEngine::writeMeta(meta, "http://h/movie.mp4", 100, {{0, 49, 40}, {50, 99, 50}}, {}, "task_1", identity);

    const auto plan = HttpDownloadEngine::loadOrPlanChunks(meta, data, 100, 2, std::nullopt, nullptr, "task_1");
    QCOMPARE(int(plan.size()), 2);
    QCOMPARE(plan[0].written, firstWritten);
    QCOMPARE(plan[1].written, secondWritten);
    QVERIFY(QFile::exists(data));
}

void TestChunkPlan::planHeldAgainstHoles_data()
{
    QTest::addColumn<qint64>("writtenBytes"); // real bytes at the start of the data file; the rest a hole
    QTest::addColumn<bool>("touchedAfter");   // the data file changed after the plan was saved
    QTest::addColumn<qint64>("firstWritten");
    QTest::addColumn<qint64>("secondWritten");

    // The plan claims both halves of 1 MiB whole.
    constexpr qint64 half = 512 * 1024;
    QTest::newRow("every byte written, untouched") << 2 * half << false << half << half;
    QTest::newRow("every byte written, touched") << 2 * half << true << half << half;
    QTest::newRow("full size but sparse") << qint64(0) << true << qint64(0) << qint64(0);
    // Real bytes end at 256 KiB, inside the first half, so that range is cut to 262144 and the
    // second, all hole, to 0.
    QTest::newRow("a quarter written, the rest sparse") << half / 2 << true << half / 2 << qint64(0);
    QTest::newRow("the first half written") << half << true << half << qint64(0);
}

// A plan that claims bytes its data file never got (a full-size file of holes
// put in its place, or cut and grown again) must not finish as zeros.
void TestChunkPlan::planHeldAgainstHoles()
{
    QFETCH(qint64, writtenBytes);
    QFETCH(bool, touchedAfter);
    QFETCH(qint64, firstWritten);
    QFETCH(qint64, secondWritten);
    constexpr qint64 size = 1024 * 1024;

    QTemporaryDir dir;
    const QString data = dir.filePath("movie.mp4.download"), meta = dir.filePath("movie.mp4.download.meta");
    writeFile(data, QByteArray(size, 'x'));
    const QByteArray identity = HttpDownloadEngine::fileIdentity(data);
    // The plan is saved after the data here, so the file does not look changed since. The row
    // using this has every byte written and therefore skips the cut below.
    if (!touchedAfter) {
        HttpDownloadEngine::writeMeta(meta, "http://h/movie.mp4", size,
                                      {{0, size / 2 - 1, size / 2}, {size / 2, size - 1, size / 2}}, {}, "task_1",
                                      identity);
    }
    // The same file, cut and grown again: only what is written again holds bytes.
    if (writtenBytes < size) {
        // Emptying the file first drops its old bytes. Growing it again after the short write
        // restores the full length without writing, so a check of the length alone would notice
        // nothing.
        QVERIFY(QFile::resize(data, 0));
        writeFile(data, QByteArray(writtenBytes, 'y'));
        QVERIFY(QFile::resize(data, size));
    }
    if (touchedAfter) {
        HttpDownloadEngine::writeMeta(meta, "http://h/movie.mp4", size,
                                      {{0, size / 2 - 1, size / 2}, {size / 2, size - 1, size / 2}}, {}, "task_1",
                                      identity);
        QFile f(data);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // A modification time five seconds ahead makes the data file clearly newer than the plan,
        // without waiting and whatever the resolution of the file system's clock.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    // Cutting, rewriting and a new time must leave the identity alone; otherwise the plan would be
    // refused as another file's and the holes would never be what is tested.
    QCOMPARE(HttpDownloadEngine::fileIdentity(data), identity);

    const auto plan = HttpDownloadEngine::loadOrPlanChunks(meta, data, size, 2, std::nullopt, nullptr, "task_1");
    QCOMPARE(int(plan.size()), 2);
    QCOMPARE(plan[0].written, firstWritten);
    QCOMPARE(plan[1].written, secondWritten);
}

void TestChunkPlan::metaFileForm()
{
    QTemporaryDir dir;
    const QString meta = dir.filePath("a.bin.download.meta");
    writeFile(meta, "stale");
    // Neither a task id nor an identity is passed, and the expected text has no key for them. The
    // comparison is byte for byte, so key order and the lack of spaces are part of the form.
    HttpDownloadEngine::writeMeta(meta, "http://h/a.bin", 10, {{0, 4, 5}, {5, 9, 2}});
    const QByteArray expected =
        R"({"url":"http://h/a.bin","totalSize":10,"chunks":[{"start":0,"end":4,"written":5},{"start":5,"end":9,"written":2}]})";
    QCOMPARE(readFile(meta), expected);
    // Replaced through a file beside it, which does not stay.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.bin.download.meta"});
}

// A plan that cannot be saved whole leaves the last one as it was.
void TestChunkPlan::metaOnFullDiskKeepsThePlan()
{
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath("small"), 1024 * 1024);
    const QString meta = dir.filePath("small/a.bin.download.meta");
    HttpDownloadEngine::writeMeta(meta, "http://h/a.bin", 10, {{0, 4, 5}, {5, 9, 2}});
    const QByteArray before = readFile(meta);
    {
        // Lives until the end of this block, so a limit set here is gone again before the plan is
        // read back.
        std::optional<FileSizeLimit> limit;
        // Where the small disk could not be mounted, a file size limit of 0 takes the place of the
        // full disk.
        if (disk.mounted())
            disk.fill();
        else
            limit.emplace(0);
        // Differs from the saved plan in one digit, the last count being 5 instead of 2, so even a
        // write that got through at equal length would be seen.
        HttpDownloadEngine::writeMeta(meta, "http://h/a.bin", 10, {{0, 4, 5}, {5, 9, 5}});
    }
    QCOMPARE(readFile(meta), before);
}

void TestChunkPlan::preallocateKeepsPrefix_data()
{
    QTest::addColumn<int>("before"); // -1: no file
    QTest::addColumn<int>("size");
    QTest::newRow("longer file is cut") << 300 << 100;
    QTest::newRow("shorter file is extended") << 40 << 100;
    QTest::newRow("missing file is created") << -1 << 100;
}

void TestChunkPlan::preallocateKeepsPrefix()
{
    QFETCH(int, before);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString data = dir.filePath("f.download");
    QByteArray content;
    // Running letters rather than one repeated byte, so that shifted content shows up. With -1 the
    // loop does not run.
    for (int i = 0; i < before; ++i)
        content += char('a' + i % 26);
    if (before >= 0)
        writeFile(data, content);

    HttpDownloadEngine::preallocate(data, size);
    const QByteArray after = readFile(data);
    QCOMPARE(after.size(), size);
    // Compares the part both files share: 100 bytes when 300 are cut, 40 when 40 are extended. For
    // the missing file both sides are empty and the size check above does the work.
    QCOMPARE(after.left(qMin(before, size)), content.left(size));
}

void TestChunkPlan::deleteSidecars()
{
    QTemporaryDir dir;
    const QString p = dir.filePath("x.mp4");
    const QStringList ours{p + ".download", p + ".download.meta"};
    // Part-file names are other programs' (a browser's download in progress).
    const QStringList others{p, p + ".part", p + ".meta.json", p + ".assembling", p + ".part.0", p + ".part.31"};
    for (const QString &f : ours + others)
        writeFile(f, "x");

    HttpDownloadEngine::deleteSidecars(p);
    for (const QString &f : ours)
        QVERIFY2(!QFile::exists(f), qPrintable(f));
    for (const QString &f : others)
        QVERIFY2(QFile::exists(f), qPrintable(f));

    HttpDownloadEngine::deleteSidecars(dir.filePath("none.bin")); // nothing there: nothing happens
}

QTEST_GUILESS_MAIN(TestChunkPlan)
#include "tst_ChunkPlan.moc"
