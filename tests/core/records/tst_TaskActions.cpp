// What a task allows in each state, and which task the mini window calls
// the current one.

#include "core/records/TaskActions.h"

#include <QtTest>

using namespace kestro;
using S = DownloadStatus;

namespace {

// Joins the names in table order, not in the order the flags were set, so a data row must list its
// actions in that order: pause before cancel, openFile before remove. No flags at all give an
// empty string.
QString names(TaskActions actions)
{
    // A new action needs an entry here; without one it would drop out of the text unseen and no
    // row could catch it.
    static const std::pair<TaskAction, const char *> all[] = {{TaskAction::pause, "pause"},
                                                              {TaskAction::resume, "resume"},
                                                              {TaskAction::cancel, "cancel"},
                                                              {TaskAction::retry, "retry"},
                                                              {TaskAction::openFile, "openFile"},
                                                              {TaskAction::remove, "remove"},
                                                              {TaskAction::reprioritise, "reprioritise"}};
    QStringList out;
    for (const auto &[action, name] : all)
        if (actions.testFlag(action))
            out << QLatin1String(name);
    return out.join(u' ');
}

// "id:status", with "+p" when the pause flag is set: "a:downloading+p".
DownloadTaskList tasksOf(const QString &spec)
{
    DownloadTaskList out;
    // Empty parts are skipped so that an empty spec gives an empty list rather than one task with
    // no id.
    for (const QString &word : spec.split(u' ', Qt::SkipEmptyParts)) {
        auto t = std::make_shared<DownloadTask>();
        t->id = word.section(u':', 0, 0);
        // Takes all that follows the first colon, so "a:downloading+p" gives "downloading+p". The
        // flag has to be read from that suffix before it is cut off, as what remains must be a
        // bare status name.
        QString status = word.section(u':', 1);
        t->isPaused = status.endsWith(QLatin1String("+p"));
        status.remove(QLatin1String("+p"));
        // The name is dereferenced directly, so every word of a spec must carry a valid status
        // name.
        t->status = *enumFromName<DownloadStatus>(status);
        out << t;
    }
    return out;
}

} // namespace

class TestTaskActions : public QObject {
    Q_OBJECT
private slots:
    void allowed_data()
    {
        // The status travels as an int and is cast back in allowed(), so the enum needs no
        // metatype declaration.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("path"); // "-" for none
        QTest::addColumn<QString>("actions");
        const auto row = [](const char *name, S s, bool paused, const char *path, const char *actions) {
            QTest::newRow(name) << int(s) << paused << QString::fromLatin1(path) << QString::fromLatin1(actions);
        };
        row("queued", S::queued, false, "-", "cancel reprioritise");
        // The flag adds resume and takes nothing away: a queued task can still be moved or
        // cancelled.
        row("queued with a pause flag", S::queued, true, "-", "resume cancel reprioritise");
        row("scheduled", S::scheduled, false, "-", "cancel");
        row("downloading", S::downloading, false, "-", "pause cancel");
        row("downloading, paused", S::downloading, true, "-", "resume cancel");
        row("merging", S::merging, false, "-", "pause cancel");
        row("merging, paused", S::merging, true, "-", "resume cancel");
        // A stored paused status without the flag still counts as running.
        row("paused status", S::paused, false, "-", "pause resume cancel");
        row("paused status and flag", S::paused, true, "-", "resume cancel");
        row("completed with a file", S::completed, false, "/d/a.zip", "openFile remove");
        // An empty path counts as no file, just like a path that was never set in the next row.
        row("completed, empty path", S::completed, false, "", "remove");
        row("completed without a file", S::completed, false, "-", "remove");
        // Opening depends on the status as well as on the path: the same path that gives openFile
        // on a completed task gives nothing here.
        row("error keeps no file to open", S::error, false, "/d/a.zip", "cancel retry remove");
        row("cancelled", S::cancelled, false, "-", "retry remove");
        // The flag alone brings in resume, even in a state that is already over.
        row("cancelled during a pause", S::cancelled, true, "-", "resume retry remove");
    }
    void allowed()
    {
        QFETCH(int, status);
        QFETCH(bool, paused);
        QFETCH(QString, path);
        QFETCH(QString, actions);
        DownloadTask t;
        t.status = DownloadStatus(status);
        t.isPaused = paused;
        // "-" leaves the path unset, which keeps "" free for a path that is set but empty.
        if (path != QLatin1String("-"))
            t.filePath = path;
        QCOMPARE(names(allowedActions(t)), actions);
    }

    void current_data()
    {
        QTest::addColumn<QString>("tasks"); // newest first
        QTest::addColumn<QString>("shown"); // "" for none
        const auto row = [](const char *name, const char *tasks, const char *shown) {
            QTest::newRow(name) << QString::fromLatin1(tasks) << QString::fromLatin1(shown);
        };
        row("empty list", "", "");
        row("nothing active", "q:queued s:scheduled c:completed e:error", "");
        // Status outranks age: m is newer, but a running download is preferred to a merge.
        row("a download before a newer merge", "m:merging d:downloading", "d");
        row("the newest download", "a:downloading b:downloading", "a");
        row("a paused download is passed over", "p:downloading+p d:downloading", "d");
        // With nothing running, the last active entry wins whatever its status, and the queued
        // task between them is not considered.
        row("all paused: the oldest", "a:downloading+p q:queued b:merging+p", "b");
        row("merges only: the oldest", "a:merging b:merging c:completed", "b");
        // The stored paused status counts as active even without the flag, while the newer queued
        // task does not.
        row("a stored paused status", "q:queued p:paused", "p");
    }
    void current()
    {
        QFETCH(QString, tasks);
        QFETCH(QString, shown);
        const DownloadTaskPtr task = currentTask(tasksOf(tasks));
        // No task gives a null QString, which compares equal to the empty text in the row.
        QCOMPARE(task ? task->id : QString(), shown);
    }
};

QTEST_GUILESS_MAIN(TestTaskActions)
#include "tst_TaskActions.moc"
