/*
 * Checks the state rules of the download queue on their own, without a controller or an engine. A
 * queue is wired to a control that records its calls and to callbacks that record theirs, so a
 * test can compare what became of a task with what the queue told others. Tests put tasks into a
 * state by writing to them directly, clear the recorded events where adding would blur them, and
 * then call the operation. Transfer calls and callbacks go into separate lists, so the order
 * between the two is not checked.
 */
#include "controller/DownloadQueue.h"
#include "controller/TransferControl.h"

#include <QTest>

using namespace kestro;

namespace {

// Moves no data; it notes the verb and the id, as in "pause task_1".
class RecordingControl : public TransferControl {
public:
    void pause(const QString &id) override { calls << "pause " + id; }
    void resume(const QString &id) override { calls << "resume " + id; }
    void cancel(const QString &id) override { calls << "cancel " + id; }
    QStringList calls;
};

// A queue that records its callbacks in order.
struct Recorded {
    DownloadQueue queue;
    RecordingControl control;
    QStringList events;

    Recorded()
    {
        // The queue keeps the address of a member and the callbacks capture this, so a Recorded
        // has to stay where it was built; a copy would still report to the first one.
        queue.setTransfers(&control);
        queue.onChanged = [this] { events << "changed"; };
        queue.onSchedule = [this] { events << "schedule"; };
        queue.onPersist = [this] { events << "persist"; };
        queue.onAdded = [this] { events << "added"; };
    }
    // Without a time the task enters as queued, with one as scheduled.
    DownloadTaskPtr add(std::optional<QDateTime> at = {})
    {
        DownloadQueue::NewTask v;
        // The address is the same for each task, so the ids alone tell them apart and adding an
        // address twice makes two tasks.
        v.url = "http://example.test/f";
        v.scheduledAt = at;
        return queue.add(v);
    }
};

} // namespace

// Lets the status be stored in a QVariant, which the data columns and QFETCH rely on.
Q_DECLARE_METATYPE(DownloadStatus)

class TestDownloadQueue : public QObject {
    Q_OBJECT

private slots:
    void addMakesNumberedTasksAtTheFront()
    {
        Recorded r;
        auto first = r.add();
        auto second = r.add(QDateTime(QDate(2026, 5, 1), QTime(8, 0)));
        QCOMPARE(first->id, QString("task_1"));
        QCOMPARE(second->id, QString("task_2"));
        QCOMPARE(first->status, DownloadStatus::queued);
        QCOMPARE(second->status, DownloadStatus::scheduled);
        // A new task starts in the middle of the range from 1 to 9, with equal room to move either
        // way.
        QCOMPARE(second->priority, 5);
        // The newest task comes first, so the list runs against the order of the ids.
        QCOMPARE(r.queue.tasks().first(), second);
        // Adding never runs the scheduler itself.
        QCOMPARE(r.events, QStringList({"added", "changed", "persist", "added", "changed", "persist"}));
        QCOMPARE(r.queue.find("task_1"), first);
        QVERIFY(!r.queue.find("task_9"));
    }

    void counterContinuesAfterLoadedIds()
    {
        Recorded r;
        // Stands for ids read from a saved list: after 12 the next task must be task_13, or a new
        // task could take an id already in use.
        r.queue.raiseCounter(12);
        r.queue.raiseCounter(3); // never lowered
        QCOMPARE(r.add()->id, QString("task_13"));
    }

