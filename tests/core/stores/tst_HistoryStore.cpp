/*
 * Checks how HistoryStore loads and saves the download and torrent lists as JSON arrays in the
 * documents folder. load() binds the store to that folder, fills the list and reports the highest
 * task number; before it, saves go nowhere. Saves are either written at once by flush, delayed by
 * scheduleSave, or handed to the disk while the event loop runs on, so tests wait for writing() to
 * turn false before they read the file. A list that cannot be read whole is copied to a ".bad"
 * file before the next save can replace it. Damage, full disks and missing folders are produced
 * for real in a temporary home.
 */
#include "TempHome.h"
#include "core/base/AsyncDisk.h"
#include "core/stores/HistoryStore.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestro;
using namespace kestro::test;

namespace {

// Builds a finished download whose fields depend on the arguments alone. The fixed date matters:
// two calls with the same arguments give the same JSON, so files can be compared byte for byte.
DownloadTaskPtr task(const QString &id, const QString &title = QStringLiteral("file"))
{
    auto t = std::make_shared<DownloadTask>();
    t->id = id;
    t->url = QStringLiteral("http://127.0.0.1/") + id;
    t->info.title = title;
    t->status = DownloadStatus::completed;
    t->addedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30));
    return t;
}

// Makes a fresh task with the default title, so it matches stored records only where the test left
// the title alone.
QByteArray taskJson(const QString &id)
{
    return QByteArray::fromStdString(task(id)->toJson().dump());
}

QStringList ids(const DownloadTaskList &tasks)
{
    QStringList out;
    for (const auto &t : tasks)
        out << t->id;
    return out;
}

struct Loaded {
    DownloadTaskList tasks;
    // Empty when load() never called back, which is different from being called with 0.
    std::optional<int> raisedTo;
};

