/*
 * Ties the parts of the application together for one run: settings to their side effects, start-up
 * in order, and the end. start prepares the window and launches two detached coroutines:
 * onWindowReady places and shows it, while runStartUp loads the controller's state and then
 * handles links. Both stop early once the shell is gone or quitting. Arguments of later launches
 * collect in m_forwarded until start-up lets them through. quit and saveBeforeAbruptEnd share
 * m_quitting, so the list is saved once.
 */
#include "shell/Shell.h"

#include "controller/DownloadController.h"
#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/engine/Await.h"
#include "core/texts/Localisation.h"
#include "platform/DesktopIntegration.h"
#include "platform/Notifications.h"
#include "platform/SingleInstance.h"
#include "shell/BrowserBridgeServer.h"
#include "shell/ClipboardWatcher.h"
#include "shell/MiniWindowController.h"
#include "shell/QuickAddHotkey.h"
#include "shell/ShellWindow.h"
#include "shell/ThemeState.h"
#include "shell/TrayController.h"
#include "shell/WindowSurfacer.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <utility>

namespace kestro {

Shell::Shell(DownloadController &controller, ThemeState &theme, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_theme(theme), m_services(std::move(services))
{
    // Filled in here so that start can call it without a test.
    if (!m_services.systemLang)
        m_services.systemLang = [] { return systemLang(); };
    AppShellState::Context context;
    context.controller = &m_controller;
    context.window = m_services.window;
    context.notifications = m_services.notifications;
    context.trayAvailable = m_services.trayAvailable;
    context.placement = m_services.placement;
    context.miniWindow = m_services.miniWindow;
    context.quit = [this] { quit(); };
    m_state = std::make_unique<AppShellState>(std::move(context));
    if (m_services.bridge)
        m_controller.setExtensionBridge(m_services.bridge);
    attachSettingEffects();
}

// Each callback takes no value and reads the new one from the controller's settings when it runs.
// The callbacks hold plain pointers, so the services must live as long as the controller can call
// them.
void Shell::attachSettingEffects()
{
    DownloadController &c = m_controller;
    if (ClipboardWatcher *watcher = m_services.clipboard) {
        c.onSettingSet(&AppSettings::clipboardMonitor, [&c, watcher] {
            if (c.settings().clipboardMonitor) {
                watcher->start();
            } else {
                watcher->stop();
                // The offered link is kept by the controller, so stopping the watcher is not
                // enough to withdraw it.
                c.dismissClipboardLink();
            }
        });
    }
    if (QuickAddHotkey *hotkey = m_services.hotkey) {
        c.onSettingSet(&AppSettings::quickAddHotkey, [&c, hotkey, this] {
            hotkey->setEnabled(c.settings().quickAddHotkey);
            // The toggle does not stay on for a key that could not be had.
            if (c.settings().quickAddHotkey && !hotkey->registered())
                QTimer::singleShot(0, this, [&c] { c.setSetting(&AppSettings::quickAddHotkey, false); });
        });
    }
    if (MiniWindowController *mini = m_services.miniWindow) {
        c.onSettingSet(&AppSettings::floatingWindow, [&c, mini, this] {
            if (c.settings().floatingWindow) {
                c.updateMiniWindow();
                return;
            }
            QPointer<Shell> self(this);
            // The lambda captures nothing and takes its data as parameters: those are copied into
            // the coroutine's frame, while captures would vanish with the closure at the end of
            // this block. The other detached lambdas in this class follow the same rule.
            auto leaveThenUpdate = [](QPointer<Shell> self, MiniWindowController *mini) -> QCoro::Task<void> {
                auto leaving = mini->requestLeaveAsync();
                // The update waits for the leave, so it meets a window that is back to its normal
                // shape.
                co_await leaving;
                if (self)
                    self->m_controller.updateMiniWindow();
            };
            runDetached(leaveThenUpdate(self, mini), QStringLiteral("Shell.setFloatingWindow"));
        });
    }
    if (DesktopIntegration *desktop = m_services.desktop) {
        c.onSettingSet(&AppSettings::startWithWindows, [&c, desktop] {
            if (c.settings().startWithWindows) {
                // Saved by the kernel's workers; the loop goes on meanwhile.
                auto enabling = [](DesktopIntegration *desktop) -> QCoro::Task<void> {
                    try {
                        co_await desktop->enableLaunchAtStartup();
                    } catch (const std::exception &e) {
                        logLine(QStringLiteral("launchAtStartup: ") + errorText(e));
                    }
                };
                runDetached(enabling(desktop), QStringLiteral("launchAtStartup"));
                return;
            }
            try {
                desktop->disableLaunchAtStartup();
            } catch (const std::exception &e) {
                logLine(QStringLiteral("launchAtStartup: ") + errorText(e));
            }
        });
    }
    if (TrayController *tray = m_services.tray) {
        // The menu's labels follow the language.
        c.onSettingSet(&AppSettings::language, [tray] {
            try {
                tray->buildMenu();
            } catch (const std::exception &e) {
                logFailure(QStringLiteral("TrayController.buildMenu"), errorText(e));
            }
        });
    }
}

Shell::~Shell() = default;

// Tells launches that should stay in the background. Blanks and case do not matter: " --Hidden "
// counts, and so does anything starting with "kestro:", but "--hidden=1" does not.
bool Shell::isBackgroundArg(const QString &arg)
{
    const QString a = arg.trimmed().toLower();
    return a == QLatin1String("--hidden") || a.startsWith(QLatin1String("kestro:"));
}

// One background argument is enough, whatever else is in the list; an empty list gives a visible
// start.
bool Shell::computeStartHidden(const QStringList &args)
{
    return std::any_of(args.begin(), args.end(), isBackgroundArg);
}

void Shell::start(const QStringList &args)
{
    m_args = args;
    m_startHidden = computeStartHidden(args);
    if (m_startHidden && m_services.waitForTrayHost) {
        // Cleared before the wait is launched, because the coroutine starts at once and may set it
        // back to true before runDetached returns.
        m_trayHostKnown = false;
        auto wait = [](QPointer<Shell> self, std::function<QCoro::Task<bool>()> waitFor) -> QCoro::Task<void> {
            auto waiting = waitFor();
            // The answer itself is not used: what counts is that the waiting is over, after which
            // trayAvailable is asked afresh.
            co_await waiting;
            if (!self)
                co_return;
            // Set before the signal, so that a waiter woken by it finds the flag true and leaves
            // its loop.
            self->m_trayHostKnown = true;
            Q_EMIT self->trayHostKnown();
        };
        runDetached(wait(QPointer<Shell>(this), m_services.waitForTrayHost), QStringLiteral("Shell.waitForTrayHost"));
    }

    // main() ran the single-instance check before anything existed; from
    // here later launches' arguments reach onSecondInstance.
    if (m_services.instance)
        connect(m_services.instance, &SingleInstance::argumentsReceived, this, &Shell::onSecondInstance);

    // The settings' language replaces this once they are loaded.
    setCurrentLang(m_services.systemLang());

    if (DesktopIntegration *desktop = m_services.desktop) {
        // The entries are saved by the kernel's workers, alongside the rest.
        auto registering = [](DesktopIntegration *desktop, QString program) -> QCoro::Task<void> {
            try {
                co_await desktop->registerProtocols(std::move(program));
            } catch (const std::exception &e) {
                logLine(QStringLiteral("ProtocolRegistrar: ") + errorText(e));
            }
        };
        runDetached(registering(desktop, m_services.program), QStringLiteral("ProtocolRegistrar"));
        try {
            // The argument makes a launch at session start count as a background one in
            // isBackgroundArg, so the window stays hidden.
            desktop->configureLaunchAtStartup(m_services.program, {QStringLiteral("--hidden")});
        } catch (const std::exception &) {
        }
    }

    m_services.window->prepare(windowSize, minimumWindowSize, QStringLiteral("Kestro Download"));
    m_services.window->setEventListener([this](WindowEvent event) {
        if (m_services.placement)
            m_services.placement->onWindowEvent(event);
        if (event == WindowEvent::minimized)
            m_state->onMinimize();
    });
    // The task starts at once and runs up to its first real wait before the next line does.
    runDetached(onWindowReady(), QStringLiteral("Shell.onWindowReady")); // alongside the rest

    m_services.window->interceptClose([this] { m_state->onClose(); });
    m_services.window->startUi();
    runDetached(runStartUp(), QStringLiteral("Shell.runStartUp")); // the screens rebuild as the controller loads
}

QCoro::Task<void> Shell::onWindowReady()
{
    QPointer<Shell> self(this);
    ShellWindow *window = m_services.window;
    if (m_services.placement) {
        // The window is placed while it is still hidden, so it does not appear in one spot and
        // jump to another.
        auto placing = m_services.placement->restoreAtStartup();
        co_await placing;
    }
    if (!self || m_quitting)
        co_return;
    window->hideSystemTitleBar();
    if (!m_startHidden) {
        window->showAndFocus();
        if (m_services.placement)
            m_services.placement->reapplyMaximized();
    } else {
        // Asking trayAvailable too early could give a no while the tray's host is still coming up,
        // and the window would land in the task bar needlessly.
        co_await untilTrayHostKnown();
        if (!self || m_quitting)
            co_return;
        // Hidden with no tray to come back from: the task bar is the way back.
        if (!m_services.trayAvailable || !m_services.trayAvailable())
            window->showMinimized();
    }
}

// Returns at once when the answer is already in. It also returns when the shell was destroyed
// during the wait, so callers must test their own QPointer before touching members.
QCoro::Task<void> Shell::untilTrayHostKnown()
{
    QPointer<Shell> self(this);
    while (self && !m_trayHostKnown)
        co_await engine::nextEmission(this, &Shell::trayHostKnown);
}

void Shell::initTray()
{
    TrayController *tray = m_services.tray;
    try {
        tray->init();
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("StartUp.TrayController.init"), errorText(e));
        // A tray that failed to start gets no actions, and the rest of start-up goes on without
        // it.
        return;
    }
    DownloadController &c = m_controller;
    tray->setActions(
        {.onPauseAll = [&c] { c.pauseAll(); },
         .onResumeAll = [&c] { c.resumeAll(); },
         .onOpenFolder =
             [&c] { runDetached(c.openDownloadFolder(), QStringLiteral("DownloadController.openDownloadFolder")); },
         .onQuit = [this] { quit(); }});
    c.refreshStatus();
}

QCoro::Task<void> Shell::runStartUp()
{
    QPointer<Shell> self(this);
    co_await controllerStartUp();
    // Quitting during the controller's part skips the link handling, and startUpDone is then not
    // emitted.
    if (!self || m_quitting)
        co_return;
    co_await afterStartUp();
    if (self)
        Q_EMIT startUpDone();
}

// Runs one part of start-up so that its failure costs only that part: an exception from
// "loadState" is logged as "StartUp.loadState" and the caller carries on. `run` is taken by value,
// which keeps its captures alive in this frame across the wait; `name` is only a pointer and must
// outlast it, as a literal does.
QCoro::Task<void> Shell::step(const char *name, std::function<QCoro::Task<void>()> run)
{
    try {
        co_await run();
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("StartUp.") + QLatin1String(name), errorText(e));
    }
}

