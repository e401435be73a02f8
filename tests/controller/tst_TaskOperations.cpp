/*
 * Drives the controller's operations on tasks: pause, resume, cancel, retry, remove, rename, clear
 * and save. The harness records what reaches the transfers and gives a real folder, so the tests
 * compare fields on the task, recorded calls and files on disk. Queued tasks get their slots when
 * the scheduler runs, so tests that need a running task call schedule() after add(). Results that
 * come through the event loop are awaited with QTRY_ macros, while a plain QCOMPARE right after a
 * call marks what has to hold at once.
 */
#include "ControllerHarness.h"
#include "core/records/TaskActions.h"
#include "tests/support/TestFiles.h"

#include <QFileInfo>

using namespace kestro;
using namespace kestro::test;
using namespace std::chrono_literals;
using test::ControllerHarness;

class TestTaskOperations : public QObject {
    Q_OBJECT

private slots:
    void pauseResumeReachTheTransfers()
    {
        ControllerHarness h;
        auto t = h.add("x");
        h.c().schedule();
        h.c().pause(t->id);
        h.c().pause(t->id); // already paused
        // The second pause adds no entry, and neither does the second resume below. Pausing sets
        // isPaused and leaves the status at downloading.
        QCOMPARE(h.transfers.paused, QStringList{t->id});
        QCOMPARE(t->status, DownloadStatus::downloading);
        QVERIFY(t->isPaused);
        h.c().resume(t->id);
        h.c().resume(t->id);
        QCOMPARE(h.transfers.resumed, QStringList{t->id});
        QVERIFY(!t->isPaused);
    }

