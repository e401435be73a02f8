// Window placement: the fitting rules, the default size, the geometry
// store's restore and its delayed save, and the mini window's step chains.

#include "controller/Clock.h"
#include "core/stores/Preferences.h"
#include "platform/PlatformFakes.h"
#include "shell/MiniWindowController.h"
#include "shell/WindowGeometry.h"
#include "shell/WindowGeometryStore.h"
#include "shell/WindowSurfacer.h"
#include "tests/core/stores/TempHome.h"
#include "tests/shell/FakeWindow.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::test;

// Lets a list of rectangles be a column of a test table. It has to stand at global scope and
// before the first use.
Q_DECLARE_METATYPE(QList<QRectF>)

namespace {

// Gives both rectangles of each DisplayArea the same value, so the expected numbers do not depend
// on which of the two a rule reads.
QList<DisplayArea> areas(const QList<QRectF> &rects)
{
    QList<DisplayArea> out;
    for (const QRectF &r : rects)
        out << DisplayArea{r, r};
    return out;
}

// A store over a fake window and displays, with its preferences in a
// temporary file that a test may write first.
struct PlacementRig {
    // The store holds pointers to the window, displays and clock and fetches the preferences
    // through this rig. It is declared last so that it is destroyed first, and the rig must stay
    // where it was built.
    QTemporaryDir dir;
    ManualClock clock;
    FakeWindow window;
    FakeDisplays displays;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<WindowGeometryStore> store;

    explicit PlacementRig(const QByteArray &ini = {})
    {
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        // Without content no file is written, which is the case of a first start. The file goes
        // out of scope, and so is closed, before Preferences reads it.
        if (!ini.isEmpty()) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write("[General]\n" + ini);
        }
        prefs = std::make_unique<Preferences>(path);
        store = std::make_unique<WindowGeometryStore>(
            WindowGeometryStore::Services{&window, &displays, &clock, [this] { return prefs.get(); }});
        // Passes window events on to the store, so a test triggers a save by emitting an event as
        // a real window would.
        window.setEventListener([this](WindowEvent e) { store->onWindowEvent(e); });
    }
    void restore()
    {
        // Waits for the restore to finish and then empties the log, so a test sees just the steps
        // it causes itself.
        auto task = store->restoreAtStartup();
        QCoro::waitFor(task);
        window.log.clear();
    }
};

