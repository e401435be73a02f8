#include "shell/Shell.h"

#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/Notifications.h"
#include "shell/ShellWindow.h"
#include "shell/ThemeState.h"

namespace kestro {

Shell::Shell(DownloadController &controller, ThemeState &theme, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_theme(theme), m_services(std::move(services))
{
    if (!m_services.systemLang)
        m_services.systemLang = [] { return systemLang(); };
    AppShellState::Context context;
    context.controller = &m_controller;
    context.window = m_services.window;
    context.notifications = m_services.notifications;
    context.trayAvailable = m_services.trayAvailable;
    context.quit = [this] { quit(); };
    m_state = std::make_unique<AppShellState>(std::move(context));
}

Shell::~Shell() = default;

bool Shell::isBackgroundArg(const QString &arg)
{
    const QString a = arg.trimmed().toLower();
    return a == QLatin1String("--hidden") || a.startsWith(QLatin1String("kestro:"));
}

bool Shell::computeStartHidden(const QStringList &args)
{
    return std::any_of(args.begin(), args.end(), isBackgroundArg);
}

void Shell::start(const QStringList &args)
{
    m_args = args;
    m_startHidden = computeStartHidden(args);

    // The single-instance check (ensureSingleInstance) goes here: a second
    // instance forwards its arguments and ends before anything below.

    // The settings' language replaces this once they are loaded.
    setCurrentLang(m_services.systemLang());

    // The protocol and file associations (registerProtocols) and the start
    // with the session (configureLaunchAtStartup) go here.

    m_services.window->prepare(windowSize, minimumWindowSize, QStringLiteral("Kestro Download"));
    runDetached(onWindowReady(), QStringLiteral("Shell.onWindowReady")); // alongside the rest

    m_services.window->interceptClose([this] { m_state->onClose(); });
    m_services.window->startUi();
    runDetached(runStartUp(), QStringLiteral("Shell.runStartUp")); // the screens rebuild as the controller loads
}

QCoro::Task<void> Shell::onWindowReady()
{
    QPointer<Shell> self(this);
    ShellWindow *window = m_services.window;
    co_await window->restorePlacement();
    if (!self || m_quitting)
        co_return;
    window->hideSystemTitleBar();
    if (!m_startHidden) {
        window->showAndFocus();
    } else if (!m_services.trayAvailable || !m_services.trayAvailable()) {
        // Hidden with no tray to come back from: the task bar is the way back.
        window->showMinimized();
    }
}

QCoro::Task<void> Shell::runStartUp()
{
    QPointer<Shell> self(this);
    co_await controllerStartUp();
    if (!self || m_quitting)
        co_return;
    co_await afterStartUp();
    if (self)
        Q_EMIT startUpDone();
}

QCoro::Task<void> Shell::step(const char *name, std::function<QCoro::Task<void>()> run)
{
    try {
        co_await run();
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("StartUp.") + QLatin1String(name), errorText(e));
    }
}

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
    m_theme.setDark(c.settings().isDark);

    // ClipboardWatcher.start (when clipboardMonitor is on) goes here.
    c.startTicker();
    // BrowserBridgeServer.loadApproved, its hand-off callbacks and, with
    // browserIntegration on, BrowserBridgeServer.start go here.

    if (m_services.notifications) {
        co_await step("initNotifications", [this] { return m_services.notifications->initNotifications(); });
        if (!self || m_quitting)
            co_return;
    }
    // TrayController.init and its four actions go here.

    c.markStarted(); // the start-up flag, a notification and the scheduler
    c.resumeQueuedTorrents();
}

QCoro::Task<void> Shell::afterStartUp()
{
    // In this order, as their issues add them: DownloadController.handleArgs
    // with m_args, switching start with the session on once (autostartPending),
    // QuickAddHotkey.startup.
    co_return;
}

void Shell::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_controller.pauseAll();
    try {
        m_controller.history().flush(m_controller.queue().tasks());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Quit: history flush failed: ") + errorText(e));
    }
    // BrowserBridgeServer.stop and TrayController.dispose go here (errors ignored).
    m_controller.releaseKeepAwake();
    m_services.window->destroy();
}

} // namespace kestro