    // Cancelled during a pause, then retried: it runs again and counts
    // against the limit like any running task.
    void retryAfterCancelDuringPauseRunsCounted()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 1);
        auto t = h.add("x");
        h.c().schedule();
        h.c().pause(t->id);
        h.c().cancel(t->id);
        QTRY_VERIFY(!h.transfers.live(t->id));
        auto other = h.add("other");
        // A lower number goes first. With equal priorities the other task could take the single
        // slot and the retried one would wait.
        t->priority = 1;
        h.c().retry(t->id);
        h.c().schedule();
        QTRY_COMPARE(t->status, DownloadStatus::downloading); // once the cancelled run has ended
        // retry() has to clear the old pause: a task that is downloading with isPaused set does
        // not count as running, so the limit of 1 would let the other start too.
        QVERIFY(!t->isPaused);
        QVERIFY(t->isRunning());
        QCOMPARE(other->status, DownloadStatus::queued);
        QCOMPARE(h.transfers.startsOf(t->id), 2);
    }

    void removeDeletesOnlyWhatTheTaskMade_data()
    {
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("deleteFile");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<int>("outcome");
        QTest::newRow("finished, keep file") << true << false << false << int(FileDeletion::absent);
        QTest::newRow("finished, delete file") << true << true << true << int(FileDeletion::deleted);
        // Nothing of this task sits at its computed path: the file there
        // belongs to someone else and stays.
        QTest::newRow("unfinished, delete file") << false << true << false << int(FileDeletion::absent);
    }
    void removeDeletesOnlyWhatTheTaskMade()
    {
        QFETCH(bool, finished);
        QFETCH(bool, deleteFile);
        QFETCH(bool, fileGone);
        QFETCH(int, outcome);
        ControllerHarness h;
        auto t = h.add("movie", "mp4");
        // The path an unfinished task would get from its title and extension. filePath is set in
        // the finished rows alone, and that is what ties the file to the task.
        const QString path = h.dir() + "/movie.mp4";
        writeFile(path);
        writeFile(path + ".download");
        writeFile(path + ".download.meta");
        if (finished) {
            t->status = DownloadStatus::completed;
            t->filePath = path;
        }
        QCOMPARE(int(h.c().remove(t->id, deleteFile)), outcome);
        QVERIFY(!h.c().taskById(t->id));
        // The partial file and its plan go in every row, even where the finished file is kept.
        QVERIFY(!QFile::exists(path + ".download"));
        QVERIFY(!QFile::exists(path + ".download.meta"));
        QCOMPARE(!QFile::exists(path), fileGone);
    }

    void deletePartialFilesTakesTheFileToo()
    {
        ControllerHarness h;
        const QString part = h.dir() + "/song.m4a.combined.part";
        writeFile(part);
        writeFile(part + ".download");
        h.c().deletePartialFiles(part);
        QVERIFY(!QFile::exists(part));
        QVERIFY(!QFile::exists(part + ".download"));
        h.c().deletePartialFiles(h.dir() + "/never-there"); // nothing to delete, no failure
    }

    void clearFinishedKeepsTheRestAndTheFiles()
    {
        ControllerHarness h;
        using S = DownloadStatus;
        QStringList kept;
        for (S s : {S::completed, S::queued, S::scheduled, S::error, S::downloading, S::cancelled}) {
            auto t = h.add(QString::number(int(s)));
            t->status = s;
            // The list runs newest first, so ids are put in front to match its order. For the same
            // reason last() below is the completed task, which was added first.
            if (!isFinished(*t))
                kept.prepend(t->id);
        }
        auto done = h.c().queue().tasks().last();
        const QString file = h.dir() + "/done.bin";
        writeFile(file);
        done->filePath = file;
        h.c().clearFinished();
        QStringList left;
        for (const auto &t : h.c().queue().tasks())
            left << t->id;
        QCOMPARE(left, kept);
        QVERIFY(QFile::exists(file));
        // Three of the six tasks count as finished and have their sidecars deleted; the finished
        // file itself stays.
        QCOMPARE(h.transfers.sidecarsDeleted.size(), 3);
    }

    void pauseAllAndResumeAll()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 2);
        auto a = h.add("a");
        auto b = h.add("b");
        h.c().schedule();
        // Added after schedule() has filled both slots, so it is still queued when everything is
        // paused; pauseAll() leaves queued tasks alone.
        auto waiting = h.add("waiting");
        h.c().pauseAll();
        QVERIFY(a->isPaused && b->isPaused);
        QCOMPARE(waiting->status, DownloadStatus::queued);
        QVERIFY(!h.c().keepAwakeHeld());
        // The freed slots are taken at the next run of the scheduler.
        h.c().schedule();
        QCOMPARE(waiting->status, DownloadStatus::downloading);
        // Resumed tasks go back to the queue: one slot is free, so one goes
        // on, the other waits for the next free slot.
        h.c().resumeAll();
        QCOMPARE(h.transfers.resumed.size(), 1);
        const DownloadTaskPtr first = h.transfers.resumed.first() == a->id ? a : b;
        const DownloadTaskPtr second = first == a ? b : a;
        QVERIFY(!first->isPaused);
        // Two flags together mean waiting for a slot: isPaused stays set until the slot comes, and
        // waitsForSlot tells this task from one the user paused.
        QVERIFY(second->isPaused && second->waitsForSlot);
        h.transfers.complete(waiting->id);
        QTRY_COMPARE(waiting->status, DownloadStatus::completed);
        QTRY_VERIFY(!second->isPaused);
        QVERIFY(!second->waitsForSlot);
        QCOMPARE(h.transfers.resumed, (QStringList{first->id, second->id}));
    }

    // Eight slow links with a limit of two, all paused, then all resumed:
    // never more than two run, and every one runs in turn. A single resume
    // with every slot taken waits the same way; pausing it again drops it.
    void resumeStaysWithinTheLimit()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 2);
        DownloadTaskList tasks;
        for (int i = 0; i < 8; ++i)
            tasks << h.add(QStringLiteral("slow%1").arg(i));
        // Two start and are paused, the next run starts two more, and these are paused as well:
        // four paused, four still queued.
        h.c().schedule();
        h.c().pauseAll();
        h.c().schedule(); // the freed slots go to queued links
        h.c().pauseAll();
        const auto running = [&] {
            return int(
                std::count_if(tasks.begin(), tasks.end(), [](const DownloadTaskPtr &t) { return t->isRunning(); }));
        };
        QCOMPARE(running(), 0);
        h.c().resumeAll();
        QCOMPARE(running(), 2);
        h.c().schedule();
        QCOMPARE(running(), 2);
        // The single resume of a task that waits does not jump the queue.
        const auto waiter =
            std::find_if(tasks.begin(), tasks.end(), [](const DownloadTaskPtr &t) { return t->waitsForSlot; });
        QVERIFY(waiter != tasks.end());
        h.c().resume((*waiter)->id);
        QCOMPARE(running(), 2);
        h.c().pause((*waiter)->id); // paused again: stays paused when slots free
        QVERIFY(!(*waiter)->waitsForSlot);
        // Each round ends what runs, then gives the event loop 20 ms to fill the slots. Seven
        // tasks at two a time need four rounds, so eight leave room. The limit is checked after
        // each round.
        for (int round = 0; round < 8; ++round) {
            for (const auto &t : tasks)
                if (t->isRunning() && h.transfers.live(t->id))
                    h.transfers.complete(t->id);
            QTest::qWait(20);
            QVERIFY(running() <= 2);
        }
        // The task paused while it waited is the one that does not finish: its status is still
        // downloading, held by isPaused.
        for (const auto &t : tasks)
            QCOMPARE(t->status, t == *waiter ? DownloadStatus::downloading : DownloadStatus::completed);
        QVERIFY((*waiter)->isPaused);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("fileAfter");
        QTest::addColumn<QString>("customName");
        // customName is the name without its extension; a new name that has none gets the file's
        // own, mp4.
        QTest::newRow("extension kept") << "holiday" << true << "holiday.mp4"
                                        << "holiday";
        QTest::newRow("own extension") << "holiday.mkv" << true << "holiday.mkv"
                                       << "holiday";
        QTest::newRow("forbidden characters") << "a:b?" << true << "a_b_.mp4"
                                              << "a_b_";
        // The dot in front belongs to the name, so "hidden" is not taken for an extension and mp4
        // is still added.
        QTest::newRow("dot file has no extension") << ".hidden" << true << ".hidden.mp4"
                                                   << ".hidden";
        QTest::newRow("same name") << "clip.mp4" << true << "clip.mp4"
                                   << "";
        // With the extension kept this would be other.mp4, which the test has put there, so the
        // rename is refused.
        QTest::newRow("taken by another file") << "other" << false << "clip.mp4"
                                               << "";
        QTest::newRow("blank") << "   " << false << "clip.mp4"
                               << "";
    }
    void rename()
    {
        QFETCH(QString, newName);
        QFETCH(bool, ok);
        QFETCH(QString, fileAfter);
        QFETCH(QString, customName);
        ControllerHarness h;
        auto t = h.add("clip", "mp4");
        t->status = DownloadStatus::completed;
        t->filePath = h.dir() + "/clip.mp4";
        writeFile(*t->filePath, "clip");
        writeFile(h.dir() + "/other.mp4", "other");
        QCOMPARE(QCoro::waitFor(h.c().renameTask(t->id, newName)), ok);
        QCOMPARE(*t->filePath, h.dir() + "/" + fileAfter);
        QCOMPARE(t->customName.value_or(QString()), customName);
        QFile f(*t->filePath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The contents of both files are compared, so a rename that wrote over the other file
        // would show.
        QCOMPARE(f.readAll(), QByteArray("clip"));
        QFile other(h.dir() + "/other.mp4");
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("other"));
        if (ok && customName.size())
            QTRY_VERIFY(h.historyFile().contains(fileAfter.toUtf8()));
    }

    // Three ways to have no file: no path recorded, a path with nothing there, an id that is not
    // in the list. Each gives false.
    void renameNeedsAFileOnDisk()
    {
        ControllerHarness h;
        auto t = h.add("clip", "mp4");
        QVERIFY(!QCoro::waitFor(h.c().renameTask(t->id, "x"))); // no filePath yet
        t->filePath = h.dir() + "/deleted-outside.mp4";
        QVERIFY(!QCoro::waitFor(h.c().renameTask(t->id, "x")));
        QVERIFY(!QCoro::waitFor(h.c().renameTask("task_99", "x")));
    }

    // A burst of changes gives one history write, after the last of them;
    // priority changes reach the file with the next write.
    void historySavesAreDebounced()
    {
        ControllerHarness h;
        auto a = h.add("a");
        QTRY_VERIFY(h.historyFile().contains("\"priority\":5"));
        h.c().lowerPriority(a->id);
        h.c().lowerPriority(a->id);
        // Two steps down take 5 to 7, as a lower priority is a higher number. Neither step leads
        // to a save, so after 60 ms the file still has 5; the save for b then carries the 7.
        QTest::qWait(60);
        QVERIFY(h.historyFile().contains("\"priority\":5"));
        h.add("b");
        QTRY_VERIFY(h.historyFile().contains("\"priority\":7"));
        QVERIFY(h.historyFile().contains("task_2"));
    }

    // An added task is in the file before anything else runs, so a crash
    // right after the add keeps it; adds that follow at once wait for the
    // debounce rather than each rewriting the file.
    void addedTaskIsWrittenAtOnce()
    {
        ControllerHarness h;
        // Long enough to see b missing from the file before its delayed write comes.
        h.c().history().setSaveDelay(std::chrono::milliseconds(300));
        auto a = h.add("a");
        // Read straight after the add, with no event loop run by the test in between, so the write
        // cannot be left to a timer.
        QVERIFY(h.historyFile().contains(a->id.toUtf8()));
        auto b = h.add("b");
        QVERIFY(!h.historyFile().contains(b->id.toUtf8()));
        QTRY_VERIFY(h.historyFile().contains(b->id.toUtf8()));
    }

    void openDownloadFolderStartsTheFileManager()
    {
        ControllerHarness h;
        QCoro::waitFor(h.c().openDownloadFolder());
        QCOMPARE(h.launcher.started.size(), 1);
        QCOMPARE(h.launcher.started[0].first, QString("xdg-open"));
        // The folder is passed as a URL, hence the way back through toLocalFile(). value(0) gives
        // an empty text when there are no arguments, so the comparison fails instead of reading
        // past the end.
        QCOMPARE(QUrl(h.launcher.started[0].second.value(0)).toLocalFile(), h.dir());
    }

    void disposeWritesTheCurrentStateAtOnce()
    {
        ControllerHarness h;
        auto t = h.add("running");
        h.c().schedule();
        h.transfers.progress(t->id, 42);
        // The number has to reach the task before dispose(). After dispose() nothing is awaited,
        // so the write must be complete when it returns, without the debounce.
        QTRY_COMPARE(t->progress, 42.0);
        h.c().dispose();
        QVERIFY(h.historyFile().contains("\"progress\":42"));
        QVERIFY(!h.keepAwake.held);
    }
};

QTEST_GUILESS_MAIN(TestTaskOperations)
#include "tst_TaskOperations.moc"