// Runs a task that does not throw to its end.
void run(QCoro::Task<void> task)
{
    QCoro::waitFor(task);
}

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void fitBoundsToDisplay_data()
    {
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<QList<QRectF>>("displays");
        QTest::addColumn<QRectF>("fitted"); // null: none
        const QList<QRectF> one{QRectF(0, 0, 1920, 1040)};
        // clang-format off
        QTest::newRow("fits") << QRectF(100, 100, 860, 600) << one << QRectF(100, 100, 860, 600);
        // 1500 + 860 is past 1920, so the window moves left to 1920 - 860 = 1060 and keeps its
        // size.
        QTest::newRow("sticks out right") << QRectF(1500, 100, 860, 600) << one << QRectF(1060, 100, 860, 600);
        QTest::newRow("too large") << QRectF(-10, 0, 3000, 2000) << one << QRectF(0, 0, 1920, 1040);
        // The size is raised to the minimum of 700 by 500 and the position stays.
        QTest::newRow("below the minimum") << QRectF(10, 10, 300, 200) << one << QRectF(10, 10, 700, 500);
        // On a display smaller than the minimum, the display wins: the window gets 640 by 480, not
        // 700 by 500.
        QTest::newRow("small display") << QRectF(0, 0, 300, 200) << QList<QRectF>{QRectF(0, 0, 640, 480)} << QRectF(0, 0, 640, 480);
        QTest::newRow("off every display") << QRectF(5000, 5000, 860, 600) << one << QRectF();
        // 1920 - 1770 leaves 150 px in view, too little to count as on this display. The row with
        // two displays has 220 px, which is enough.
        QTest::newRow("150 px showing") << QRectF(1770, 100, 860, 600) << one << QRectF();
        // The same rule for the height: 1040 - 1001 leaves 39 px.
        QTest::newRow("39 px showing") << QRectF(100, 1001, 860, 600) << one << QRectF();
        // 220 px lie on the first display and 640 on the second. The first one with enough in view
        // is taken, not the one showing most, so the order of the list matters.
        QTest::newRow("first display wins")
            << QRectF(1700, 100, 860, 600) << QList<QRectF>{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1920, 1080)}
            << QRectF(1060, 100, 860, 600);
        // A display without an area cannot hold a window and must not end the search.
        QTest::newRow("empty display skipped")
            << QRectF(100, 100, 860, 600) << QList<QRectF>{QRectF(0, 0, 0, 0), QRectF(50, 0, 1920, 1080)}
            << QRectF(100, 100, 860, 600);
        // clang-format on
    }
    void fitBoundsToDisplay()
    {
        QFETCH(QRectF, bounds);
        QFETCH(QList<QRectF>, displays);
        QFETCH(QRectF, fitted);
        // The namespace is needed: inside the class the plain name means this test slot.
        const auto result = kestro::fitBoundsToDisplay(bounds, areas(displays));
        // A null rectangle in the table stands for "no fit", where the caller has to use the
        // default placement.
        QCOMPARE(result.has_value(), !fitted.isNull());
        if (result)
            QCOMPARE(*result, fitted);
    }

    void defaultWindowSize_data()
    {
        QTest::addColumn<QRectF>("visible"); // null: no primary display
        QTest::addColumn<QSizeF>("size");
        // Seven tenths of the display: 1024 * 0.7 = 716.8. The height would be 420 and is raised
        // to the minimum of 500.
        QTest::newRow("1024 by 600") << QRectF(0, 0, 1024, 600) << QSizeF(716.8, 500);
        // Seven tenths of 640 is 448, below the minimum of 700, which in turn does not fit the
        // display. The result is the display's own size.
        QTest::newRow("640 by 480") << QRectF(0, 0, 640, 480) << QSizeF(640, 480);
        // 1344 by 728 would be seven tenths, but the default never exceeds 860 by 600. The same
        // size is used when no display is known.
        QTest::newRow("full HD") << QRectF(0, 0, 1920, 1040) << QSizeF(860, 600);
        QTest::newRow("no display") << QRectF() << QSizeF(860, 600);
    }
    void defaultWindowSize()
    {
        QFETCH(QRectF, visible);
        QFETCH(QSizeF, size);
        const auto primary = visible.isNull() ? std::nullopt : std::optional(DisplayArea{visible, visible});
        const QSizeF got = kestro::defaultWindowSize(primary);
        // 716.8 has no exact binary form, so the sizes are compared with a tolerance.
        QVERIFY2(qFuzzyCompare(got.width(), size.width()) && qFuzzyCompare(got.height(), size.height()),
                 qPrintable(QStringLiteral("%1x%2").arg(got.width()).arg(got.height())));
    }

    void savedBoundsAreFiniteNumbers_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("present");
        QTest::newRow("reals") << QByteArray("winX=10.5\nwinY=20\nwinW=900\nwinH=650\n") << true;
        QTest::newRow("integers") << QByteArray("winX=10\nwinY=20\nwinW=900\nwinH=650\n") << true;
        // An infinity or a NaN would spoil every later comparison with a display, so such a value
        // is treated as absent.
        QTest::newRow("infinity") << QByteArray("winX=inf\nwinY=20\nwinW=900\nwinH=650\n") << false;
        QTest::newRow("not a number") << QByteArray("winX=10\nwinY=nan\nwinW=900\nwinH=650\n") << false;
        QTest::newRow("boolean") << QByteArray("winX=10\nwinY=20\nwinW=true\nwinH=650\n") << false;
        QTest::newRow("text") << QByteArray("winX=left\nwinY=20\nwinW=900\nwinH=650\n") << false;
        // The four values count only together: one missing or unusable value discards the other
        // three.
        QTest::newRow("missing") << QByteArray("winX=10\nwinY=20\nwinW=900\n") << false;
        QTest::newRow("zero width") << QByteArray("winX=10\nwinY=20\nwinW=0\nwinH=650\n") << false;
    }
    void savedBoundsAreFiniteNumbers()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, present);
        PlacementRig rig(ini);
        rig.restore();
        QCOMPARE(rig.store->readSavedBounds().has_value(), present);
        // Absent bounds give the default placement, centred on the primary display.
        const double x = ini.contains("10.5") ? 10.5 : 10;
        // Centred on 1920 by 1040: (1920 - 860) / 2 = 530 and (1040 - 600) / 2 = 220.
        QCOMPARE(rig.window.rect, present ? QRectF(x, 20, 900, 650) : QRectF(530, 220, 860, 600));
    }

    void restoreOffEveryDisplayUsesTheDefault()
    {
        // Saved on a second display that is gone.
        PlacementRig gone("winX=4000\nwinY=100\nwinW=900\nwinH=650\n");
        gone.displays.pointerOn = 0;
        gone.restore();
        // The saved size is dropped together with the position: the window gets 860 by 600, not
        // 900 by 650.
        QCOMPARE(gone.window.rect, QRectF(530, 220, 860, 600));
        // The store follows the window's events after a fallback too, so the new place can be
        // saved.
        QVERIFY(gone.store->listening());
    }

    void waylandRestoresOnlyTheSize()
    {
        PlacementRig rig("winX=300\nwinY=200\nwinW=1000\nwinH=700\nwinMaximized=true\n");
        rig.displays.places = false;
        // Calls the store directly, because the rig's restore() would empty the log that is
        // checked here.
        auto task = rig.store->restoreAtStartup();
        QCoro::waitFor(task);
        // With no placing by the application, the position is not even tried. The maximised state
        // is not applied yet either; it waits for reapplyMaximized().
        QCOMPARE(rig.window.log, QStringList{QStringLiteral("size 1000x700")});
        rig.window.log.clear();
        rig.store->reapplyMaximized();
        rig.store->reapplyMaximized(); // once per process
        QCOMPARE(rig.window.log, QStringList{QStringLiteral("maximize")});
    }

    void movesSaveOnce300msAfterTheLast()
    {
        PlacementRig rig;
        rig.restore();
        for (int i = 0; i < 10; ++i) {
            rig.window.rect.moveTo(100 + i, 50);
            rig.window.emitEvent(WindowEvent::moved);
            rig.clock.advance(std::chrono::milliseconds(33)); // ten moves within 299 ms
        }
        // 330 ms have passed since the first move but only 33 since the last. Each move starts the
        // wait again.
        QVERIFY(!rig.prefs->real(QStringLiteral("winX")));
        // 33 + 266 = 299 ms after the last move, one short of the delay.
        rig.clock.advance(std::chrono::milliseconds(266));
        QVERIFY(!rig.prefs->real(QStringLiteral("winX")));
        rig.clock.advance(std::chrono::milliseconds(1));
        // The last of the ten moves went to 100 + 9, and the position is read when the save
        // happens.
        QCOMPARE(rig.prefs->real(QStringLiteral("winX")), 109.0);
        QCOMPARE(rig.prefs->real(QStringLiteral("winW")), 860.0);

        // Maximised: the state is kept, the bounds from before stay.
        rig.window.maximized = true;
        rig.window.emitEvent(WindowEvent::maximized);
        // The full-screen rectangle must not replace the normal one, or the window would have
        // nothing to return to when it is restored.
        rig.window.rect = QRectF(0, 0, 1920, 1040);
        rig.window.emitEvent(WindowEvent::resized);
        rig.clock.advance(std::chrono::seconds(1));
        rig.store->flush();
        QCOMPARE(rig.prefs->boolean(QStringLiteral("winMaximized")), true);
        QCOMPARE(rig.prefs->real(QStringLiteral("winX")), 109.0);
        QCOMPARE(rig.prefs->real(QStringLiteral("winW")), 860.0);

        // Suspended (mini mode): nothing is saved; after resume, again.
        rig.window.maximized = false;
        // Leaving the maximised state asks for a save while the rectangle is still the full
        // screen. The suspend that follows cancels it, as the unchanged width below shows.
        rig.window.emitEvent(WindowEvent::unmaximized);
        rig.store->suspend();
        rig.window.rect = QRectF(1600, 920, 320, 120);
        rig.window.emitEvent(WindowEvent::moved);
        rig.clock.advance(std::chrono::seconds(1));
        // An explicit flush respects the suspension as well.
        rig.store->flush();
        QCOMPARE(rig.prefs->real(QStringLiteral("winW")), 860.0);
        rig.store->resume();
        rig.window.rect = QRectF(200, 150, 900, 640);
        rig.window.emitEvent(WindowEvent::moved);
        rig.clock.advance(std::chrono::milliseconds(300));
        QCOMPARE(rig.prefs->real(QStringLiteral("winX")), 200.0);
        QCOMPARE(rig.prefs->boolean(QStringLiteral("winMaximized")), false);
    }

    void ensureOnScreen()
    {
        PlacementRig rig;
        rig.restore();
        rig.window.rect = QRectF(-2000, 100, 860, 600);
        rig.store->ensureOnScreen();
        // Nothing of the window is in view, so its old size is not kept either.
        QCOMPARE(rig.window.rect, QRectF(530, 220, 860, 600)); // default placement
        rig.window.rect = QRectF(1500, 100, 860, 600);
        rig.store->ensureOnScreen();
        // Enough is still in view here, so the window is only shifted and its size stays.
        QCOMPARE(rig.window.rect, QRectF(1060, 100, 860, 600));
        rig.window.log.clear();
        rig.store->ensureOnScreen(); // already there
        // The log holds the question and no answer to it: a window that fits is not moved, which
        // avoids needless events and saves.
        QCOMPARE(rig.window.log, QStringList{QStringLiteral("bounds?")});
        rig.displays.fail = true; // failures are ignored
        rig.window.rect = QRectF(-2000, 100, 860, 600);
        rig.store->ensureOnScreen();
        // When the displays cannot be read, the window stays where it is rather than being moved
        // on a guess.
        QCOMPARE(rig.window.rect, QRectF(-2000, 100, 860, 600));
    }

    void miniWindowStepsInOrder()
    {
        PlacementRig rig;
        rig.restore();
        rig.window.rect = QRectF(200, 100, 900, 650);
        MiniWindowController mini({&rig.window, &rig.displays, rig.store.get()});
        run(mini.requestEnter());
        // The bounds are read first, before a step changes them. The minimum size is lowered
        // before the size, since 320 by 120 is below the normal minimum. The place is the bottom
        // right corner: 1920 - 320 = 1600 and 1040 - 120 = 920.
        QCOMPARE(rig.window.log,
                 (QStringList{"bounds?", "strip", "minsize 320x120", "size 320x120", "ontop", "bounds 1600,920 320x120",
                              "show"}));
        QVERIFY(mini.isMini());
        QVERIFY(rig.store->suspended());
        QCOMPARE(mini.savedBounds(), QRectF(200, 100, 900, 650));
        // The small window is never saved as the main window's bounds.
        rig.clock.advance(std::chrono::seconds(1));
        QVERIFY(!rig.prefs->real(QStringLiteral("winW")));

        rig.window.log.clear();
        run(mini.requestEnter()); // a second minimise does nothing
        QVERIFY(rig.window.log.isEmpty());

        mini.setItem({QStringLiteral("task_1"), QStringLiteral("a"), 41.6, QStringLiteral("1 MB/s"), false});
        QCOMPARE(mini.item()->taskId, QStringLiteral("task_1"));
        run(mini.requestLeaveAsync());
        // The way back in the same spirit: the normal minimum returns before the saved bounds are
        // set. The "bounds?" after "show" is the on-screen check, which finds nothing to correct
        // here.
        QCOMPARE(
            rig.window.log,
            (QStringList{"untop", "strip", "minsize 700x500", "bounds 200,100 900x650", "show", "bounds?", "focus"}));
        QVERIFY(!mini.isMini());
        // Leaving also drops the item, so the next mini window does not start with an old task.
        QVERIFY(!mini.item());
        QVERIFY(!rig.store->suspended());
        mini.setItem({QStringLiteral("task_1"), QStringLiteral("a"), 50, {}, false});
        QVERIFY(!mini.item()); // only while in mini mode
    }

    void failingStepsAreLoggedAndTheChainGoesOn()
    {
        LogCapture capture;
        PlacementRig rig;
        rig.restore();
        // One refused step loses information, the other only an effect. Neither may stop the
        // chain, or the window would be left half changed.
        rig.window.refuse = {QStringLiteral("bounds?"), QStringLiteral("ontop")};
        MiniWindowController mini({&rig.window, &rig.displays, rig.store.get()});
        run(mini.requestEnter());
        // The mode is entered although two steps failed, so leaving it works as usual.
        QVERIFY(mini.isMini());
        QCOMPARE(capture.startingWith(QStringLiteral("mini window: ")),
                 (QStringList{QStringLiteral("mini window: bounds failed \u2014 refused by the compositor"),
                              QStringLiteral("mini window: ontop failed \u2014 refused by the compositor")}));
        // No saved bounds: leaving uses the default placement.
        rig.window.refuse.clear();
        rig.window.log.clear();
        run(mini.requestLeaveAsync());
        // The refused question left nothing to return to, hence the default placement instead of
        // saved bounds.
        QVERIFY(rig.window.log.contains(QStringLiteral("bounds 530,220 860x600")));
        QVERIFY(!mini.transitioning());
    }

    void leaveRequestedDuringEnterWaitsForIt()
    {
        PlacementRig rig;
        rig.restore();
        MiniWindowController mini({&rig.window, &rig.displays, rig.store.get()});
        // Both tasks are started before either is waited for, as when a user restores the window
        // right after minimising it.
        auto entering = mini.requestEnter();
        auto leaving = mini.requestLeaveAsync();
        QCoro::waitFor(leaving);
        QCoro::waitFor(entering);
        QVERIFY(!mini.isMini());
        // The enter chain ran its topmost step exactly once, and the log ends with the last step
        // of leaving. The steps of the two chains are therefore not dropped or repeated.
        QCOMPARE(rig.window.log.filter(QStringLiteral("ontop")).size(), 1);
        QCOMPARE(rig.window.log.last(), QStringLiteral("focus"));
    }

    void surfacingLeavesMiniModeThenRaises()
    {
        LogCapture capture;
        PlacementRig rig;
        rig.restore();
        MiniWindowController mini({&rig.window, &rig.displays, rig.store.get()});
        run(mini.requestEnter());
        rig.window.log.clear();
        // Set after entering, because the enter chain uses the same step and would log a refusal
        // of its own.
        rig.window.refuse = {QStringLiteral("ontop")};
        WindowSurfacer surfacer(rig.window, rig.store.get(), &mini);
        run(surfacer.surfaceWindow(QStringLiteral("decision")));
        QVERIFY(!mini.isMini());
        // The first "focus" ends the leave chain. What follows it belongs to the surfacing alone.
        const QStringList tail = rig.window.log.mid(rig.window.log.indexOf(QStringLiteral("focus")) + 1);
        // The window is put on top for a moment and then released, so it comes forward without
        // staying above the others. The release is sent even though the topmost step was refused.
        QCOMPARE(tail, (QStringList{"restore", "show", "bounds?", "ontop", "focus", "untop"}));
        // The log line names the reason passed to surfaceWindow(), which tells who asked for the
        // window.
        QCOMPARE(capture.startingWith(QStringLiteral("surface (")),
                 QStringList{QStringLiteral("surface (decision): topmost failed \u2014 refused by the compositor")});
    }
};

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_WindowPlacement.moc"
