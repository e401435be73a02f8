// Start-up order, the close button and quitting, over recording fakes.

#include "core/texts/Localisation.h"
#include "platform/PlatformError.h"
#include "shell/Shell.h"
#include "shell/ShellWindow.h"
#include "shell/ThemeState.h"
#include "tests/controller/ControllerHarness.h"

#include <QSignalSpy>

using namespace kestro;
using namespace kestro::test;

namespace {

// Records what start-up and shutdown ask of the window, with what the
// controller had done by then.
class RecordingWindow : public ShellWindow, public WindowPlacement {
public:
    // Both references are only borrowed, so the log and the harness must outlive the window.
    // ShellRig ensures this by declaring them first.
    RecordingWindow(QStringList &log, ControllerHarness &h) : m_log(log), m_h(h) { }

    void prepare(QSize size, QSize minimum, const QString &title) override
    {
        m_log << QStringLiteral("prepare %1x%2 min %3x%4 %5")
                     .arg(size.width())
                     .arg(size.height())
                     .arg(minimum.width())
                     .arg(minimum.height())
                     .arg(title);
    }
    // Without co_return the body would not be a coroutine and would have no task to return. With
    // nothing awaited, it finishes without suspending, so the entry is in the log before the
    // caller goes on.
    QCoro::Task<void> restoreAtStartup() override
    {
        m_log << QStringLiteral("place");
        co_return;
    }
    void reapplyMaximized() override { }
    void ensureOnScreen() override { }
    void onWindowEvent(WindowEvent) override { }
    void hideSystemTitleBar() override { m_log << QStringLiteral("hideTitleBar"); }
    void showAndFocus() override { m_log << QStringLiteral("show"); }
    void showMinimized() override { m_log << QStringLiteral("minimize"); }
    void hide() override { m_log << QStringLiteral("hide"); }
    // Keeps the handler so that a test can call it in place of a click on the close button.
    void interceptClose(std::function<void()> onClose) override
    {
        m_log << QStringLiteral("interceptClose");
        closeHandler = std::move(onClose);
    }
    void startUi() override
    {
        // Reads the settings flag and the language at the moment of the call, so the entry proves
        // what had been loaded by then. The flag prints as 0 or 1, as in "startUi settingsLoaded=0
        // lang=fr".
        m_log << QStringLiteral("startUi settingsLoaded=%1 lang=%2")
                     .arg(m_h.c().settings().isLoaded())
                     .arg(appLangName(currentLang()));
        mounted = true;
    }
    bool isUiMounted() const override { return mounted; }
    void flush() override { m_log << QStringLiteral("flushGeometry"); }
    void destroy() override
    {
        m_log << QStringLiteral("destroy");
        // Takes a copy of the history file as it stands when the window goes. Reading the file
        // after the quit could not tell a write made before destroy from one made later.
        historyAtDestroy = m_h.historyFile();
    }

    // Window steps the start-up does not use.
    QRectF bounds() const override { return {}; }
    void setBounds(const QRectF &) override { }
    void setSize(QSizeF) override { }
    void setMinimumSize(QSize) override { }
    bool isMaximized() const override { return false; }
    bool isMinimized() const override { return false; }
    bool isFullScreen() const override { return false; }
    void maximize() override { }
    void restore() override { }
    void show() override { }
    void focus() override { }
    void setAlwaysOnTop(bool) override { }
    void setEventListener(std::function<void(WindowEvent)>) override { }

    // Empty until interceptClose is called. Calling an empty std::function throws, so a test runs
    // the start-up before it uses this.
    std::function<void()> closeHandler;
    bool mounted = false;
    QByteArray historyAtDestroy;

private:
    QStringList &m_log;
    ControllerHarness &m_h;
};

// Stands in for the notification service. Each call is recorded before a chosen failure is thrown,
// so a test can tell a step that failed from one that was never reached.
class RecordingNotifications : public Notifications {
public:
    RecordingNotifications(QStringList &log, ControllerHarness &h) : m_log(log), m_h(h) { }
    QCoro::Task<void> initNotifications() override
    {
        m_log << QStringLiteral("initNotifications started=%1").arg(m_h.c().started());
        // Thrown inside a coroutine, the error is held in the task and rethrown to whoever awaits
        // it, not to the plain caller.
        if (failInit)
            throw PlatformError(QStringLiteral("no notification service"));
        co_return;
    }
    QCoro::Task<void> showNotification(const QString &title, const QString &body) override
    {
        // Recorded ahead of the failure check, so the list holds attempts, including refused ones.
        // Title and body are joined as "title | body".
        shown << title + QStringLiteral(" | ") + body;
        if (failShow)
            throw PlatformError(QStringLiteral("notification refused"));
        co_return;
    }
    bool failInit = false;
    bool failShow = false;
    QStringList shown;

private:
    QStringList &m_log;
    ControllerHarness &m_h;
};

// One shell over a controller that has not started yet.
struct ShellRig {
    // The order of the members matters. The window and the notifications hold references to the
    // harness and the log, so those two come first. The shell comes last and is therefore
    // destroyed first, while the objects it was given pointers to still exist.
    ControllerHarness h{false};
    QStringList log;
    RecordingWindow window{log, h};
    RecordingNotifications notifications{log, h};
    ThemeState theme;
    bool trayAvailable = true;
    bool failCookies = false;
    // Optional hook that runs in the middle of start-up, which lets a test act while start is
    // still under way.
    std::function<void()> duringCookies;
    std::unique_ptr<Shell> shell;