Loaded load(HistoryStore &store)
{
    Loaded out;
    // The callback writes into a local by reference. That holds because waitFor does not return
    // before the coroutine has ended.
    QCoro::waitFor(store.load(out.tasks, [&out](int n) { out.raisedTo = n; }));
    return out;
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

private slots:
    void firstRunLoadsNothingAndFirstSaveCreatesTheFile()
    {
        test::TempHome home;
        test::LogCapture log;
        HistoryStore store;
        // Without a load the store has no path yet, so this call must neither fail nor leave a
        // file that the load below would find.
        store.flush({task("task_1")}); // unbound: nothing is written anywhere
        const Loaded loaded = load(store);
        QVERIFY(loaded.tasks.isEmpty());
        QVERIFY(log.lines.isEmpty());
        QVERIFY(store.isBound());
        QVERIFY(!store.downloadHistoryDamaged());
        QCOMPARE(store.downloadHistoryPath(), std::optional(home.documents() + "/download_history.json"));
        // The path is known after the load, but loading alone must not create the file.
        QVERIFY(!QFile::exists(*store.downloadHistoryPath()));

        store.flush({task("task_2"), task("task_1")});
        // The file is a compact array without blanks or a final newline, in the order of the list
        // given.
        QCOMPARE(readFile(*store.downloadHistoryPath()), "[" + taskJson("task_2") + "," + taskJson("task_1") + "]");
    }

    void badElementIsSkipped()
    {
        test::TempHome home;
        const QString path = home.documents() + "/download_history.json";
        // Two of the four elements are bad: 5 is not an object and the last one has nothing but an
        // id. Each costs one log line, and the good record between them is still read.
        const QByteArray content = "[" + taskJson("task_1") + ",5," + taskJson("task_3") + R"(,{"id":"task_4"}])";
        writeFile(path, content);
        test::LogCapture log;
        HistoryStore store;
        const Loaded loaded = load(store);
        QCOMPARE(ids(loaded.tasks), (QStringList{"task_1", "task_3"}));
        QCOMPARE(log.startingWith("History load error: ").size(), 2);
        QCOMPARE(log.lines.size(), 2);
        // The skipped task_4 does not count, so the highest number is that of task_3.
        QCOMPARE(loaded.raisedTo, std::optional(3));
        // The records dropped are still in the copy once the list is saved over them.
        QVERIFY(store.downloadHistoryDamaged());
        QCOMPARE(store.damagedCopy(), std::optional(path + ".bad"));
        store.flush(loaded.tasks);
        QCOMPARE(readFile(path + ".bad"), content);
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("object instead of array") << QByteArray(R"({"id":"task_1"})");
        // The cut falls inside the first record, so no whole record comes before it and the list
        // stays empty.
        QTest::newRow("truncated") << QByteArray(R"([{"id":"task_1","url":)");
        QTest::newRow("not UTF-8") << QByteArray("[\"\xff\xfe\"]");
    }

    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        test::TempHome home;
        const QString path = home.documents() + "/download_history.json";
        writeFile(path, content);
        test::LogCapture log;
        HistoryStore store;
        const Loaded loaded = load(store);
        QVERIFY(loaded.tasks.isEmpty());
        // The callback is not called at all here, whereas a readable list without any number
        // reports 0.
        QVERIFY(!loaded.raisedTo);
        QCOMPARE(log.startingWith("HistoryStore.load: ").size(), 1);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(store.downloadHistoryDamaged());
        QCOMPARE(store.damagedCopy(), std::optional(path + ".bad"));

        // The next save replaces the file; the copy keeps what the user had.
        store.flush({task("task_9")});
        QCOMPARE(readFile(path + ".bad"), content);
        QCOMPARE(readFile(path), "[" + taskJson("task_9") + "]");
    }

    // A list cut short keeps the records before the cut, and the copy.
    void cutListKeepsTheRecordsBeforeTheCut()
    {
        test::TempHome home;
        const QString path = home.documents() + "/download_history.json";
        const QByteArray whole = "[" + taskJson("task_1") + "," + taskJson("task_2") + "," + taskJson("task_3") + "]";
        // Keeps 40 bytes of the third record, so the cut lands inside it and the two before it are
        // whole.
        const QByteArray cut = whole.left(whole.indexOf(taskJson("task_3")) + 40);
        writeFile(path, cut);
        test::LogCapture log;
        HistoryStore store;
        const Loaded loaded = load(store);
        QCOMPARE(ids(loaded.tasks), (QStringList{"task_1", "task_2"}));
        QCOMPARE(loaded.raisedTo, std::optional(2));
        QCOMPARE(log.startingWith("HistoryStore.load: ").size(), 1);
        QVERIFY(store.downloadHistoryDamaged());
        QCOMPARE(readFile(path + ".bad"), cut);
    }

    void nullMeansNothingStored()
    {
        test::TempHome home;
        writeFile(home.documents() + "/download_history.json", "null");
        test::LogCapture log;
        HistoryStore store;
        const Loaded loaded = load(store);
        // A bare null counts as an empty history and not as damage: no log line, no copy and no
        // call to raise the counter.
        QVERIFY(loaded.tasks.isEmpty() && !loaded.raisedTo && log.lines.isEmpty());
        QVERIFY(!QFile::exists(home.documents() + "/download_history.json.bad"));
        QVERIFY(!store.downloadHistoryDamaged());
    }

    void raisesTheTaskCounter_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("highest");
        // The highest number wins, here 12; "task_x" has no number after the prefix and is passed
        // over.
        QTest::newRow("numbers and junk") << QStringList{"task_7", "task_12", "task_x"} << 12;
        // Taking the prefix off once leaves "task_9", which is not a number, so the result is 0
        // and not 9.
        QTest::newRow("only the first prefix goes") << QStringList{"task_task_9"} << 0;
        QTest::newRow("no number at all") << QStringList{"download"} << 0;
    }

    void raisesTheTaskCounter()
    {
        QFETCH(QStringList, stored);
        QFETCH(int, highest);
        test::TempHome home;
        QByteArray array = "[";
        // The array starts as "[", so a size above 1 means that a record is already there and a
        // comma has to come first.
        for (const QString &id : stored)
            array += (array.size() > 1 ? "," : "") + taskJson(id);
        writeFile(home.documents() + "/download_history.json", array + "]");
        HistoryStore store;
        QCOMPARE(load(store).raisedTo, std::optional(highest));
    }

    void countsTasksAlreadyListed()
    {
        test::TempHome home;
        writeFile(home.documents() + "/download_history.json", "[" + taskJson("task_3") + "]");
        HistoryStore store;
        DownloadTaskList tasks{task("task_40")};
        int raised = -1;
        QCoro::waitFor(store.load(tasks, [&raised](int n) { raised = n; }));
        // Loading appends to the caller's list instead of replacing it, and the counter covers
        // both parts: 40 from the task already listed beats 3 from the file.
        QCOMPARE(ids(tasks), (QStringList{"task_40", "task_3"}));
        QCOMPARE(raised, 40);
    }

    void burstOfChangesWritesOnceAfterThePause()
    {
        test::TempHome home;
        HistoryStore store;
        load(store);
        const QString path = *store.downloadHistoryPath();
        QElapsedTimer sinceLast;
        // The second change comes about 150 ms after the first and starts the pause again. The
        // clock restarts with it, so the time checked below runs from the last change.
        for (const char *id : {"task_1", "task_2"}) {
            store.scheduleSave({task(QString::fromLatin1(id))});
            sinceLast.start();
            QTest::qWait(150);
            QVERIFY2(!QFile::exists(path), "written before the pause ended");
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 3000);
        // The pause is 800 ms by default; the 5 ms allow for timer rounding.
        QVERIFY(sinceLast.elapsed() >= 795);
        QCOMPARE(readFile(path), "[" + taskJson("task_2") + "]");
        // The file can appear shortly before the store has finished its own bookkeeping, so this
        // is polled and not checked once.
        QTRY_VERIFY(!store.savePending());
    }

    void listThatNeverRestsIsWrittenWithinTheBound_data()
    {
        QTest::addColumn<int>("every");
        // Both intervals are shorter than the 800 ms pause, so the pause alone would never end.
        // With 630 ms the changes come at 0, 630 and 1260, and the save has to start at about
        // 1000, between two of them.
        QTest::newRow("a change every 330 ms") << 330;
        QTest::newRow("a change every 630 ms") << 630;
    }

    void listThatNeverRestsIsWrittenWithinTheBound()
    {
        QFETCH(int, every);
        test::TempHome home;
        HistoryStore store;
        load(store);
        const QString path = *store.downloadHistoryPath();
        int changes = 0;
        QElapsedTimer since;
        since.start();
        QList<qint64> changedAt;
        QTimer churn;
        // The default coarse timer may be off by several percent, which would blur the intervals
        // under test.
        churn.setTimerType(Qt::PreciseTimer);
        const auto change = [&] {
            ++changes;
            // Change number n is stored at index n - 1, so changedAt[n] is the time of the change
            // after it.
            changedAt << since.elapsed();
            store.scheduleSave({task(QStringLiteral("task_%1").arg(changes))});
        };
        connect(&churn, &QTimer::timeout, this, change);
        // The timer first fires after a full interval, so the first change is made by hand.
        change();
        churn.start(every);
        // Handed to the disk within the bound; how long the disk then takes is its own.
        QTRY_VERIFY_WITH_TIMEOUT(store.writing() || QFile::exists(path), 1500);
        // Writing early would be wrong too: a single change must wait for the bound of about one
        // second, less 5 ms for rounding.
        QVERIFY(since.elapsed() >= 995);
        QTest::qWait(3000);
        churn.stop();
        // The time is taken before waiting for the disk, so a slow disk does not count as unsaved
        // time.
        const qint64 now = since.elapsed();
        QVERIFY(QTest::qWaitFor([&] { return !store.writing(); }, 10000));
        // What is on disk is never older than the bound (and a timer's slack).
        const QByteArray stored = readFile(path);
        // Walks down from the newest change until its record is found in the file, so the loop
        // ends on the newest change that was saved. The whole record is compared, so task_1 is not
        // mistaken for task_10.
        int newestUnsaved = changes;
        while (newestUnsaved > 0 && !stored.contains(taskJson(QStringLiteral("task_%1").arg(newestUnsaved))))
            --newestUnsaved;
        QVERIFY2(newestUnsaved > 0, stored.constData());
        // If 12 changes were made and the file holds task_10, index 10 is the time of task_11, the
        // oldest change not yet saved. If the file holds the last change, the age is 0.
        const qint64 firstUnsavedAt = newestUnsaved < changes ? changedAt[newestUnsaved] : now;
        QVERIFY2(now - firstUnsavedAt <= 1300, qPrintable(QStringLiteral("%1 ms unsaved").arg(now - firstUnsavedAt)));
    }

    void flushWritesAtOnceAndCancelsThePendingSave()
    {
        test::TempHome home;
        HistoryStore store;
        load(store);
        // A short delay lets the 200 ms wait below cover the pending save several times over.
        store.setSaveDelay(std::chrono::milliseconds(50));
        const QString path = *store.downloadHistoryPath();
        const DownloadTaskList tasks{task("task_1", "before")};
        store.scheduleSave(tasks);
        store.flush(tasks);
        // No wait comes before this read: flush has to have written the file by the time it
        // returns.
        QVERIFY(readFile(path).contains("before"));
        // A save still pending would write the task as it is now.
        tasks.first()->info.title = "after";
        QTest::qWait(200);
        QVERIFY(readFile(path).contains("before"));
    }

    // The list's write, flush and rename are the kernel's workers': with a
    // gigabyte unwritten they took most of a second, and the window froze.
    // A change handed over meanwhile is written next, and only the newest.
    void savesLeaveTheLoopFree()
    {
        // Without the ring a save is finished inside the call, and the checks on a write still
        // under way would fail.
        if (!AsyncDisk::shared().usesRing())
            QSKIP("no io_uring here: saves are plain calls");
        test::TempHome home;
        HistoryStore store;
        load(store);
        const QString path = *store.downloadHistoryPath();
        QSignalSpy tried(&store, &HistoryStore::saveTried);
        store.saveAdded({task("task_1")});
        QVERIFY2(!QFile::exists(path), "written before the loop ran");
        QVERIFY(store.writing());
        // Both calls arrive while task_1 is still being written. They wait, and task_3 takes the
        // place of task_2, which never has to reach the disk.
        store.saveNow({task("task_2")});
        store.saveNow({task("task_3")});
        QVERIFY(QTest::qWaitFor([&] { return !store.writing(); }));
        QCOMPARE(readFile(path), "[" + taskJson("task_3") + "]");
        QCOMPARE(tried.size(), 1);
    }

    void interruptedSaveLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<int>("taskCount");
        // Larger than what a save buffers: the write itself fails.
        QTest::newRow("large save past a file size limit") << false << 200;
        // Smaller than that: only the flush before the rename meets the full disk.
        QTest::newRow("small save on a full disk") << true << 2;
    }

    void interruptedSaveLeavesTheOldFile()
    {
        QFETCH(bool, fullDisk);
        QFETCH(int, taskCount);
        test::TempHome home;
        std::optional<SmallDisk> disk;
        // The small disk has to be in place before the store loads, so that the first save already
        // lands on it.
        if (fullDisk)
            disk.emplace(home.documents(), 1024 * 1024);
        HistoryStore store;
        load(store);
        const QString path = *store.downloadHistoryPath();
        store.flush({task("task_1")});
        const QByteArray before = readFile(path);
        QVERIFY(!before.isEmpty());

        DownloadTaskList next;
        for (int i = 0; i < taskCount; ++i)
            next.push_back(task(QStringLiteral("task_%1").arg(i), QString(100, 'x')));
        test::LogCapture log;
        QSignalSpy failed(&store, &HistoryStore::saveFailed);
        {
            // The limit lives in this block alone, so it is lifted before the checks and the
            // second load. If the small disk could not be mounted, a size limit of 0 bytes takes
            // the place of the full disk.
            std::optional<FileSizeLimit> limit;
            if (disk && disk->mounted())
                disk->fill();
            else
                limit.emplace(fullDisk ? 0 : 4096);
            store.flush(next);
        }
        QCOMPARE(log.startingWith("HistoryStore.save: ").size(), 1);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(readFile(path), before);
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up. The file that fills the small disk is taken out of the comparison.
        QStringList left = QDir(home.documents()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(".filler");
        QCOMPARE(left, QStringList{"download_history.json"});

        HistoryStore again;
        // The old file must not just exist but still load as a list.
        QCOMPARE(ids(load(again).tasks), QStringList{"task_1"});
    }

    void torrentsRoundTrip()
    {
        test::TempHome home;
        HistoryStore store;
        load(store);
        auto item = std::make_shared<TorrentItem>();
        item->id = "0123456789abcdef0123456789abcdef01234567";
        item->name = "Album";
        item->status = TorrentStatus::downloading;
        store.saveTorrents({item});
        QVERIFY(QTest::qWaitFor([&] { return !store.writing(); }));

        QByteArray stored = readFile(*store.torrentHistoryPath());
        // Drops the closing bracket so that a second record, one without an id, can be added to
        // the saved array.
        stored.chop(1);
        writeFile(*store.torrentHistoryPath(), stored + R"(,{"name":"no id"}])");
        test::LogCapture log;
        HistoryStore again;
        load(again);
        TorrentItemList torrents;
        QCoro::waitFor(again.loadTorrents(torrents));
        QCOMPARE(torrents.size(), 1);
        QCOMPARE(torrents.first()->name, QString("Album"));
        // A torrent saved while downloading comes back as queued, unlike a paused one, which stays
        // paused.
        QCOMPARE(torrents.first()->status, TorrentStatus::queued);
        QCOMPARE(log.startingWith("Torrent history load error: ").size(), 1);
    }

    void unreadableTorrentFileIsKeptAside()
    {
        test::TempHome home;
        // An object is valid JSON but not a list, so it is treated as damage.
        writeFile(home.documents() + "/torrent_history.json", "{}");
        test::LogCapture log;
        HistoryStore store;
        load(store);
        TorrentItemList torrents;
        QCoro::waitFor(store.loadTorrents(torrents));
        QVERIFY(torrents.isEmpty());
        QCOMPARE(log.startingWith("HistoryStore.loadTorrents: ").size(), 1);
        QCOMPARE(readFile(home.documents() + "/torrent_history.json.bad"), QByteArray("{}"));
    }

    // A torrent list that cannot be read whole is noticed and kept aside,
    // whatever the damage; a record with one field of the wrong type keeps
    // its other fields; the next save leaves the copy as it was.
    void damagedTorrentListIsNoticedAndKept_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("names"); // of the torrents read
        QTest::newRow("cut") << "cut" << QStringList{"one"};
        QTest::newRow("emptied") << "emptied" << QStringList{};
        QTest::newRow("garbled") << "garbled" << QStringList{};
        QTest::newRow("a folder in its place") << "folder" << QStringList{};
        QTest::newRow("unreadable") << "unreadable" << QStringList{};
        // Both records are read here, yet the list still counts as damaged, because one value was
        // lost.
        QTest::newRow("a field of the wrong type") << "field" << QStringList{"one", "two"};
    }

    void damagedTorrentListIsNoticedAndKept()
    {
        QFETCH(QString, damage);
        QFETCH(QStringList, names);
        // File permissions do not stop root, so the damage could not be produced.
        if (damage == "unreadable" && geteuid() == 0)
            QSKIP("root reads any file");
        test::TempHome home;
        const QString path = home.documents() + "/torrent_history.json";
        auto torrent = [](const QString &name, QChar digit) {
            auto item = std::make_shared<TorrentItem>();
            item->id = QString(40, digit);
            item->name = name;
            item->outputDir = "/data/" + name;
            item->status = TorrentStatus::paused;
            item->progress = 40;
            return item;
        };
        {
            // There is no wait for writing() here: the file is read right after this block, so the
            // store has to finish its write when it is destroyed.
            HistoryStore first;
            load(first);
            first.saveTorrents({torrent("one", '1'), torrent("two", '2')});
        }
        QByteArray whole = readFile(path);
        // Stays empty for "emptied", "folder" and "unreadable", which have no branch below; the
        // first and the last of these write an empty file.
        QByteArray damaged;
        // Cuts just before the second name, so the first record is whole and the second is left
        // open.
        if (damage == "cut")
            damaged = whole.left(whole.indexOf("\"name\":\"two\""));
        else if (damage == "garbled")
            damaged = QByteArray("\x01\x02") + whole.mid(7, 30);
        else if (damage == "field")
            damaged = QByteArray(whole).replace("\"progress\":40.0}]", "\"progress\":\"x\"}]");
        if (damage == "folder") {
            // A folder cannot be made while a file of that name exists.
            QFile::remove(path);
            QVERIFY(QDir().mkpath(path));
        } else {
            writeFile(path, damaged);
        }
        if (damage == "unreadable")
            QVERIFY(QFile::setPermissions(path, {}));
        // Replacing a pattern that is not found changes nothing, so this makes sure that the
        // damage was really done.
        if (damage == "field")
            QVERIFY(damaged != whole);

        test::LogCapture log;
        HistoryStore store;
        load(store);
        TorrentItemList torrents;
        QCoro::waitFor(store.loadTorrents(torrents));
        QStringList read;
        for (const auto &t : torrents)
            read << t->name;
        QCOMPARE(read, names);
        QVERIFY(store.torrentHistoryDamaged());
        // The two lists are tracked apart: damage to the torrents must not mark the downloads.
        QVERIFY(!store.downloadHistoryDamaged());
        QCOMPARE(store.torrentsDamagedCopy(), std::optional(path + ".bad"));
        if (damage == "field") {
            QCOMPARE(torrents.last()->outputDir, QString("/data/two"));
            QCOMPARE(torrents.last()->status, TorrentStatus::paused);
            // The text "x" cannot be read as a number, so progress falls back to 0 while the
            // folder and the paused status survive.
            QCOMPARE(torrents.last()->progress, 0.0);
        }
        store.saveTorrents(torrents);
        QVERIFY(QTest::qWaitFor([&] { return !store.writing(); }));
        // A folder has no bytes to compare and an unreadable file may not open, so it is enough
        // that the copy exists.
        if (damage == "folder" || damage == "unreadable")
            QVERIFY(QFileInfo::exists(path + ".bad"));
        else
            QCOMPARE(readFile(path + ".bad"), damaged);
        // A regular file has to stand here again after the save, even where a folder was in its
        // place.
        QVERIFY(QFileInfo(path).isFile());
    }

    void withoutDocumentsFolderNothingIsSaved()
    {
        // The home folder lies below a regular file, so no folder can be made.
        QTemporaryDir dir;
        writeFile(dir.filePath("blocker"), "x");
        test::TempHome home;
        // Set after the temporary home is created, so these values replace the ones in force until
        // then. A regular file cannot hold folders, so making the path fails even for root.
        qputenv("HOME", dir.filePath("blocker/home").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("blocker/home/.config").toUtf8());

        test::LogCapture log;
        HistoryStore store;
        const Loaded loaded = load(store);
        QVERIFY(loaded.tasks.isEmpty());
        QCOMPARE(log.startingWith("HistoryStore.load: ").size(), 1);
        QVERIFY(!store.isBound());
        store.flush({task("task_1")});
        store.saveTorrents({});
        TorrentItemList torrents;
        QCoro::waitFor(store.loadTorrents(torrents));
        // The failed load has logged its one line; the later saves and the torrent load must stay
        // silent instead of repeating it.
        QCOMPARE(log.lines.size(), 1);
    }
};

// The core application made here provides the event loop that the timers, coroutines and waits run
// on.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_HistoryStore.moc"
