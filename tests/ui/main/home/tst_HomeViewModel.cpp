// The home frame's decisions: running count, subtitle, tab thumb, insets,
// the link bar and the after-frame hand-over hooks.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "ui/main/AddFlow.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestro;

// Lets the status travel through Qt's meta-type system, which the test columns use. The macro has
// to stand outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(DownloadStatus)

namespace {

// Two separate things can say paused: the status itself and the isPaused flag. The counting tests
// set them independently.
DownloadTaskPtr task(DownloadStatus status, bool paused = false)
{
    auto t = std::make_shared<DownloadTask>();
    t->status = status;
    t->isPaused = paused;
    return t;
}

} // namespace

class TestHomeViewModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    // Downloading, merging and the paused status count as running, unless the isPaused flag is
    // set. The key is "tag" when nothing runs and otherwise "n" with the count, so three running
    // tasks give "n3".
    void runningCountAndSubtitle_data()
    {
        QTest::addColumn<QList<DownloadStatus>>("statuses");
        QTest::addColumn<QList<bool>>("paused");
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("subtitle");
        using S = DownloadStatus;
        // Read from the text table rather than written out; initTestCase() has already chosen
        // English by the time the rows are built.
        const QString tag = kestro::uiText("appSubtitle");
        QTest::newRow("empty") << QList<S>{} << QList<bool>{} << 0 << "tag" << tag;
        QTest::newRow("finished and waiting ones do not count")
            << QList<S>{S::queued, S::scheduled, S::completed, S::error, S::cancelled} << QList<bool>(5, false) << 0
            << "tag" << tag;
        QTest::newRow("paused by the user does not count")
            << QList<S>{S::downloading} << QList<bool>{true} << 0 << "tag" << tag;
        // Four tasks, none with the flag set: the queued one drops out and three remain.
        QTest::newRow("downloading, merging and stored paused count")
            << QList<S>{S::downloading, S::merging, S::paused, S::queued} << QList<bool>(4, false) << 3 << "n3"
            << "Downloading 3...";
        QTest::newRow("one running beside a user pause")
            << QList<S>{S::downloading, S::downloading} << QList<bool>{false, true} << 1 << "n1"
            << "Downloading 1...";
    }
    void runningCountAndSubtitle()
    {
        QFETCH(QList<DownloadStatus>, statuses);
        QFETCH(QList<bool>, paused);
        QFETCH(int, running);
        QFETCH(QString, key);
        QFETCH(QString, subtitle);
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        // The tasks are in the queue before the view model exists, so it has to be right from the
        // start, without waiting for a notification.
        for (int i = 0; i < statuses.size(); ++i)
            controller.queue().tasks().append(task(statuses[i], paused[i]));
        HomeViewModel home(controller, flow);
        QCOMPARE(home.running(), running);
        QCOMPARE(home.subtitleKey(), key);
        QCOMPARE(home.subtitle(), subtitle);
        // The number on the tab covers the whole list, whatever the status, unlike the running
        // count.
        QCOMPARE(home.downloadsCount(), int(statuses.size()));
    }

    void subtitleKeyChangesOnlyWithTheCount()
    {
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        for (int i = 0; i < 2; ++i)
            controller.queue().tasks().append(task(DownloadStatus::downloading));
        HomeViewModel home(controller, flow);
        QCOMPARE(home.subtitleKey(), QStringLiteral("n2"));
        controller.queue().tasks().append(task(DownloadStatus::downloading));
        // The task was appended straight to the list, so the notification is sent by hand.
        controller.notifyAll();
        QCOMPARE(home.subtitleKey(), QStringLiteral("n3"));
        // A rebuild with the same count keeps the key, so nothing replays.
        controller.queue().tasks().append(task(DownloadStatus::queued));
        // The queued task makes the list longer but leaves the running count at three.
        controller.notifyAll();
        QCOMPARE(home.subtitleKey(), QStringLiteral("n3"));
    }

    // The thumb's place runs from -1 at the left to 1 at the right, in equal steps: the second of
    // five cells stands at -1 + 2 * 1 / 4 = -0.5.
    void thumbAlignment_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("alignment");
        QTest::newRow("first of two") << 0 << 2 << -1.0;
        QTest::newRow("last of two") << 1 << 2 << 1.0;
        QTest::newRow("middle of three") << 1 << 3 << 0.0;
        QTest::newRow("second of five") << 1 << 5 << -0.5;
        // A single cell has no steps to divide by, and the thumb stays in the middle.
        QTest::newRow("one cell") << 0 << 1 << 0.0;
    }
    void thumbAlignment()
    {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(double, alignment);
        QCOMPARE(tabThumbAlignment(index, count), alignment);
    }

    // The content is at most 1560 wide and centred. At 1800 the spare 240 is halved to an inset of
    // 120, and the header adds its usual 20 to make 140. Up to 1560 the inset stays at zero and
    // does not go negative.
    void insets_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("inset");
        QTest::addColumn<double>("padding");
        QTest::newRow("default window") << 860.0 << 0.0 << 20.0;
        QTest::newRow("exactly the content width") << 1560.0 << 0.0 << 20.0;
        QTest::newRow("1800 wide") << 1800.0 << 120.0 << 140.0;
    }
    void insets()
    {
        QFETCH(double, width);
        QFETCH(double, inset);
        QFETCH(double, padding);
        QCOMPARE(contentInset(width), inset);
        QCOMPARE(headerSidePadding(width), padding);
    }

    // The header row: title column and tab cells share what the logo, the
    // buttons (142 px) and the gaps leave. English needs 170 px for its
    // title lines and 132 per cell, French 250 and 182.
    void headerRow_data()
    {
        QTest::addColumn<double>("rowWidth");
        QTest::addColumn<double>("titleNeed");
        QTest::addColumn<double>("tabNeed");
        QTest::addColumn<double>("title");
        QTest::addColumn<double>("tab");
        QTest::newRow("English, default window") << 820.0 << 170.0 << 132.0 << 170.0 << 132.0;
        // Cells do not shrink to fit short labels: a need of 100 still gets 132.
        QTest::newRow("short labels keep 132") << 820.0 << 170.0 << 100.0 << 170.0 << 132.0;
        // Logo, gaps and buttons take 57 + 10 + 24 + 142 = 233 of the 820, which leaves 587. Two
        // cells of 182 take 364, and the title gets the remaining 223 instead of the 250 it needs.
        QTest::newRow("French: the subtitle gives way") << 820.0 << 250.0 << 182.0 << 223.0 << 182.0;
        QTest::newRow("long title capped at 320") << 1520.0 << 400.0 << 132.0 << 320.0 << 132.0;
        // Of 600, 367 is left. Two cells of 132 would leave the title 103, below its floor of 110,
        // so it gets 110 and the cells share 257, 128.5 each.
        QTest::newRow("English, 640 wide: cells give way") << 600.0 << 170.0 << 132.0 << 110.0 << 128.5;
        QTest::newRow("French, 640 wide") << 600.0 << 250.0 << 182.0 << 110.0 << 128.5;
        // The floor of 110 does not widen a title that needs less: it gets its 90, and the cells
        // share 277.
        QTest::newRow("a short title keeps its own width") << 600.0 << 90.0 << 182.0 << 90.0 << 138.5;
        // Only 67 is left here, less than even one cell. The cells stop at 96 and the title drops
        // to zero, not below.
        QTest::newRow("far too narrow: cells at 96, no title") << 300.0 << 170.0 << 132.0 << 0.0 << 96.0;
    }
    void headerRow()
    {
        QFETCH(double, rowWidth);
        QFETCH(double, titleNeed);
        QFETCH(double, tabNeed);
        QFETCH(double, title);
        QFETCH(double, tab);
        // Two tabs and 142 px of buttons. No width for the title line is given, so the floor of
        // 110 applies.
        const HeaderRow row = headerRowLayout(rowWidth, titleNeed, tabNeed, 2, 142);
        QCOMPARE(row.titleWidth, title);
        QCOMPARE(row.tabWidth, tab);
        // The 300 px row is left out because cells that stop at 96 cannot fit it: 57 + 192 + 10 +
        // 24 + 142 is 425. The tiny margin absorbs rounding.
        if (rowWidth >= 600) // logo, title, tabs, gaps and buttons fit the row
            QVERIFY(57 + row.titleWidth + 2 * row.tabWidth + 10 + 24 + 142 <= rowWidth + 1e-9);
    }

    // Knowing the title line's own width (166 px), the row keeps it whole
    // while the cells can narrow to 96 px: the gaps go, then the cells.
    void headerRowKeepsTheTitleWhole_data()
    {
        QTest::addColumn<double>("rowWidth");
        QTest::addColumn<double>("titleNeed");
        QTest::addColumn<double>("tabNeed");
        QTest::addColumn<double>("title");
        QTest::addColumn<double>("tab");
        QTest::newRow("default window: as before") << 820.0 << 170.0 << 120.0 << 170.0 << 132.0;
        // Once the 24 px gap is given up, 600 - 57 - 10 - 142 leaves 391. The title gets 167, just
        // above its line of 166, and each cell half of the other 224.
        QTest::newRow("English, 640 wide") << 600.0 << 170.0 << 120.0 << 167.0 << 112.0;
        QTest::newRow("French, 640 wide: labels cut, title whole") << 600.0 << 250.0 << 148.0 << 167.0 << 112.0;
        // A whole title and two cells of 96 would need 359, but only 251 is there even without the
        // gap. The gap is then kept: 227 less 192 for the cells leaves the title 35.
        QTest::newRow("too narrow for cells of 96: the title is cut") << 460.0 << 170.0 << 120.0 << 35.0 << 96.0;
    }
    void headerRowKeepsTheTitleWhole()
    {
        QFETCH(double, rowWidth);
        QFETCH(double, titleNeed);
        QFETCH(double, tabNeed);
        QFETCH(double, title);
        QFETCH(double, tab);
        // The last argument is the title line's own width, which switches on the narrowing tested
        // here.
        const HeaderRow row = headerRowLayout(rowWidth, titleNeed, tabNeed, 2, 142, 166);
        QCOMPARE(row.titleWidth, title);
        QCOMPARE(row.tabWidth, tab);
        // Unlike the check in headerRow(), this sum leaves out the 24 px gap, because the row may
        // use it up for the title.
        QVERIFY(57 + row.titleWidth + 2 * row.tabWidth + 10 + 142 <= rowWidth + 1e-9);
    }

    // Downloads and torrents are counted from separate lists, and a completed task still counts.
    void tabCounts()
    {
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        controller.queue().tasks().append(task(DownloadStatus::completed));
        controller.torrents().append(std::make_shared<TorrentItem>());
        controller.torrents().append(std::make_shared<TorrentItem>());
        HomeViewModel home(controller, flow);
        QCOMPARE(home.downloadsCount(), 1);
        QCOMPARE(home.torrentsCount(), 2);
    }

    // The clear button goes by the raw text, the analysis by the trimmed one. Blanks alone
    // therefore show the button but start nothing.
    void linkBar_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("analysed");
        QTest::addColumn<bool>("showClear");
        QTest::newRow("empty") << "" << QStringList() << false;
        QTest::newRow("only spaces") << "   \t " << QStringList() << true;
        QTest::newRow("spaces around") << "  https://a.example/x  "
                                       << QStringList{QStringLiteral("https://a.example/x")} << true;
        // There is no minimum length: a single character is passed on as it is.
        QTest::newRow("one character") << "m" << QStringList{QStringLiteral("m")} << true;
    }
    void linkBar()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, analysed);
        QFETCH(bool, showClear);
        QStringList calls;
        LinkBarModel bar({[&](const QString &url) { calls << url; }, {}});
        bar.setText(typed);
        QCOMPARE(bar.showClear(), showClear);
        // The return value tells whether an analysis was started, so it must agree with the
        // recorded calls.
        QCOMPARE(bar.analyze(), !analysed.isEmpty());
        QCOMPARE(calls, analysed);
        // The field keeps the text as typed.
        QCOMPARE(bar.text(), typed);
    }

    void clearEmptiesFieldAndForgetsOutcome()
    {
        int cleared = 0;
        LinkBarModel bar({[](const QString &) {}, [&] { ++cleared; }});
        QSignalSpy changed(&bar, &LinkBarModel::textChanged);
        bar.setText(QStringLiteral("https://a.example"));
        QVERIFY(bar.showClear());
        bar.clear();
        QCOMPARE(bar.text(), QString());
        QVERIFY(!bar.showClear());
        QCOMPARE(cleared, 1);
        // One signal for setting the text and one for clearing it; clear() must not announce the
        // change twice.
        QCOMPARE(changed.count(), 2);
    }

    void requestedTabIsShownAfterTheFrame()
    {
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        HomeViewModel home(controller, flow);
        QList<std::function<void()>> frame;
        home.setAfterFrame([&](std::function<void()> fn) { frame << fn; });
        // No callbacks are given, since switching the tab needs nothing from the link bar.
        LinkBarModel bar({});
        installHandOverHooks(home, bar, controller);

        // The request only queues a callback for after the frame; the tab itself moves when that
        // callback runs.
        controller.requestTab(1);
        QCOMPARE(home.tabIndex(), 0); // never at once
        QCOMPARE(frame.size(), 1);
        // The callback is taken out of the list before it runs, so whatever is in the list later
        // was queued anew.
        frame.takeFirst()();
        QCOMPARE(home.tabIndex(), 1);
        controller.notifyAll(); // a rebuild asks nothing again
        QVERIFY(frame.isEmpty());
    }

    void pendingLinkGoesIntoTheFieldAndIsAnalysed()
    {
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        HomeViewModel home(controller, flow);
        QList<std::function<void()>> frame;
        home.setAfterFrame([&](std::function<void()> fn) { frame << fn; });
        QStringList analysed;
        LinkBarModel bar({[&](const QString &url) { analysed << url; }, {}});
        // Text already in the field shows that the link replaces it and is not appended.
        bar.setText(QStringLiteral("typed before"));
        installHandOverHooks(home, bar, controller);

        controller.handOverLink(QStringLiteral("https://a.example/v/1"));
        QVERIFY(analysed.isEmpty());
        // A single callback both fills the field and starts the analysis, so the two cannot fall
        // into different frames.
        QCOMPARE(frame.size(), 1);
        frame.takeFirst()();
        QCOMPARE(bar.text(), QStringLiteral("https://a.example/v/1"));
        QCOMPARE(analysed, QStringList{QStringLiteral("https://a.example/v/1")});
        controller.notifyAll(); // taken: later rebuilds do not analyse it again
        QVERIFY(frame.isEmpty());
    }

    void anAddedTaskScrollsTheListToTheTop()
    {
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        HomeViewModel home(controller, flow);
        QSignalSpy scroll(&home, &HomeViewModel::scrollToTopRequested);
        // The signal is emitted without any task in the queue: scrolling follows the signal and
        // not a change in the list. Each emission asks once.
        Q_EMIT controller.taskAdded();
        QCOMPARE(scroll.count(), 1);
        // The tab does not matter: the hidden page's list still scrolls.
        home.setTabIndex(1);
        Q_EMIT controller.taskAdded();
        QCOMPARE(scroll.count(), 2);
    }
};

// No window is needed here either; the view models run on a QCoreApplication.
QTEST_GUILESS_MAIN(TestHomeViewModel)
#include "tst_HomeViewModel.moc"
