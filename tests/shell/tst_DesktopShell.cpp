// The desktop side of the shell over fakes: the tray, the clipboard watcher,
// the quick-add hotkey, forwarded launches and the settings' effects.

#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "shell/ClipboardWatcher.h"
#include "shell/MiniWindowController.h"
#include "shell/QuickAddHotkey.h"
#include "shell/Shell.h"
#include "shell/ThemeState.h"
#include "shell/TrayController.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/shell/FakeWindow.h"

#include <QSignalSpy>
#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace kestro;
using namespace kestro::test;

namespace {

// Flattens a menu into one text per entry, "key=label" or "-" for a separator, so that a single
// list comparison covers the order, the keys and the labels.
QStringList keysOf(const QList<TrayMenuEntry> &menu)
{
    QStringList out;
    for (const auto &e : menu)
        out << (e.separator ? QStringLiteral("-") : e.key + u'=' + e.label);
    return out;
}

// A shell over fakes and a controller that has not started.
struct DesktopRig {
    // Members are built in this order and destroyed in reverse. The fakes stand first because
    // mini, tray, watcher and quickAdd are handed their addresses; a fake moved below its user
    // would be passed on before it is constructed.
    ControllerHarness h{false};
    FakeWindow window;
    FakeDisplays displays;
    FakeSystemTray systemTray;
    FakeClipboard clipboard;
    FakeHotkey hotkey;
    FakeDesktopIntegration desktop;
    FakeNotifications notifications;
    ThemeState theme;
    RecordingMagnets magnets;
    MiniWindowController mini{{&window, &displays, nullptr}};
    // The tray and the watcher share the harness's manual clock, so a test moves both with
    // h.clock.advance() instead of waiting in real time.
    TrayController tray{{&systemTray, &window, nullptr, &h.clock, QStringLiteral(":/icon.ico")}};
    ClipboardWatcher watcher{clipboard, h.clock, [this](const QString &l) { h.c().onClipboardLink(l); }};
    QuickAddHotkey quickAdd{{&hotkey, &clipboard, &window, nullptr, &mini}};
    // Made in the constructor body, once the services are filled in. As the last member it is
    // destroyed first, while the objects whose addresses went into the services still exist.
    std::unique_ptr<Shell> shell;

    DesktopRig()
    {
        h.flow().setMagnetSink(&magnets);
        Shell::Services s;
        s.window = &window;
        s.notifications = &notifications;
        s.trayAvailable = [this] { return systemTray.available; };
        // The start-up takes a while, as loading a real store does.
        s.loadCookies = []() -> QCoro::Task<void> {
            // Awaiting the timer suspends the start-up until the event loop has run for about 50
            // ms. That leaves a gap in which forwardedLaunches can send launches before
            // startUpDone. The timer lives in the coroutine frame, so it lasts as long as the
            // wait.
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(50);
            co_await wait;
        };
        s.systemLang = [] { return AppLang::en; };
        s.miniWindow = &mini;
        s.tray = &tray;
        s.hotkey = &quickAdd;
        s.clipboard = &watcher;
        s.desktop = &desktop;
        s.program = QStringLiteral("/opt/kestro/kestro");
        shell = std::make_unique<Shell>(h.c(), theme, s);
    }
    bool start(const QStringList &args = {})
    {
        // The spy is connected before start() so that a startUpDone emitted during the call is
        // counted. wait() sees only later signals, hence the count is checked first; with no
        // signal at all the result is false after 5 s.
        QSignalSpy done(shell.get(), &Shell::startUpDone);
        shell->start(args);
        return done.count() == 1 || done.wait(5000);
    }
};

} // namespace