    // One operation on a task in a given state: what it becomes, and what the
    // queue told the transfers and its listeners.
    void operations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<DownloadStatus>("status");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<DownloadStatus>("statusAfter");
        QTest::addColumn<bool>("pausedAfter");
        QTest::addColumn<QStringList>("transferCalls");
        QTest::addColumn<QStringList>("events");
        using S = DownloadStatus;
        const QStringList none;
        // A pause sets the flag and leaves the status alone, so the task still counts as
        // downloading. It is announced but not persisted.
        QTest::newRow("pause running") << "pause" << S::downloading << false << S::downloading << true
                                       << QStringList{"pause task_1"} << QStringList{"changed"};
        QTest::newRow("pause merging") << "pause" << S::merging << false << S::merging << true
                                       << QStringList{"pause task_1"} << QStringList{"changed"};
        QTest::newRow("pause queued: nothing") << "pause" << S::queued << false << S::queued << false << none << none;
        QTest::newRow("pause scheduled: nothing")
            << "pause" << S::scheduled << false << S::scheduled << false << none << none;
        QTest::newRow("pause paused: nothing")
            << "pause" << S::downloading << true << S::downloading << true << none << none;
        // Resuming clears the flag, tells the transfer and asks for a scheduler run.
        QTest::newRow("resume paused") << "resume" << S::downloading << true << S::downloading << false
                                       << QStringList{"resume task_1"} << QStringList{"changed", "schedule"};
        // Resume goes by the flag and not by the status, which the next row shows with a task
        // whose status is paused but whose flag is not set.
        QTest::newRow("resume unpaused: nothing") << "resume" << S::error << false << S::error << false << none << none;
        QTest::newRow("resume a stored paused status: nothing")
            << "resume" << S::paused << false << S::paused << false << none << none;
        QTest::newRow("cancel running") << "cancel" << S::downloading << false << S::cancelled << false
                                        << QStringList{"cancel task_1"} << QStringList{"changed", "persist"};
        // The flag outlives the cancel, which is why a retry has to clear it.
        QTest::newRow("cancel during pause keeps flag")
            << "cancel" << S::downloading << true << S::cancelled << true << QStringList{"cancel task_1"}
            << QStringList{"changed", "persist"};
        // A queued task has no transfer, so none is told; the change itself is announced and
        // persisted as for a running one.
        QTest::newRow("cancel queued") << "cancel" << S::queued << false << S::cancelled << false << none
                                       << QStringList{"changed", "persist"};
        QTest::newRow("cancel error") << "cancel" << S::error << false << S::cancelled << false << none
                                      << QStringList{"changed", "persist"};
        // A completed task is final for cancel, and further down for retry as well.
        QTest::newRow("cancel completed: nothing")
            << "cancel" << S::completed << false << S::completed << false << none << none;
        // A retry has no transfer to tell: the next one starts afresh.
        QTest::newRow("retry error") << "retry" << S::error << false << S::queued << false << none
                                     << QStringList{"changed", "schedule", "persist"};
        // A task cancelled during a pause must not come back paused.
        QTest::newRow("retry clears pause flag") << "retry" << S::cancelled << true << S::queued << false << none
                                                 << QStringList{"changed", "schedule", "persist"};
        QTest::newRow("retry completed: nothing")
            << "retry" << S::completed << false << S::completed << false << none << none;
        QTest::newRow("retry queued: nothing") << "retry" << S::queued << false << S::queued << false << none << none;
    }
    void operations()
    {
        QFETCH(QString, op);
        QFETCH(DownloadStatus, status);
        QFETCH(bool, paused);
        QFETCH(DownloadStatus, statusAfter);
        QFETCH(bool, pausedAfter);
        QFETCH(QStringList, transferCalls);
        QFETCH(QStringList, events);
        Recorded r;
        // The task is added as queued and then forced into the row's state. The error, retry count
        // and progress get values other than their defaults, so that a reset can be seen.
        auto task = r.add();
        task->status = status;
        task->isPaused = paused;
        task->errorMessage = "boom";
        task->retryCount = 2;
        task->progress = 40;
        // Drops what add() reported, so the comparison covers the operation alone.
        r.events.clear();
        if (op == "pause")
            r.queue.pause(task->id);
        else if (op == "resume")
            r.queue.resume(task->id);
        else if (op == "cancel")
            r.queue.cancel(task->id);
        else
            r.queue.retry(task->id);
        QCOMPARE(task->status, statusAfter);
        QCOMPARE(task->isPaused, pausedAfter);
        QCOMPARE(r.control.calls, transferCalls);
        QCOMPARE(r.events, events);
        // Two retry rows leave the task as it is; their unchanged status keeps them out of this
        // check, since nothing is reset there.
        if (op == "retry" && status != statusAfter) {
            QVERIFY(!task->errorMessage);
            QCOMPARE(task->retryCount, 0);
            QCOMPARE(task->progress, 0.0);
        }
    }

    void unknownIdsDoNothing()
    {
        Recorded r;
        // One task is present as task_1, so a loose lookup would have something to match by
        // mistake.
        r.add();
        r.events.clear();
        // An id of the right form that does not exist, an empty one, and the bare number of the
        // existing task, which must not count as task_1.
        for (const char *id : {"task_7", "", "1"}) {
            r.queue.pause(id);
            r.queue.resume(id);
            r.queue.cancel(id);
            r.queue.retry(id);
            r.queue.remove(id);
            r.queue.raisePriority(id);
        }
        QVERIFY(r.events.isEmpty());
        QVERIFY(r.control.calls.isEmpty());
    }

    void removeCancelsARunningTransferFirst()
    {
        Recorded r;
        auto running = r.add();
        running->status = DownloadStatus::downloading;
        auto queued = r.add();
        r.events.clear();
        r.queue.remove(running->id);
        r.queue.remove(queued->id);
        // The runner still holds the task and must find it cancelled.
        QCOMPARE(running->status, DownloadStatus::cancelled);
        // Nothing runs for a queued task, so it leaves the list with its status as it was and no
        // cancel is sent.
        QCOMPARE(queued->status, DownloadStatus::queued);
        QCOMPARE(r.control.calls, QStringList{"cancel task_1"});
        QVERIFY(r.queue.tasks().isEmpty());
        // Each removal gives one pair; cancelling the running task on the way adds no events of
        // its own.
        QCOMPARE(r.events, QStringList({"changed", "persist", "changed", "persist"}));
    }

    void removeFinishedKeepsUnfinished()
    {
        Recorded r;
        using S = DownloadStatus;
        // The tasks get ids 1 to 6 in this order, so completed is task_1, error task_3 and
        // cancelled task_6. Those three count as finished; the other three remain, newest first.
        for (S s : {S::completed, S::queued, S::error, S::scheduled, S::downloading, S::cancelled})
            r.add()->status = s;
        r.queue.removeFinished();
        QStringList left;
        for (const auto &t : r.queue.tasks())
            left << t->id;
        QCOMPARE(left, QStringList({"task_5", "task_4", "task_2"}));
    }

    void priorityStaysWithinOneToNine()
    {
        Recorded r;
        auto task = r.add();
        r.events.clear();
        // A lower number means a higher priority: the first raise goes from 2 to 1, and the second
        // finds the bound and does nothing.
        task->priority = 2;
        r.queue.raisePriority(task->id);
        r.queue.raisePriority(task->id);
        QCOMPARE(task->priority, 1);
        // The same at the other end: 8 becomes 9 and stays there.
        task->priority = 8;
        r.queue.lowerPriority(task->id);
        r.queue.lowerPriority(task->id);
        QCOMPARE(task->priority, 9);
        // Two real changes notify; the two at the bounds do not, and none persists.
        QCOMPARE(r.events, QStringList({"changed", "changed"}));
    }
};

QTEST_GUILESS_MAIN(TestDownloadQueue)
#include "tst_DownloadQueue.moc"
