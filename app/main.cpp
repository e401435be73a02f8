// The running application: one process, one window, one event loop.

#include "app/services/AppServices.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "controller/DownloadController.h"
#include "core/stores/Preferences.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/ShellOperations.h"
#include "shell/Shell.h"
#include "shell/ThemeState.h"
#include "ui/main/MainUi.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlEngineExtensionPlugin>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

namespace {

int g_signalPipe[2] = {-1, -1};

// A session that ends (SIGTERM, SIGINT) takes the same orderly way out as
// quitting from the tray: the handler only wakes the event loop.
void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

void quitOnTermination(kestro::Shell &shell)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &shell);
    QObject::connect(notifier, &QSocketNotifier::activated, &shell, [&shell, notifier] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
        notifier->setEnabled(false);
        shell.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace kestro;

    // The toolkit; the window exists from here on but stays hidden.
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Kestro Download"));
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/icon/app_icon.ico")));
    // The toolkit's own texts and formats are US English; the interface's
    // language comes from the localisation table.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the shell ends the process (quit, or close with minimizeToTray off).
    app.setQuitOnLastWindowClosed(false);
    loadInterfaceFonts();
    const QStringList args = app.arguments().mid(1);

    // Every service once, then the controller and the screens over them.
    AppServices appServices;
    ThemeState theme;
    LogindKeepAwake keepAwake;
    FreedesktopNotifications notifications;
    QtProcessLauncher launcher;
    LinuxShellOperations shellOperations(launcher);
    DownloadController::Services services;
    services.transfers = &appServices.transfers;
    services.torrentService = &appServices.torrents;
    services.keepAwake = &keepAwake;
    services.notifications = &notifications;
    services.shell = &shellOperations;
    DownloadController controller(services);

    LinkBarModel::Actions linkActions;
    linkActions.analyze = [&controller](const QString &link) {
        runDetached(controller.addFlow().analyzeLink(link), QStringLiteral("AddFlow.analyzeLink"));
    };
    linkActions.clearAnalysis = [&controller] { controller.addFlow().clearAnalysis(); };
    MainUi::Services uiServices;
    uiServices.shell = &shellOperations;
    const std::shared_ptr<Preferences> preferences = Preferences::instance();
    uiServices.preferences = preferences.get();
    MainUi ui(controller, theme, std::move(linkActions), uiServices);
    QObject::connect(&ui.window, &MainWindow::homeShown, [] { logLine(QStringLiteral("AppShell: home screen shown")); });
    ui.downloads.setOpenFile([&shellOperations](const QString &path) { shellOperations.openFileOrChooser(path); });

    Shell::Services shellServices;
    shellServices.window = &ui.window;
    shellServices.notifications = &notifications;
    // The tray issue supplies the tray; without one, closing minimises.
    Shell shell(controller, theme, shellServices);
    quitOnTermination(shell);
    shell.start(args);

    return app.exec();
}
