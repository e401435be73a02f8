// The keyed list model: sections, headings, and each new task list turned
// into the smallest set of row signals, checked by QAbstractItemModelTester.

#include "tests/ui/UiFixtures.h"
#include "ui/main/downloads/DownloadListModel.h"
#include "ui/secondary/Motion.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace kestro;
using kestro::test::task;
using S = DownloadStatus;

namespace {

// Counts the structural signals of one change.
struct Signals {
    explicit Signals(DownloadListModel &m)
        : inserted(&m, &QAbstractItemModel::rowsInserted), removed(&m, &QAbstractItemModel::rowsRemoved),
          moved(&m, &QAbstractItemModel::rowsMoved), changed(&m, &QAbstractItemModel::dataChanged),
          reset(&m, &QAbstractItemModel::modelReset), added(&m, &DownloadListModel::tasksAdded)
    {
    }
    QString summary() const
    {
        return QStringLiteral("+%1 -%2 >%3 ~%4")
            .arg(inserted.size())
            .arg(removed.size())
            .arg(moved.size())
            .arg(changed.size());
    }
    QSignalSpy inserted, removed, moved, changed, reset, added;
};

// The value of the role named `name` at `row`.
QVariant field(const DownloadListModel &m, int row, const QByteArray &name)
{
    return m.data(m.index(row), m.roleNames().key(name, -1));
}

QStringList headingRow(const DownloadListModel &m, int row)
{
    return {field(m, row, "title").toString(), field(m, row, "count").toString(), field(m, row, "active").toString()};
}

} // namespace

class TestDownloadListModel : public QObject {
    Q_OBJECT
private slots:
    void sections_data()
    {
        QTest::addColumn<DownloadTaskList>("tasks");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("only unfinished") << DownloadTaskList{task("2", S::queued), task("1", S::paused)}
                                         << QStringList{"h:now", "a2", "a1"};
        QTest::newRow("only finished or scheduled: no heading")
            << DownloadTaskList{task("2", S::completed), task("1", S::scheduled)} << QStringList{"d2", "d1"};
        QTest::newRow("both, order kept within each section")
            << DownloadTaskList{task("4", S::completed), task("3", S::downloading), task("2", S::error),
                                task("1", S::merging)}
            << QStringList{"h:now", "a3", "a1", "h:earlier", "d4", "d2"};
        QTest::newRow("empty") << DownloadTaskList{} << QStringList{};
    }
    void sections()
    {
        QFETCH(DownloadTaskList, tasks);
        DownloadListModel m;
        m.setTasks(tasks);
        QCOMPARE(m.keys(), kestro::test::fetched<QStringList>("keys"));
    }

    void headingsCountTheirSection()
    {
        DownloadListModel m;
        m.setTasks({task("1", S::downloading), task("2", S::completed), task("3", S::completed), task("4", S::error)});
        QCOMPARE(headingRow(m, 0), (QStringList{kestro::uiText("nowDownloading"), "1", "true"}));
        QCOMPARE(headingRow(m, 2), (QStringList{kestro::uiText("earlierDownloads"), "3", "false"}));
        QCOMPARE(m.data(m.index(1), DownloadListModel::KindRole).toString(), QString("card"));
        QCOMPARE(m.data(m.index(3), DownloadListModel::KindRole).toString(), QString("row"));
    }

    // A delegate takes every role as a required property: an entry answers
    // the fields of the other views with empty values of their types, never
    // undefined, which QML could not assign.
    void everyEntryAnswersEveryRole()
    {
        DownloadListModel m;
        m.setTasks({task("1", S::downloading), task("2", S::error)});
        QCOMPARE(m.keys(), (QStringList{"h:now", "a1", "h:earlier", "d2"}));
        const QHash<int, QByteArray> names = m.roleNames();
        for (int row = 0; row < m.rowCount(); ++row)
            for (auto it = names.begin(); it != names.end(); ++it)
                QVERIFY2(m.data(m.index(row), it.key()).isValid(), it.value().constData());
        QCOMPARE(field(m, 0, "chipGlyph"), QVariant(0));          // a heading has no chip
        QCOMPARE(field(m, 3, "count"), QVariant(0));              // a row has no count
        QCOMPARE(field(m, 1, "taskId").toString(), QString("1")); // the card's
        QCOMPARE(field(m, 3, "taskId").toString(), QString("2")); // the row's
        QCOMPARE(field(m, 3, "errorText").toString(), QString()); // no message set
    }

