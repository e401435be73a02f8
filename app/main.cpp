// The running application: one process, one window, one event loop.

#include "app/services/AppServices.h"
#include "app/services/DesktopLayers.h"
#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "platform/SingleInstance.h"
#include "platform/SystemTray.h"
#include "platform/heap/HeapArenas.h"
#include "shell/BrowserBridgeServer.h"
#include "shell/ClipboardWatcher.h"
#include "shell/InAppBrowser.h"
#include "shell/MiniWindowController.h"
#include "shell/QuickAddHotkey.h"
#include "shell/Shell.h"
#include "shell/SpeedTest.h"
#include "shell/ThemeState.h"
#include "shell/TrayController.h"
#include "shell/Updater.h"
#include "shell/WindowGeometryStore.h"
#include "shell/WindowSurfacer.h"
#include "shell/webengine/InAppWebEngine.h"
#include "torrent/TorrentSession.h"
#include "ui/main/MainUi.h"
#include "ui/main/settings/BrowsingData.h"
#include "ui/main/settings/BuildInfo.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QQmlEngineExtensionPlugin>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

namespace {

// The settings sheet's "clear browsing data" empties the in-app browser's
// profile (cookies, cache, the last address).
class ProfileBrowsingData final : public kestro::BrowsingData {
public:
    explicit ProfileBrowsingData(kestro::InAppBrowser &browser) : m_browser(browser) { }
    QCoro::Task<bool> clearBrowsingData() override
    {
        auto clearing = m_browser.clearBrowsingData();
        const bool cleared = co_await std::move(clearing);
        co_return cleared;
    }

private:
    kestro::InAppBrowser &m_browser;
};

int g_signalPipe[2] = {-1, -1};
kestro::Shell *g_runningShell = nullptr;
pthread_t g_loopThread;

// The toolkit ends the process with exit(1) when the display goes away (a
// logout, the X server ending), from the loop's thread or from another. What
// must not be lost is written then: the download list as it stands (a task
// that was running comes back queued, with its progress), or, from another
// thread, the whole quit on the loop when it takes it in time (it may wait
// on the X connection for ever). The process ends there, since the teardown
// of the toolkit's globals under the live window crashes.
void saveOnAbruptExit()
{
    kestro::Shell *shell = g_runningShell;
    if (!shell)
        return;
    // Compared by the system's thread id: the toolkit's own record of the
    // current thread is gone once exit() has begun.
    if (::pthread_equal(::pthread_self(), g_loopThread)) {
        // Inside exit() the transfers' timers and sockets are past use.
        shell->writeListNow();
        ::_exit(1);
    }
    QSemaphore saved;
    QMetaObject::invokeMethod(
        shell,
        [shell, &saved] {
            shell->saveBeforeAbruptEnd();
            saved.release();
        },
        Qt::QueuedConnection);
    if (!saved.tryAcquire(1, 1000))
        shell->writeListNow();
    ::_exit(1);
}

// A session that ends (SIGTERM, SIGINT, SIGHUP) takes the same orderly way out as
// quitting from the tray: the handler only wakes the event loop.
void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

void quitOnTermination(kestro::Shell &shell, kestro::WindowPlacement &placement)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &shell);
    QObject::connect(notifier, &QSocketNotifier::activated, &shell, [&shell, &placement, notifier] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
        notifier->setEnabled(false);
        // A move made just before the end may still wait in the window
        // system's queue: take it in before the position is saved.
        QGuiApplication::sync();
        placement.flush(); // a session that ends keeps where the window was
        shell.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    g_runningShell = &shell;
    g_loopThread = ::pthread_self();
    // Again once the home screen stands (see there); this one serves a start
    // that never shows it.
    std::atexit(saveOnAbruptExit);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace kestro;

    limitHeapArenas();
    // The web pages, hidden and in-app, share the window's OpenGL contexts.
    QtWebEngineQuick::initialize();
    // The toolkit (widgets: the tray's menu is one); the window exists from
    // here on but stays hidden.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Kestro Download"));
    app.setApplicationVersion(QString::fromLatin1(build::kVersion));
    app.setDesktopFileName(QStringLiteral("kestro-download"));
    const QStringList args = app.arguments().mid(1);

    // One instance per user, decided before any window, controller or bus
    // connection exists: a later launch hands its arguments over and ends.
    SingleInstance instance;
    QString instanceError;
    switch (instance.claim(args, &instanceError)) {
    case SingleInstance::Role::forwarded:
        return 0;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "kestro: %s\n", qPrintable(instanceError));
        return 1;
    case SingleInstance::Role::first:
        if (!instanceError.isEmpty())
            logFailure(QStringLiteral("SingleInstance"), instanceError);
        break;
    }

    app.setWindowIcon(QIcon(QStringLiteral(":/assets/icon/app_icon.ico")));
    // The toolkit's own texts and formats are US English; the interface's
    // language comes from the localisation table.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the shell ends the process (quit, or close with minimizeToTray off).
    app.setQuitOnLastWindowClosed(false);
    loadInterfaceFonts();

    // Every service once, then the controller and the screens over them.
    AppServices appServices;
    DesktopLayers desktop;
    ThemeState theme;
    DownloadController::Services services = appServices.controllerServices();
    services.keepAwake = &desktop.keepAwake;
    services.notifications = &desktop.notifications;
    services.shell = &desktop.shellOperations;
    DownloadController controller(services);
    appServices.install(controller);

    // The speed test and the updater run on the engine's HTTP client; a
    // verified package is shown in the file manager, never run.
    controller.setSpeedTester([](QString address) { return runSpeedTest(std::move(address)); });
    Updater::Options updaterOptions;
    updaterOptions.currentVersion = QString::fromLatin1(build::kVersion);
    updaterOptions.downloads.shell = &desktop.shellOperations;
    Updater updater(updaterOptions);

    // The in-app browser: its engine's views are made in the window's QML engine.
    InAppWebEngine browserEngine;
    InAppBrowser browser({.engine = &browserEngine,
                          .cookies = &appServices.cookies,
                          .preferences = &appServices.preferences(),
                          .controller = &controller});
    MainUi::Services uiServices;
    uiServices.updates = &updater;
    uiServices.inAppBrowser = &browser;
    ProfileBrowsingData browsingData(browser);
    uiServices.browsingData = &browsingData;
    uiServices.shell = &desktop.shellOperations;
    uiServices.files = &desktop.filePicker;
    uiServices.preferences = &appServices.preferences();
    uiServices.folders = &desktop.folderPicker;
    uiServices.cookies = &appServices.cookies;
    uiServices.extensionFolder = findExtensionFolder(QCoreApplication::applicationDirPath());
    MainUi ui(controller, theme, {}, uiServices);
    ui.linkBar.setActions(addFlowLinkActions(ui.addFlow));
    browserEngine.setQmlEngine(*ui.window.engine());
    QObject::connect(&ui.window, &MainWindow::homeShown, [] {
        logLine(QStringLiteral("AppShell: home screen shown"));
        // Registered again once the window stands, after the toolkit's own
        // globals that start with it: at exit the list is written before any
        // of them goes (the handler ends the process, so it runs once).
        static const bool registered = std::atexit(saveOnAbruptExit) == 0;
        Q_UNUSED(registered);
    });
    ui.downloads.setOpenFile([&desktop](const QString &path) {
        runDetached(desktop.shellOperations.openFileOrChooser(path),
                    QStringLiteral("ShellOperations.openFileOrChooser"));
    });
    // An opener that fails says so in the message bar, with its own words.
    desktop.shellOperations.onOpenFailed = [&ui](const QString &path, const QString &reason) {
        QString text = uiText("errOpenFileFailed") + QLatin1Char(' ') + QFileInfo(path).fileName();
        if (!reason.isEmpty())
            text += QStringLiteral(" — ") + reason;
        ui.messages.show(text, std::chrono::seconds(8));
    };

    // The desktop side: placement, mini window, tray, hotkey, clipboard,
    // associations and start with the session.
    WindowGeometryStore geometry(
        {.window = &ui.window, .displays = &desktop.displays, .clock = nullptr, .preferences = [&appServices] {
             return &appServices.preferences();
         }});
    MiniWindowController miniWindow({.window = &ui.window, .displays = &desktop.displays, .geometry = &geometry});
    ui.attachMiniWindow(miniWindow);
    TrayController tray({.tray = &desktop.tray,
                         .window = &ui.window,
                         .placement = &geometry,
                         .clock = nullptr,
                         .iconPath = QStringLiteral(":/assets/icon/app_icon.ico")});
    WindowSurfacer surfacer(ui.window, &geometry, &miniWindow);
    controller.setShellHooks(&tray, &miniWindow, &surfacer);
    ClipboardWatcher watcher(desktop.clipboard, Clock::system(),
                             [&controller](const QString &link) { controller.onClipboardLink(link); });
    QuickAddHotkey quickAdd({.hotkey = &desktop.hotkey,
                             .clipboard = &desktop.clipboard,
                             .window = &ui.window,
                             .placement = &geometry,
                             .miniWindow = &miniWindow});

    // The browser extension's door on 127.0.0.1.
    BrowserBridgeServer bridge({.preferences = [&appServices] { return &appServices.preferences(); }});

    // The icon the entries name, from the logo the window draws.
    desktop.integration.setIconFiles({.png = QStringLiteral(":/assets/icon/kestro_logo.png"),
                                      .svg = QStringLiteral(":/assets/icon/kestro_logo.svg")});

    Shell::Services shellServices;
    shellServices.window = &ui.window;
    shellServices.notifications = &desktop.notifications;
    shellServices.loadCookies = [&appServices] { return appServices.cookies.load(appServices.preferences()); };
    shellServices.trayAvailable = [&desktop] { return desktop.tray.isAvailable(); };
    shellServices.placement = &geometry;
    shellServices.miniWindow = &miniWindow;
    shellServices.tray = &tray;
    shellServices.hotkey = &quickAdd;
    shellServices.clipboard = &watcher;
    shellServices.desktop = &desktop.integration;
    shellServices.instance = &instance;
    shellServices.bridge = &bridge;
    shellServices.program = QCoreApplication::applicationFilePath();
    // Started with the session, the tray's host may come up after us, and
    // Qt asks for it once per process.
    shellServices.waitForTrayHost = [] {
        return QtSystemTray::waitForHost(QDBusConnection::sessionBus(), std::chrono::seconds(30));
    };
    Shell shell(controller, theme, shellServices);
    quitOnTermination(shell, geometry);

    shell.start(args);

    const int code = app.exec();
    g_runningShell = nullptr; // from here on, the orderly end
    // Its last steps tell the mini window and the tray, which are gone before
    // the controller itself.
    controller.dispose();
    // Trackers hear that our torrents stopped, but the quit waits only briefly.
    kestro::waitForClosingAnnounces(std::chrono::seconds(3));
    // The page control goes while the window's QML engine still stands.
    browser.dispose();
    return code;
}