// The order matters: settings come first because the later parts read them, and markStarted comes
// near the end because it sets the scheduler going. Every awaited step may give the user time to
// quit or the shell time to go, hence the test after each.
QCoro::Task<void> Shell::controllerStartUp()
{
    QPointer<Shell> self(this);
    DownloadController &c = m_controller;
    // Settings (with the download folder check), both histories, the orphan
    // sweep, the torrent folder hook and a notification of the lists.
    co_await step("loadState", [&c] { return c.loadState(); });
    if (!self || m_quitting)
        co_return;
    if (m_services.loadCookies) {
        co_await step("CookieStore.load", [this] { return m_services.loadCookies(); });
        if (!self || m_quitting)
            co_return;
    }
    // Only now do the settings hold the loaded value.
    m_theme.setDark(c.settings().isDark);

    if (m_services.clipboard && c.settings().clipboardMonitor)
        m_services.clipboard->start();
    c.startTicker();
    if (BrowserBridgeServer *bridge = m_services.bridge) {
        co_await step("BrowserBridgeServer.loadApproved", [bridge] { return bridge->loadApproved(); });
        if (!self || m_quitting)
            co_return;
        // Both handlers are in place before the bridge starts, so its first request finds them.
        // They are set even with integration off, ready for a later start.
        bridge->setOnDownload(
            [&c](BridgeDownloadRequest request) { return c.handleBridgeDownload(std::move(request)); });
        bridge->setOnPending([&c](const QString &id, const QString &browser) { c.onExtensionPending(id, browser); });
        if (c.settings().browserIntegration) {
            co_await step("BrowserBridgeServer.start", [bridge] { return bridge->start(); });
            if (!self || m_quitting)
                co_return;
        }
    }

    if (m_services.notifications) {
        co_await step("initNotifications", [this] { return m_services.notifications->initNotifications(); });
        if (!self || m_quitting)
            co_return;
    }
    if (m_services.tray) {
        // A known host means the tray can be set up on the spot; otherwise a detached task does it
        // later, and quitting in the meantime cancels it.
        if (m_trayHostKnown) {
            initTray();
        } else {
            // Downloads need not wait for the tray's host.
            auto later = [](QPointer<Shell> self) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                auto known = self->untilTrayHostKnown();
                co_await known;
                if (self && !self->m_quitting)
                    self->initTray();
            };
            runDetached(later(QPointer<Shell>(this)), QStringLiteral("Shell.initTray"));
        }
    }

    // Follows the cookie step, so the scheduler does not start downloads before the stored cookies
    // have been read or that step has failed.
    c.markStarted(); // the start-up flag, a notification and the scheduler
    c.resumeQueuedTorrents();
}

