/*
 * Checks when the controller starts its tasks: order, slot limit, scheduled times, retries and
 * what follows a failure or a cancel. No data is fetched; the harness's transfers record each
 * start and end only when a test completes or fails them, and time passes only when a test
 * advances the clock. An ended transfer frees its slot, and the controller then starts the next
 * task or sets a wait for the retry. Such ends are followed with QTRY checks because they pass
 * through the event loop, while starts made by schedule(), a setting or the clock are checked at
 * once.
 */
#include "ControllerHarness.h"
#include "core/engine/EngineErrors.h"

#include "core/engine/RetryPolicy.h"

#include <stdexcept>

using namespace kestro;
using namespace std::chrono_literals;
using test::ControllerHarness;

class TestScheduler : public QObject {
    Q_OBJECT

private slots:
    void retryDelays_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("seconds");
        // The delay is 2 to the power k + 1 in seconds, capped at 30: k = 3 gives 16, k = 4 would
        // give 32 and is cut to 30.
        QTest::newRow("0") << 0 << 2;
        QTest::newRow("first") << 1 << 4;
        QTest::newRow("second") << 2 << 8;
        QTest::newRow("third") << 3 << 16;
        QTest::newRow("fourth: 30, not 32") << 4 << 30;
        QTest::newRow("tenth") << 10 << 30;
    }
    void retryDelays()
    {
        QFETCH(int, k);
        QFETCH(int, seconds);
        QCOMPARE(RetryPolicy::taskDelay(k), std::chrono::milliseconds(seconds * 1000));
    }

    // Priorities 5, 1, 5 with A newest: B first, then A, then C.
    void smallestPriorityFirstEqualNewestFirst()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 1);
        auto c = h.add("C");
        auto b = h.add("B");
        auto a = h.add("A");
        // A smaller number means a higher priority, so each raise lowers it; the loop brings B
        // from 5 to 1.
        while (b->priority > 1)
            h.c().queue().raisePriority(b->id);
        h.c().schedule();
        for (const auto &t : {b, a, c}) {
            // Looks at the latest start before ending it, so each task is seen to start only after
            // the one before it has freed the single slot.
            QCOMPARE(h.transfers.startOrder().last(), t->id);
            h.transfers.complete(t->id);
            QTRY_COMPARE(t->status, DownloadStatus::completed);
        }
        QCOMPARE(h.transfers.startOrder(), QStringList({b->id, a->id, c->id}));
    }

    // A long queue: an added task, an ended one or a priority change costs
    // the scheduler what it touches, not a walk of every queued task.
    void longQueueCostsWhatChanges()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 2);
        // Kept newest first like the queue: tasks[0] is f1999 and tasks[1000] is f999, far from
        // both ends of the list.
        DownloadTaskList tasks;
        for (int i = 0; i < 2000; ++i)
            tasks.prepend(h.add(QStringLiteral("f%1").arg(i)));
        h.c().schedule();
        QCOMPARE(h.transfers.startOrder(), QStringList({tasks[0]->id, tasks[1]->id})); // newest first
        // Only the work after the first run is measured, so filling the queue does not count.
        const quint64 before = h.c().schedulerLooks();
        int changes = 0;
        DownloadTaskList late;
        for (int i = 0; i < 5; ++i, ++changes) {
            late.prepend(h.add(QStringLiteral("late%1").arg(i)));
            h.c().schedule();
        }
        h.c().queue().raisePriority(tasks[1000]->id);
        h.c().schedule();
        ++changes;
        for (int i = 0; i < 4; ++i, ++changes) {
            // Ends the tasks in the order they started. The first two were running from the
            // beginning; the third and fourth are those that took the freed slots, the raised one
            // and the newest late one.
            const QString id = h.transfers.startOrder()[i];
            h.transfers.complete(id);
            QTRY_COMPARE(h.c().queue().find(id)->status, DownloadStatus::completed);
        }
        // The raised task came first, then the newest.
        QCOMPARE(h.transfers.startOrder().mid(2, 3), QStringList({tasks[1000]->id, late[0]->id, late[1]->id}));
        const quint64 looks = h.c().schedulerLooks() - before;
        // Five added tasks, one raise and four ends make 10 changes, so at most 160 looks are
        // allowed. A single walk of the 2000 queued tasks would already go far beyond that.
        QVERIFY2(looks <= quint64(changes) * 16,
                 qPrintable(QStringLiteral("%1 looks for %2 changes").arg(looks).arg(changes)));
    }

    // Two running and one paused with a limit of 3: one more starts.
    void pausedTasksLeaveTheirSlot()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 3);
        auto r1 = h.add("r1");
        auto r2 = h.add("r2");
        auto p = h.add("p");
        h.c().schedule();
        h.c().pause(p->id);
        auto w1 = h.add("w1");
        auto w2 = h.add("w2");
        h.c().schedule();
        // Four starts in all: r1, r2 and p at first, then one task in the slot that p left. It is
        // w2, the newer of the two that wait.
        QCOMPARE(h.transfers.started.size(), 4);
        QCOMPARE(w2->status, DownloadStatus::downloading);
        QCOMPARE(w1->status, DownloadStatus::queued);
        // A higher limit starts the waiting task (a stored limit is clamped at load, so 8 is the most).
        h.c().setSetting(&AppSettings::maxConcurrent, 8);
        QCOMPARE(w1->status, DownloadStatus::downloading);
    }

    void setMaxConcurrentClampsAndStartsMore_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        // Values are held between 1 and 8, so zero does not stop the queue and twelve does not go
        // past the upper end.
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("twelve") << 12 << 8;
    }
    void setMaxConcurrentClampsAndStartsMore()
    {
        QFETCH(int, value);
        QFETCH(int, stored);
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 1);
        // Ten tasks are more than the highest limit, so the number of starts shows the limit and
        // not the length of the queue.
        for (int i = 0; i < 10; ++i)
            h.add(QString::number(i));
        h.c().schedule();
        // No schedule() follows: the setting itself has to start the additional tasks.
        h.c().setSetting(&AppSettings::maxConcurrent, value);
        QCOMPARE(h.c().settings().maxConcurrent, stored);
        QCOMPARE(int(h.transfers.started.size()), std::max(1, stored));
    }

    void nothingStartsBeforeStartUp()
    {
        // The argument leaves the controller before its start-up, when neither schedule() nor a
        // tick may start anything.
        ControllerHarness h(false);
        auto t = h.add("early");
        h.c().schedule();
        h.c().startTicker();
        // Long enough for two of the 30 s ticks to pass.
        h.clock.advance(61s);
        QCOMPARE(t->status, DownloadStatus::queued);
        QVERIFY(h.transfers.started.isEmpty());
        // This call alone has to start the waiting task; schedule() is not called again.
        h.c().markStarted();
        QCOMPARE(t->status, DownloadStatus::downloading);
    }

    void tickReleasesScheduledTasks()
    {
        ControllerHarness h;
        DownloadQueue::NewTask v;
        v.url = "http://127.0.0.1:9/later";
        v.info = ControllerHarness::fileInfo("later");
        v.outputDir = h.dir();
        // Due after 40 s with ticks every 30 s: the tick at 30 s is too early, so the one at 60 s
        // releases the task, 20 s late.
        v.scheduledAt = h.clock.now().addSecs(40);
        auto later = h.c().queue().add(v);
        auto noTime = h.add("no time");
        // Set by hand to get a scheduled task without a time. No tick releases it, as the last
        // check shows.
        noTime->status = DownloadStatus::scheduled;
        h.c().schedule();
        QVERIFY(h.transfers.started.isEmpty());
        h.clock.advance(30s); // first tick: 10 s early
        QCOMPARE(later->status, DownloadStatus::scheduled);
        h.clock.advance(30s);
        QCOMPARE(later->status, DownloadStatus::downloading);
        QVERIFY(!later->scheduledAt);
        QCOMPARE(noTime->status, DownloadStatus::scheduled);
    }

    // Each failure waits 4, 8, 16 (then 30) seconds for real: the task is not
    // started a moment earlier, even when the scheduler runs meanwhile.
    void retriesBackOffThenError_data()
    {
        QTest::addColumn<int>("retryMax");
        QTest::addColumn<QList<int>>("waits");
        // The waits are those of RetryPolicy::taskDelay() from 1 upwards, one for each allowed
        // retry. With none allowed the loop below is skipped and the first failure is final.
        QTest::newRow("three") << 3 << QList<int>{4, 8, 16};
        QTest::newRow("five") << 5 << QList<int>{4, 8, 16, 30, 30};
        QTest::newRow("none") << 0 << QList<int>{};
    }
    void retriesBackOffThenError()
    {
        QFETCH(int, retryMax);
        QFETCH(QList<int>, waits);
        ControllerHarness h;
        h.c().setSetting(&AppSettings::autoRetryMax, retryMax);
        auto t = h.add("flaky");
        h.c().schedule();
        for (int i = 0; i < waits.size(); ++i) {
            h.transfers.fail(t->id, QStringLiteral("failure %1").arg(i));
            QTRY_COMPARE(t->status, DownloadStatus::queued);
            QCOMPARE(t->retryCount, i + 1);
            QCOMPARE(*t->errorMessage, QStringLiteral("Retrying %1/%2...").arg(i + 1).arg(retryMax));
            // A task that only waits for its retry must not keep the computer awake.
            QVERIFY(!h.c().keepAwakeHeld());
            // Stops 1 ms before the retry is due. The run of the scheduler that follows must pass
            // over the task, although it is queued and a slot is free.
            h.clock.advance(std::chrono::milliseconds(waits[i] * 1000 - 1));
            // Marked completed at once, so this task changes the list without taking a slot from
            // the one under test.
            h.add(QStringLiteral("other %1").arg(i))->status = DownloadStatus::completed;
            h.c().schedule();
            QCOMPARE(h.transfers.startsOf(t->id), i + 1);
            h.clock.advance(1ms);
            // One first start and i + 1 retries: after the first wait that makes 2.
            QCOMPARE(h.transfers.startsOf(t->id), i + 2);
        }
        h.transfers.fail(t->id, "last failure");
        QTRY_COMPARE(t->status, DownloadStatus::error);
        // The text of the final failure replaces the "Retrying" message, so the user sees the
        // cause.
        QCOMPARE(*t->errorMessage, QString("last failure"));
        QTRY_VERIFY(h.historyFile().contains("\"status\":\"error\""));
    }

    // A disk that refused the file refuses it again: no retry writes the
    // same bytes into it.
    void fullDiskIsNotRetried()
    {
        ControllerHarness h;
        auto t = h.add("big");
        h.c().schedule();
        h.transfers.failWith(t->id, std::make_exception_ptr(FileError(kestro::uiText("errNotEnoughSpace"))));
        QTRY_COMPARE(t->status, DownloadStatus::error);
        QCOMPARE(t->retryCount, 0);
        QCOMPARE(*t->errorMessage, QStringLiteral("Not enough space on the disk for this file"));
        // Twice the longest retry delay, so a retry set by mistake would have started by now.
        h.clock.advance(60s);
        QCOMPARE(h.transfers.startsOf(t->id), 1);
    }

    // The slot of a task that waits for its retry is free for the others.
    void waitingRetryFreesItsSlot()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 1);
        auto other = h.add("other");
        // Added last, so it is the newest and takes the single slot first.
        auto flaky = h.add("flaky");
        h.c().schedule();
        h.transfers.fail(flaky->id);
        QTRY_COMPARE(other->status, DownloadStatus::downloading);
        h.clock.advance(4s);
        // The wait is over but the retry does not push out the running task; it starts when that
        // one ends.
        QCOMPARE(flaky->status, DownloadStatus::queued); // the slot is taken now
        h.transfers.complete(other->id);
        QTRY_COMPARE(flaky->status, DownloadStatus::downloading);
    }

    // A task that fails before its transfer even starts (no YouTube steps
    // installed) ends inside the scheduler's run; the run must still start
    // each other task once and keep to the limit.
    void immediateFailureInsideARun()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 2);
        // Without retries the failure is final at once and the task does not return to the queue.
        h.c().setSetting(&AppSettings::autoRetry, false);
        auto h2 = h.add("h2");
        auto h1 = h.add("h1");
        auto yt = h.add("yt");
        yt->type = DownloadType::youtube;
        h.c().schedule();
        // Compared without waiting: the task fails while schedule() is still running, so the end
        // of one task reaches the scheduler in the middle of its own run.
        QCOMPARE(yt->status, DownloadStatus::error);
        // yt is the newest and comes up first, but its failure leaves both slots to h1 and h2.
        // Each appears once, so the end inside the run started nothing twice.
        QCOMPARE(h.transfers.startOrder(), QStringList({h1->id, h2->id}));
        QCOMPARE(h1->status, DownloadStatus::downloading);
        QCOMPARE(h2->status, DownloadStatus::downloading);
    }

    void failureTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("app error as is") << 0 << "Exception: kept";
        // Only the first "Exception: " is cut off, so "Exception: disk full Exception: again"
        // keeps its second one. An AppError is shown unchanged, even when its text begins the same
        // way.
        QTest::newRow("other: first prefix dropped") << 1 << "disk full Exception: again";
    }
    void failureTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        ControllerHarness h;
        h.c().setSetting(&AppSettings::autoRetry, false);
        auto t = h.add("x");
        h.c().schedule();
        h.transfers.failWith(
            t->id,
            kind == 0 ? std::make_exception_ptr(AppError("Exception: kept"))
                      : std::make_exception_ptr(std::runtime_error("Exception: disk full Exception: again")));
        QTRY_COMPARE(t->status, DownloadStatus::error);
        QCOMPARE(*t->errorMessage, shown);
    }

    void cancelledWhileFailingIsNotRetried()
    {
        ControllerHarness h;
        auto t = h.add("x");
        h.c().schedule();
        h.c().cancel(t->id);
        // Waits until the transfer has really ended, since its end is the moment when a retry
        // could be set by mistake.
        QTRY_VERIFY(h.transfers.live(t->id) == nullptr);
        h.clock.advance(60s);
        QCOMPARE(t->status, DownloadStatus::cancelled);
        QCOMPARE(h.transfers.startsOf(t->id), 1);
        QCOMPARE(t->retryCount, 0);
    }

    void successAfterRetryKeepsRetryText()
    {
        ControllerHarness h;
        auto t = h.add("x");
        h.c().schedule();
        h.transfers.fail(t->id);
        QTRY_COMPARE(t->status, DownloadStatus::queued);
        h.clock.advance(4s);
        h.transfers.complete(t->id);
        QTRY_COMPARE(t->status, DownloadStatus::completed);
        // Success does not clear the message of the last retry, so a text here does not mean that
        // the task failed; the status decides.
        QCOMPARE(*t->errorMessage, QString("Retrying 1/3..."));
        QCOMPARE(t->progress, 100.0);
    }

    void removedWhileRunningIsLeftAlone()
    {
        ControllerHarness h;
        auto t = h.add("x");
        h.c().schedule();
        h.c().remove(t->id);
        QCOMPARE(h.transfers.cancelled, QStringList{t->id});
        ControllerHarness::settle();
        // The test's own pointer keeps the task readable after it has left the queue. The end of
        // its transfer must neither change the status again nor announce anything.
        QCOMPARE(t->status, DownloadStatus::cancelled);
        QVERIFY(h.notifications.shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_Scheduler.moc"