    ShellRig()
    {
        Shell::Services services;
        // One fake fills both roles, so window and placement calls land in a single log and their
        // relative order can be compared.
        services.window = &window;
        services.placement = &window;
        services.notifications = &notifications;
        // Reads the member at each call, so a test may change trayAvailable after the rig has
        // built the shell. Capturing this also means the rig must stay where it was constructed.
        services.trayAvailable = [this] { return trayAvailable; };
        services.systemLang = [] { return AppLang::fr; };
        services.loadCookies = [this]() -> QCoro::Task<void> {
            // Logged before the hook and the failure, so the entry is there even when the load
            // throws or the hook quits the shell.
            log << QStringLiteral("cookies settingsLoaded=%1 tasks=%2")
                       .arg(h.c().settings().isLoaded())
                       .arg(h.c().queue().tasks().size());
            if (duringCookies)
                duringCookies();
            if (failCookies)
                throw PlatformError(QStringLiteral("store locked"));
            co_return;
        };
        shell = std::make_unique<Shell>(h.c(), theme, services);
    }

    // A stored history with one queued download.
    void storeState()
    {
        // Opening a file for writing does not create its directory, so the directory has to exist
        // first. Call storeState before runStart, because the histories are read during start-up.
        QDir().mkpath(h.home.documents());
        QFile f(h.home.documents() + QStringLiteral("/download_history.json"));
        // A failed QVERIFY marks the test as failed but returns only from this function; the
        // calling test carries on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"([{"id":"task_4","url":"http://127.0.0.1:9/a.bin","info":{"id":"a","title":"a","isDirect":true},)"
                R"("formatSelector":"direct","status":"queued","outputDir":")"
                + h.home.root().toUtf8() + R"(/dl"}])");
        // Closing flushes the buffered bytes to disk before the controller reads the file.
        f.close();
    }

    // Starts the shell and returns true once start-up has reported its end, or false if no signal
    // comes within five seconds.
    bool runStart(const QStringList &args = {})
    {
        // The spy must exist before start, since the signal may be emitted inside that call. For
        // the same reason the count is checked first: wait only notices a new emission and would
        // time out on one that has already happened.
        QSignalSpy done(shell.get(), &Shell::startUpDone);
        shell->start(args);
        return done.count() == 1 || done.wait(5000);
    }
};

} // namespace

// Each test builds its own ShellRig, so logs and histories do not carry over between rows. A slot
// whose name ends in _data fills the table for the slot of the same name, which then runs once per
// row.
class TestShell : public QObject {
    Q_OBJECT

private slots:
    void startUpRunsInOrder()
    {
        ShellRig rig;
        rig.storeState();
        QVERIFY(rig.runStart());

        const QStringList expected = {
            QStringLiteral("prepare 860x600 min 700x500 Kestro Download"),
            QStringLiteral("place"),
            QStringLiteral("hideTitleBar"),
            QStringLiteral("show"),
            QStringLiteral("interceptClose"),
            // The screens come up before anything is loaded, in the system's language.
            QStringLiteral("startUi settingsLoaded=0 lang=fr"),
            // Cookies follow the settings and the histories.
            QStringLiteral("cookies settingsLoaded=1 tasks=1"),
            // The services are set up before the start-up flag.
            QStringLiteral("initNotifications started=0"),
        };
        // Compares the whole list, so an extra, missing or moved call fails the test as well as a
        // wrong value.
        QCOMPARE(rig.log, expected);
        QVERIFY(rig.h.c().started());
        // The scheduler ran once the flag was set: the stored download started.
        QCOMPARE(rig.h.transfers.startOrder(), QStringList{QStringLiteral("task_4")});
        // The settings' language replaced the system's French.
        QCOMPARE(currentLang(), rig.h.c().settings().language);
    }