class TestDesktopShell : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. The current language outlives a test, and
    // startUpWiresTheDesktop ends with its setting on French, so without the reset a later test
    // would depend on the order of the tests.
    void init() { setCurrentLang(AppLang::en); }

    void trayIconMenuAndActions()
    {
        ManualClock clock;
        FakeSystemTray systemTray;
        FakeWindow window;
        TrayController tray({&systemTray, &window, nullptr, &clock, QStringLiteral(":/assets/icon/app_icon.ico")});
        tray.setTooltip(QStringLiteral("early")); // before init: nothing
        QVERIFY(systemTray.tooltips.isEmpty());
        tray.init();
        tray.init(); // once
        QCOMPARE(systemTray.icon, QStringLiteral(":/assets/icon/app_icon.ico"));
        QCOMPARE(systemTray.tooltips, QStringList{QStringLiteral("Kestro Download")});
        // The order is part of the check, with quit at the end: startUpWiresTheDesktop relies on
        // that when it reads menu.last().
        QCOMPARE(keysOf(systemTray.menu),
                 (QStringList{"show=" + uiText("trayShow"), "-", "pause_all=" + uiText("trayPauseAll"),
                              "resume_all=" + uiText("trayResumeAll"), "open_folder=" + uiText("trayOpenFolder"), "-",
                              "quit=" + uiText("trayQuit")}));

        QStringList called;
        // The actions are given by position: pause, resume, folder, quit. They arrive after init()
        // has already shown the menu, so the tray has to look them up when a key comes in.
        tray.setActions({[&] { called << "pause"; }, [&] { called << "resume"; }, [&] { called << "folder"; },
                         [&] { called << "quit"; }});
        // "nope" belongs to no entry and must be ignored: five keys go in, four calls come out.
        for (const char *key : {"pause_all", "resume_all", "open_folder", "quit", "nope"})
            systemTray.onMenuKey(QString::fromLatin1(key));
        QCOMPARE(called, (QStringList{"pause", "resume", "folder", "quit"}));
        // Starting from a minimised window shows that activation clears that state as well as
        // running restore, show and focus in this order.
        window.minimized = true;
        systemTray.onActivated();
        QCOMPARE(window.log, (QStringList{"restore", "show", "focus"}));
        QVERIFY(!window.minimized);

        tray.dispose();
        QVERIFY(!systemTray.shown);
        QVERIFY(!tray.initialised());
    }

    // Traced on the clock: 10% is shown at 0 ms, 20% is dropped at 1000, 30% is shown at 1600 and
    // its repeat adds nothing. The reset at 1600 ignores the interval but starts a new one, so 5%
    // is dropped at 1700 and 6% passes at 3100, exactly 1500 ms later.
    void tooltipChangesAtMostEvery1500ms()
    {
        ManualClock clock;
        FakeSystemTray systemTray;
        FakeWindow window;
        TrayController tray({&systemTray, &window, nullptr, &clock, {}});
        tray.init();
        // Drops the text that init() set. That text does not open an interval, since the 10% text
        // goes through at the same clock time.
        systemTray.tooltips.clear();
        tray.setTooltip(QStringLiteral("Downloading 1 · 10%"));
        clock.advance(std::chrono::milliseconds(1000));
        tray.setTooltip(QStringLiteral("Downloading 1 · 20%")); // dropped, not deferred
        clock.advance(std::chrono::milliseconds(600));
        tray.setTooltip(QStringLiteral("Downloading 1 · 30%"));
        tray.setTooltip(QStringLiteral("Downloading 1 · 30%"));
        tray.resetTooltip(); // at once
        clock.advance(std::chrono::milliseconds(100));
        tray.setTooltip(QStringLiteral("Downloading 1 · 5%")); // still within 1.5 s of the last change
        clock.advance(std::chrono::milliseconds(1400));
        tray.setTooltip(QStringLiteral("Downloading 1 · 6%"));
        QCOMPARE(systemTray.tooltips,
                 (QStringList{"Downloading 1 · 10%", "Downloading 1 · 30%", "Kestro Download", "Downloading 1 · 6%"}));
    }

    // The watcher polls on the manual clock, so a copied text is judged at the next 2 s step. A
    // text that was on the clipboard before start() still counts as new at the first poll.
    void watcherOffersTheFirstAddressOfNewTexts()
    {
        LogCapture capture;
        ManualClock clock;
        FakeClipboard clipboard;
        QStringList offered;
        ClipboardWatcher watcher(clipboard, clock, [&](const QString &l) { offered << l; });
        clipboard.copy(QStringLiteral("https://a.example/before"));
        watcher.start();
        clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(offered.isEmpty());
        clock.advance(std::chrono::milliseconds(1)); // the first poll, 2 s after the start
        QCOMPARE(offered, QStringList{QStringLiteral("https://a.example/before")});

        // Four seconds cover two polls. The read count must not move, so a poll has to notice that
        // nothing changed without fetching the text.
        const int reads = clipboard.reads;
        clock.advance(std::chrono::seconds(4)); // nothing changed: nothing read
        QCOMPARE(clipboard.reads, reads);

        clipboard.copy(QStringLiteral("  https://a.example/before  ")); // the same text again
        clipboard.copy(QStringLiteral("look at https://a.example/x, then https://b.example/y"));
        clock.advance(std::chrono::seconds(2));
        // With the second argument true the text yields no offer, although it contains an address.
        clipboard.copy(QStringLiteral("hunter2 https://vault.example/secret"), true);
        clock.advance(std::chrono::seconds(2));
        // The address and its blank are 22 characters, and with 65,536 more the text has 65,558.
        // That is too long for an offer even though an address opens it.
        clipboard.copy(QStringLiteral("https://a.example/big ") + QString(64 * 1024, u'x'));
        clock.advance(std::chrono::seconds(2));
        clipboard.copy(QStringLiteral("HTTPS://A.EXAMPLE/caps and words"));
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(offered, (QStringList{"https://a.example/before", "https://a.example/x,"}));

        // Off and on again: the link still on the clipboard is offered again.
        clipboard.copy(QStringLiteral("https://a.example/again"));
        clock.advance(std::chrono::seconds(2));
        // stop() must end the polling and start() must forget the last text: 10 s pass without an
        // offer, then the first poll after the restart offers the same link. mid(2) skips the two
        // older offers and leaves one from before the stop and one from after it.
        watcher.stop();
        clock.advance(std::chrono::seconds(10));
        watcher.start();
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(offered.mid(2), (QStringList{"https://a.example/again", "https://a.example/again"}));
        QVERIFY(capture.lines.isEmpty()); // clipboard contents are never logged
    }

    void hotkeyRegistration()
    {
        LogCapture capture;
        FakeHotkey key;
        FakeWindow window;
        FakeClipboard clipboard;
        QuickAddHotkey hotkey({&key, &clipboard, &window, nullptr, nullptr});
        // startup() first lets go of earlier grabs, counted once in releasedAll, and then
        // registers the key because the first argument is true.
        hotkey.startup(true, [](const QString &) {});
        QCOMPARE(key.releasedAll, 1);
        QVERIFY(hotkey.registered());
        // A refused release is logged, yet the key counts as unregistered afterwards. The next
        // setEnabled(true) therefore makes a real attempt, which fails for its own reason and adds
        // the second log line.
        key.failRelease = true;
        hotkey.setEnabled(false);
        QVERIFY(!hotkey.registered());
        key.heldElsewhere = true;
        hotkey.setEnabled(true);
        QVERIFY(!hotkey.registered());
        QCOMPARE(capture.startingWith(QStringLiteral("Quick-add shortcut")),
                 (QStringList{"Quick-add shortcut could not be released: refused",
                              "Quick-add shortcut could not be registered: Ctrl+Alt+V is held by another program"}));
    }

    void hotkeyPressSurfacesThenHandsOverTheText()
    {
        LogCapture capture;
        FakeHotkey key;
        FakeWindow window;
        FakeDisplays displays;
        FakeClipboard clipboard;
        MiniWindowController mini({&window, &displays, nullptr});
        QuickAddHotkey hotkey({&key, &clipboard, &window, nullptr, &mini});
        QStringList texts;
        hotkey.startup(true, [&](const QString &t) { texts << t; });

        // Empty clipboard: surfaced, nothing handed over.
        QCoro::waitFor(hotkey.onPressed());
        QCOMPARE(window.log, (QStringList{"restore", "show", "focus"}));
        QVERIFY(texts.isEmpty());

        // In mini mode: mini mode is left first.
        QCoro::waitFor(mini.requestEnter());
        clipboard.copy(QStringLiteral("  https://a.example/q  "));
        // Removes what entering mini mode logged. The first entry now comes from the key press,
        // and "untop" there shows that mini mode is left before anything else happens to the
        // window.
        window.log.clear();
        // This way in gives back no task to wait for, so the next check polls. The blanks around
        // the copied address must be gone by then.
        key.pressed(); // the key's own path
        QTRY_COMPARE(texts, QStringList{QStringLiteral("https://a.example/q")});
        QVERIFY(!mini.isMini());
        QCOMPARE(window.log.first(), QStringLiteral("untop"));

        // A window that cannot be surfaced still gets the text.
        window.refuse = {QStringLiteral("show")};
        // The clipboard has not changed since the last press, yet the text is handed over again:
        // unlike the watcher, the hotkey does not skip a text it has already seen.
        QCoro::waitFor(hotkey.onPressed());
        QCOMPARE(texts.size(), 2);
        QCOMPARE(capture.startingWith(QStringLiteral("Quick-add could not")),
                 QStringList{"Quick-add could not surface the window: refused by the compositor"});
    }

    void forwardedLaunches()
    {
        DesktopRig rig;
        QSignalSpy done(rig.shell.get(), &Shell::startUpDone);
        // The shell is started directly because rig.start() returns after startUpDone, and the
        // launches below have to arrive before it.
        rig.shell->start({});
        // Before the start-up has ended: queued, handled after it in order.
        rig.shell->onSecondInstance({QStringLiteral("magnet:?xt=1")});
        // Neither this launch nor the kestro:open one focuses the window or reaches the magnet
        // sink, so two of the four queued launches leave a trace.
        rig.shell->onSecondInstance({QStringLiteral("--hidden")});
        rig.shell->onSecondInstance({QStringLiteral("kestro:open?u=https://a.example/k")});
        rig.shell->onSecondInstance({QStringLiteral("magnet:?xt=2")});
        QVERIFY(rig.magnets.links.isEmpty());
        QVERIFY(!rig.h.c().started());
        QVERIFY(done.wait(5000));
        QCOMPARE(rig.magnets.links, (QStringList{"magnet:?xt=1", "magnet:?xt=2"}));
        // Only the two handled launches brought the window forward.
        QCOMPARE(rig.window.log.filter(QStringLiteral("focus")).size(), 2);

        // A window that cannot be shown still gets its link.
        LogCapture capture;
        rig.window.refuse = {QStringLiteral("show")};
        rig.shell->onSecondInstance({QStringLiteral("https://a.example/after")});
        // A web address waits in the controller until it is taken, whereas a magnet goes straight
        // to the sink.
        QCOMPARE(rig.h.c().takePendingLink(), QStringLiteral("https://a.example/after"));
        QCOMPARE(capture.startingWith(QStringLiteral("Shell.onSecondInstance")).size(), 1);
        // An empty list only brings the window forward.
        rig.window.refuse.clear();
        rig.window.log.clear();
        rig.shell->onSecondInstance({});
        QCOMPARE(rig.window.log, (QStringList{"restore", "show", "focus"}));
    }

    void startUpWiresTheDesktop()
    {
        LogCapture capture;
        DesktopRig rig;
        rig.desktop.fail = true; // registerProtocols and the first enabling fail
        QVERIFY(rig.start({QStringLiteral("https://a.example/first")}));
        QCOMPARE(capture.startingWith(QStringLiteral("ProtocolRegistrar: ")),
                 QStringList{QStringLiteral("ProtocolRegistrar: read-only home")});
        // The command is Services::program followed by "--hidden". The fake records it even while
        // it refuses the call.
        QCOMPARE(rig.desktop.launch, (QStringList{"/opt/kestro/kestro", "--hidden"}));
        // First start: start with the session is switched on once.
        QCOMPARE(capture.startingWith(QStringLiteral("launchAtStartup: ")),
                 QStringList{QStringLiteral("launchAtStartup: read-only home")});
        // The flag is cleared although the enabling failed, so a refusal does not leave the
        // automatic attempt pending.
        QVERIFY(!rig.h.c().settings().autostartPending);
        rig.desktop.fail = false;
        rig.h.c().setStartWithWindows(false);
        QVERIFY(!rig.desktop.launching);
        rig.h.c().setStartWithWindows(true);
        QVERIFY(rig.desktop.launching);

        QCOMPARE(rig.h.c().takePendingLink(), QStringLiteral("https://a.example/first"));
        QVERIFY(rig.tray.initialised());
        QVERIFY(rig.hotkey.grabbed);

        // The tray's labels follow the language.
        rig.h.c().setSetting(&AppSettings::language, AppLang::fr);
        QCOMPARE(rig.systemTray.menu.last().label, QStringLiteral("Quitter"));
        QCOMPARE(rig.systemTray.menuDirection, Qt::LeftToRight);
        // Arabic: the entries stand at the right.
        rig.h.c().setSetting(&AppSettings::language, AppLang::ar);
        QCOMPARE(rig.systemTray.menu.last().label, uiText("trayQuit"));
        QCOMPARE(rig.systemTray.menuDirection, Qt::RightToLeft);
        // Going back from Arabic checks that the direction is set anew on a language change and
        // does not stay right to left.
        rig.h.c().setSetting(&AppSettings::language, AppLang::fr);
        QCOMPARE(rig.systemTray.menuDirection, Qt::LeftToRight);

        // The clipboard monitor's toggle starts and stops the watcher; off
        // forgets the offered link.
        rig.h.c().setClipboardMonitor(true);
        QVERIFY(rig.watcher.running());
        rig.clipboard.copy(QStringLiteral("https://a.example/copied"));
        // Two seconds bring the first poll. The link then travels from the watcher through the
        // rig's lambda and onClipboardLink() to clipboardLink().
        rig.h.clock.advance(std::chrono::seconds(2));
        QCOMPARE(rig.h.c().clipboardLink(), QStringLiteral("https://a.example/copied"));
        rig.h.c().setClipboardMonitor(false);
        QVERIFY(!rig.watcher.running());
        QVERIFY(!rig.h.c().clipboardLink());

        // A key another program holds turns the setting back off.
        rig.h.c().setQuickAddHotkey(false);
        QVERIFY(!rig.hotkey.grabbed);
        rig.hotkey.heldElsewhere = true;
        rig.h.c().setQuickAddHotkey(true);
        QTRY_VERIFY(!rig.h.c().settings().quickAddHotkey);
    }

    // Mini mode needs both the setting and a running download. The test minimises with neither,
    // then with the setting alone, then with both.
    void minimiseWithARunningDownloadEntersMiniMode()
    {
        DesktopRig rig;
        QVERIFY(rig.start());
        rig.window.emitEvent(WindowEvent::minimized);
        QVERIFY(!rig.mini.isMini()); // floatingWindow is off
        rig.h.c().setFloatingWindow(true);
        rig.window.emitEvent(WindowEvent::minimized);
        QVERIFY(!rig.mini.isMini()); // nothing runs
        rig.h.add(QStringLiteral("running"));
        rig.h.c().schedule();
        ControllerHarness::settle();
        // Guards the precondition: if the task were not running, the failure below would wrongly
        // point at mini mode.
        QVERIFY(rig.h.c().queue().tasks().first()->isRunning());
        rig.window.emitEvent(WindowEvent::minimized);
        QTRY_VERIFY(rig.mini.isMini());
        // Turning the setting off leaves mini mode.
        rig.h.c().setFloatingWindow(false);
        QTRY_VERIFY(!rig.mini.isMini());
    }
};

// The guiless main creates a QCoreApplication, which gives timers and coroutines an event loop
// without needing a display. The .moc include is required because the Q_OBJECT class is declared
// in this .cpp.
QTEST_GUILESS_MAIN(TestDesktopShell)
#include "tst_DesktopShell.moc"
