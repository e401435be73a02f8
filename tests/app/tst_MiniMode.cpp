// The real window on a display: minimising with a running download and the
// floating window on turns it into the 320 by 120 always-on-top card at the
// bottom right with the mini view as its root; leaving brings the former
// bounds back.

#include "core/stores/Preferences.h"
#include "platform/Displays.h"
#include "shell/AppShellState.h"
#include "shell/MiniWindowController.h"
#include "shell/ThemeState.h"
#include "shell/WindowGeometryStore.h"
#include "tests/controller/ControllerHarness.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QScreen>
#include <QTest>

// Wires the shell's parts by hand around one window and walks them through a full round trip. The
// harness supplies the controller, clock, tray and transfers; the geometry store and the mini
// controller work on the same window. Window events reach the store first and, on a minimise, the
// shell state, which leads to the card. The steps depend on their order: bounds before show, a
// running download before the minimise, the card before the expand.
Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;
using namespace kestro::test;

class TestMiniMode : public QObject {
    Q_OBJECT

private slots:
    void minimiseEntersAndLeaveRestores()
    {
        ControllerHarness h;
        ThemeState theme;
        MainUi ui(h.c(), theme, {});
        ui.motion.setEnabled(false);
        QtDisplays displays;
        QTemporaryDir dir;
        Preferences prefs(dir.filePath(QStringLiteral("p.ini")));
        // The lambda hands out a pointer to the local prefs, so prefs has to be declared before
        // the store and outlive it.
        WindowGeometryStore geometry({&ui.window, &displays, &h.clock, [&prefs] { return &prefs; }});
        MiniWindowController mini({&ui.window, &displays, &geometry});
        ui.attachMiniWindow(mini);
        h.c().setShellHooks(&h.tray, &mini, nullptr);
        AppShellState shellState(
            {.controller = &h.c(), .window = &ui.window, .placement = &geometry, .miniWindow = &mini});
        ui.window.setEventListener([&](WindowEvent e) {
            geometry.onWindowEvent(e);
            if (e == WindowEvent::minimized)
                shellState.onMinimize();
        });

        ui.window.setStartScreen(QStringLiteral("home"));
        ui.window.prepare(QSize(900, 640), QSize(700, 500), QStringLiteral("Kestro Download"));
        ui.window.hideSystemTitleBar();
        ui.window.startUi();
        ui.window.setBounds(QRectF(200, 150, 900, 640));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));

        h.c().setFloatingWindow(true);
        h.add(QStringLiteral("running"));
        h.c().schedule();
        ControllerHarness::settle();
        // The 42 passed here is the percentage that the card has to show as "42%" further down.
        h.transfers.progress(h.c().queue().tasks().first()->id, 42, 1.0 * 1024 * 1024 + 1);
        ControllerHarness::settle();

        ui.window.showMinimized();
        QTRY_VERIFY(mini.isMini());
        QVERIFY(ui.miniWindow.miniMode());
        QTRY_COMPARE(ui.window.size(), QSize(320, 120));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Both corners are inclusive: on a free area of 1920 by 1080 at 0,0 they are 1919,1079,
        // which puts the card's top left at 1600,960.
        QTRY_COMPARE(ui.window.geometry().bottomRight(), area.bottomRight());
        QVERIFY(ui.window.flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(ui.window.isVisible());
        QVERIFY(!ui.window.isMinimized());
        // The status refresh gives the card its download.
        h.c().refreshStatus();
        QTRY_VERIFY(ui.miniWindow.hasItem());
        QCOMPARE(ui.miniWindow.percentText(), QStringLiteral("42%"));

        ui.miniWindow.expand();
        QTRY_VERIFY(!mini.isMini());
        QTRY_COMPARE(ui.window.geometry(), QRect(200, 150, 900, 640));
        QVERIFY(!ui.window.flags().testFlag(Qt::WindowStaysOnTopHint));
        // The card is smaller than this minimum both ways, so leaving must also put the 700 by 500
        // limit back.
        QCOMPARE(ui.window.minimumSize(), QSize(700, 500));
        QVERIFY(!ui.miniWindow.miniMode());
    }
};

QTEST_MAIN(TestMiniMode)
#include "tst_MiniMode.moc"