    // Each row names the steps that fail and the exact log lines expected, in start-up order. A
    // line is the step's name followed by the text of the error thrown by the fake.
    void failingStepsDoNotStopStartUp_data()
    {
        QTest::addColumn<bool>("failCookies");
        QTest::addColumn<bool>("failNotifications");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("cookie store") << true << false
                                      << QStringList{QStringLiteral("StartUp.CookieStore.load: store locked")};
        QTest::newRow("no notification service")
            << false << true << QStringList{QStringLiteral("StartUp.initNotifications: no notification service")};
        QTest::newRow("both") << true << true
                              << QStringList{QStringLiteral("StartUp.CookieStore.load: store locked"),
                                             QStringLiteral("StartUp.initNotifications: no notification service")};
    }
    void failingStepsDoNotStopStartUp()
    {
        QFETCH(bool, failCookies);
        QFETCH(bool, failNotifications);
        QFETCH(QStringList, logged);
        LogCapture capture;
        ShellRig rig;
        rig.storeState();
        rig.failCookies = failCookies;
        rig.notifications.failInit = failNotifications;

        QVERIFY(rig.runStart());
        QCOMPARE(capture.startingWith(QStringLiteral("StartUp.")), logged);
        // Later steps still ran: notifications were set up, the flag is set,
        // the scheduler started the stored download.
        QVERIFY(rig.log.contains(QStringLiteral("initNotifications started=0")));
        QVERIFY(rig.h.c().started());
        QCOMPARE(rig.h.transfers.startOrder(), QStringList{QStringLiteral("task_4")});
    }

    void quitDuringStartUpStartsNothing()
    {
        ShellRig rig;
        rig.storeState();
        QSignalSpy done(rig.shell.get(), &Shell::startUpDone);
        // Quits from inside the cookie step, after the stored history is loaded but before
        // notifications are set up and the started flag is raised.
        rig.duringCookies = [&] { rig.shell->quit(); };
        // Calls start directly, since runStart would wait its full five seconds for a signal that
        // must not come here.
        rig.shell->start({});
        // Gives queued events a chance to run, so the checks below would catch a start-up that
        // resumed after the quit.
        QCoreApplication::processEvents();
        QVERIFY(rig.log.contains(QStringLiteral("destroy")));
        QVERIFY(!rig.h.c().started());
        QVERIFY(rig.h.transfers.started.isEmpty());
        QCOMPARE(done.count(), 0);
    }