QCoro::Task<void> Shell::afterStartUp()
{
    DownloadController &c = m_controller;
    // This launch's own arguments go before the forwarded ones, which keeps the links in the order
    // of the launches.
    if (!m_args.isEmpty())
        c.handleArgs(m_args);
    // Links forwarded while the histories loaded, in the order they came.
    m_handlesArgs = true;
    // The flag is already up, so a launch arriving from here on is handled by onSecondInstance
    // itself.
    handleForwarded();
    // Start with the session is switched on once per installation.
    if (c.settings().autostartPending)
        c.setStartWithWindows(true);
    // Called with the setting off as well, since startup also stores the callback and releases
    // keys held before. Coming this late, a press cannot hand over text before the lists are
    // loaded.
    if (m_services.hotkey)
        m_services.hotkey->startup(c.settings().quickAddHotkey, [&c](const QString &text) { c.handleText(text); });
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

void Shell::onSecondInstance(const QStringList &args)
{
    if (m_quitting)
        return;
    // A background launch neither raises the window nor passes on its arguments: a list with
    // "--hidden" and a link is dropped whole.
    if (!args.isEmpty() && std::any_of(args.begin(), args.end(), isBackgroundArg))
        return;
    // A window that cannot be brought forward must not cost the link.
    try {
        showOnScreen(*m_services.window, m_services.placement);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Shell.onSecondInstance"), errorText(e));
    }
    // Stored first even when it can be handled at once, so that both cases go through the same
    // queue in order.
    m_forwarded << args;
    if (m_handlesArgs)
        handleForwarded();
}

void Shell::handleForwarded()
{
    while (!m_forwarded.isEmpty()) {
        // Taken out before it is handled, so a nested call would not handle the same list twice.
        // An empty list, from a launch without arguments, has done its work by raising the window.
        const QStringList args = m_forwarded.takeFirst();
        if (!args.isEmpty())
            m_controller.handleArgs(args);
    }
}

void Shell::saveBeforeAbruptEnd()
{
    // The exchange raises the flag and returns its old value, so a second call stops here. Waiting
    // start-up coroutines see the same flag and end.
    if (std::exchange(m_quitting, true))
        return;
    // Pausing comes before the write, so the saved list shows the tasks as pauseAll left them.
    m_controller.pauseAll();
    writeListNow();
}

// A failed write is logged and goes no further, so that quit can still close everything else.
void Shell::writeListNow()
{
    try {
        m_controller.history().flush(m_controller.queue().tasks());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Quit: history flush failed: ") + errorText(e));
    }
}

void Shell::quit()
{
    // Tested before saveBeforeAbruptEnd, which raises the flag itself.
    if (m_quitting)
        return;
    // The list is written first, so that trouble in the later steps cannot cost it.
    saveBeforeAbruptEnd();
    // Not awaited: quit is a plain function and goes on to the tray and the window while the
    // bridge stops.
    if (m_services.bridge)
        runDetached(m_services.bridge->stop(), QStringLiteral("BrowserBridgeServer.stop"));
    if (m_services.tray) {
        // An error from the tray is swallowed so that the keep-awake hold is still released and
        // the window destroyed.
        try {
            m_services.tray->dispose();
        } catch (const std::exception &) {
        }
    }
    m_controller.releaseKeepAwake();
    m_services.window->destroy();
}

} // namespace kestro