    // Each step starts from the list before it; the tester checks every signal.
    void changesAreMinimal()
    {
        DownloadListModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto t1 = task("1", S::completed), t2 = task("2", S::downloading), t3 = task("3", S::queued);
        m.startShowing({t2, t1});
        QCOMPARE(m.keys(), (QStringList{"h:now", "a2", "h:earlier", "d1"}));

        { // a progress event changes one row
            Signals s(m);
            t2->progress = 40;
            t2->speedText = "1.5 MB/s";
            t2->bytesPerSecond = 1.5 * 1024 * 1024;
            m.setTasks({t2, t1});
            QCOMPARE(s.summary(), QString("+0 -0 >0 ~1"));
            QCOMPARE(s.changed.first().at(0).toModelIndex().row(), 1);
            // Only the fields that moved: the card's name stays bound as it was.
            const auto roles = s.changed.first().at(2).value<QList<int>>();
            QVERIFY(roles.contains(m.roleNames().key("progress")));
            QVERIFY(roles.contains(m.roleNames().key("speedValue")));
            QVERIFY(!roles.contains(m.roleNames().key("name")));
            QCOMPARE(s.added.size(), 0);
        }
        { // an unchanged list says nothing
            Signals s(m);
            m.setTasks({t2, t1});
            QCOMPARE(s.summary(), QString("+0 -0 >0 ~0"));
        }
        { // a new task: one insert (and the heading's count)
            Signals s(m);
            m.setTasks({t3, t2, t1});
            QCOMPARE(m.keys(), (QStringList{"h:now", "a3", "a2", "h:earlier", "d1"}));
            QCOMPARE(s.summary(), QString("+1 -0 >0 ~1"));
            QCOMPARE(s.added.size(), 1);
        }
        { // a task that completes leaves the cards and becomes a row
            Signals s(m);
            t2->status = S::completed;
            m.setTasks({t3, t2, t1});
            QCOMPARE(m.keys(), (QStringList{"h:now", "a3", "h:earlier", "d2", "d1"}));
            QCOMPARE(s.summary(), QString("+1 -1 >0 ~2"));
            QCOMPARE(s.added.size(), 0); // no scrolling for a change of section
        }
        { // reordering moves the row instead of rebuilding it
            Signals s(m);
            m.setTasks({t3, t1, t2});
            QCOMPARE(m.keys(), (QStringList{"h:now", "a3", "h:earlier", "d1", "d2"}));
            QCOMPARE(s.summary(), QString("+0 -0 >1 ~0"));
        }
        { // removing the last active task drops both headings
            Signals s(m);
            m.setTasks({t1, t2});
            QCOMPARE(m.keys(), (QStringList{"d1", "d2"}));
            QCOMPARE(s.summary(), QString("+0 -3 >0 ~0"));
            QCOMPARE(s.reset.size(), 0);
        }
    }

    void entranceAndScroll()
    {
        DownloadListModel m;
        QSignalSpy added(&m, &DownloadListModel::tasksAdded);
        // The tasks a list starts with are shown at once, without scrolling.
        m.startShowing({task("e1", S::downloading)});
        QVERIFY(EntranceKeys::contains("e1"));
        QCOMPARE(added.size(), 0);
        // A task never shown before: the list scrolls; its entrance key is new.
        m.setTasks({task("e2", S::queued), task("e1", S::downloading)});
        QCOMPARE(added.size(), 1);
        QVERIFY(!EntranceKeys::contains("e2"));
        // A filter change bringing back a known id still counts as added for
        // the list (it was not in the last list) but shows at once.
        m.setTasks({task("e2", S::queued)});
        QVERIFY(EntranceKeys::claim("e2"));
        m.setTasks({task("e2", S::queued), task("e1", S::downloading)});
        QCOMPARE(added.size(), 2);
        QVERIFY(!EntranceKeys::claim("e1"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadListModel)
#include "tst_DownloadListModel.moc"