    void hiddenStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("shown"); // what the window was asked to do
        QTest::newRow("no arguments") << QStringList() << true << "show";
        QTest::newRow("a plain link") << QStringList{QStringLiteral("https://a.example/f.zip")} << true << "show";
        QTest::newRow("--hidden") << QStringList{QStringLiteral("--hidden")} << true << "";
        // Surrounding spaces and letter case do not matter: " --HIDDEN " counts as --hidden.
        QTest::newRow("spaced, upper case") << QStringList{QStringLiteral(" --HIDDEN ")} << true << "";
        // The link is the second argument and starts with a capital, so the scheme has to be found
        // past the first position and whatever its case.
        QTest::newRow("kestro: link") << QStringList{QStringLiteral("x"), QStringLiteral("Kestro:add?u=1")} << true
                                      << "";
        // With no tray icon to bring the window back, a hidden start minimises the window instead
        // of leaving it unshown.
        QTest::newRow("--hidden without a tray") << QStringList{QStringLiteral("--hidden")} << false << "minimize";
        // The whole argument must match; beginning with --hidden is not enough.
        QTest::newRow("--hiddenx") << QStringList{QStringLiteral("--hiddenx")} << true << "show";
    }
    void hiddenStart()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, tray);
        QFETCH(QString, shown);
        ShellRig rig;
        rig.trayAvailable = tray;
        QVERIFY(rig.runStart(args));
        QStringList asked;
        // Keeps only the two entries that put the window on screen or in the task bar. A hidden
        // start joins to an empty string, and a window shown twice would give "show show" and
        // fail.
        for (const QString &entry : rig.log)
            if (entry == QLatin1String("show") || entry == QLatin1String("minimize"))
                asked << entry;
        QCOMPARE(asked.join(QLatin1Char(' ')), shown);
        // Prepared and placed either way.
        QVERIFY(rig.log.contains(QStringLiteral("place")));
    }

    // The window column lists the log of two clicks in a row, and notices counts the notifications
    // sent over both.
    void closeButton_data()
    {
        QTest::addColumn<bool>("minimizeToTray");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QStringList>("window");
        QTest::addColumn<int>("notices");
        const QString f = QStringLiteral("flushGeometry");
        QTest::newRow("to the tray, notice once")
            << true << true << QStringList{f, QStringLiteral("hide"), f, QStringLiteral("hide")} << 1;
        QTest::newRow("no tray: minimised, no notice")
            << true << false << QStringList{f, QStringLiteral("minimize"), f, QStringLiteral("minimize")} << 0;
        // The first click flushes the geometry and destroys the window. The second still flushes
        // but must not destroy again, which is why the list ends with a lone flush.
        QTest::newRow("minimizeToTray off: ends the process")
            << false << true << QStringList{f, QStringLiteral("destroy"), f} << 0;
    }
    void closeButton()
    {
        QFETCH(bool, minimizeToTray);
        QFETCH(bool, tray);
        QFETCH(QStringList, window);
        QFETCH(int, notices);
        ShellRig rig;
        rig.trayAvailable = tray;
        QVERIFY(rig.runStart());
        // Set after the start, once the settings have been loaded. Clearing the log then leaves
        // just the entries caused by the clicks.
        rig.h.c().setSetting(&AppSettings::minimizeToTray, minimizeToTray);
        rig.log.clear();

        rig.window.closeHandler();
        rig.window.closeHandler();
        QCOMPARE(rig.log, window);
        QCOMPARE(rig.notifications.shown.size(), notices);
        // The list is empty in the rows that expect no notice, and first() must not be called on
        // an empty list.
        if (notices)
            QCOMPARE(rig.notifications.shown.first(),
                     QStringLiteral("Kestro Download | ") + kestro::uiText("minimizedToTrayToast"));
        QCOMPARE(rig.shell->state().trayNoticeShown(), notices > 0);
    }

    void quitPausesAndWritesPendingHistory_data()
    {
        QTest::addColumn<bool>("viaCloseButton");
        // The close button with minimizeToTray off used to destroy the
        // window bare and lose the history save still waiting.
        QTest::newRow("close button, minimizeToTray off") << true;
        QTest::newRow("quit") << false;
    }
    void quitPausesAndWritesPendingHistory()
    {
        QFETCH(bool, viaCloseButton);
        ShellRig rig;
        rig.storeState();
        QVERIFY(rig.runStart());
        rig.h.c().setSetting(&AppSettings::minimizeToTray, false);
        QCOMPARE(rig.h.transfers.startOrder(), QStringList{QStringLiteral("task_4")});
        // Progress makes task_4 a running download, which is what holds the keep-awake lock
        // checked below and gives the quit something to pause.
        rig.h.transfers.progress(QStringLiteral("task_4"), 40);
        ControllerHarness::settle();
        QVERIFY(rig.h.keepAwake.held);
        rig.h.add(QStringLiteral("late"));                     // written at once
        const auto added = rig.h.add(QStringLiteral("later")); // waits for the pause after a write
        // A precondition of the test: unless a save is still waiting here, the checks after the
        // quit would pass without proving that quitting writes it.
        QVERIFY(rig.h.c().history().savePending());
        rig.log.clear();

        if (viaCloseButton)
            rig.window.closeHandler();
        else
            rig.shell->quit();
        rig.shell->quit(); // a second quit does nothing more

        // Covers both routes: the close handler followed by quit, or quit twice, must destroy the
        // window exactly once. The paused list below likewise holds task_4 a single time.
        QCOMPARE(rig.log.filter(QStringLiteral("destroy")).size(), 1);
        QCOMPARE(rig.h.transfers.paused, QStringList{QStringLiteral("task_4")});
        QVERIFY(rig.h.c().taskById(QStringLiteral("task_4"))->isPaused);
        QVERIFY(!rig.h.c().history().savePending());
        // The snapshot was taken inside destroy, so finding the id of the second added download
        // shows that the waiting save was written before the window went.
        QVERIFY(rig.window.historyAtDestroy.contains(added->id.toUtf8()));
        QVERIFY(!rig.h.keepAwake.held);
    }

    void failedTrayNoticeIsLogged()
    {
        LogCapture capture;
        ShellRig rig;
        rig.notifications.failShow = true;
        QVERIFY(rig.runStart());
        // minimizeToTray is not set here, so the test relies on the value in force after a fresh
        // start sending the window to the tray. The refused notice is logged and the window is
        // hidden all the same.
        rig.window.closeHandler();
        QCOMPARE(capture.startingWith(QStringLiteral("AppShellState.onClose")),
                 QStringList{QStringLiteral("AppShellState.onClose: notification refused")});
        QVERIFY(rig.log.contains(QStringLiteral("hide")));
    }

    void themeFollowsStoredSetting()
    {
        ShellRig rig;
        // Attached before the start, so that a change made while the stored setting is applied is
        // counted.
        QSignalSpy changed(&rig.theme, &ThemeState::changed);
        QVERIFY(rig.theme.isDark());
        // Store light, then start again over the same home.
        rig.h.preferences.setBoolean(QStringLiteral("isDark"), false);
        QVERIFY(rig.runStart());
        QVERIFY(!rig.theme.isDark());
        QVERIFY(!processIsDark());
        QVERIFY(changed.count() >= 1);
    }
};

// Runs with a QCoreApplication and no GUI, which is enough because the window is a fake. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestShell)
#include "tst_Shell.moc"
