#pragma once

#include "shell/AppShellState.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace kestro {

class BrowserBridgeServer;
class ClipboardWatcher;
class DesktopIntegration;
class DownloadController;
class MiniWindowController;
class Notifications;
class QuickAddHotkey;
class ShellWindow;
class SingleInstance;
class ThemeState;
class TrayController;
class WindowPlacement;
enum class AppLang;

// Start-up and shutdown of the running application. main() creates the
// toolkit, the window, ThemeState and DownloadController, then start().
class Shell : public QObject {
    Q_OBJECT
public:
    struct Services {
        ShellWindow *window = nullptr;
        Notifications *notifications = nullptr;         // none: no notifications
        std::function<bool()> trayAvailable;            // none: no tray
        std::function<QCoro::Task<void>()> loadCookies; // none loaded when empty
        std::function<AppLang()> systemLang;            // the system's locale when empty
        // Each of these may stay null (tests, headless runs).
        WindowPlacement *placement = nullptr;
        MiniWindowController *miniWindow = nullptr;
        TrayController *tray = nullptr;
        QuickAddHotkey *hotkey = nullptr;
        ClipboardWatcher *clipboard = nullptr;
        DesktopIntegration *desktop = nullptr;
        SingleInstance *instance = nullptr;    // where later launches' arguments arrive
        BrowserBridgeServer *bridge = nullptr; // the browser extension's door
        QString program;                       // the executable the desktop starts
        // A hidden start waits for this before the first question to the
        // tray (the host may start after us); none: no wait.
        std::function<QCoro::Task<bool>()> waitForTrayHost;
    };

    static constexpr QSize windowSize{860, 600};
    static constexpr QSize minimumWindowSize{700, 500};

    Shell(DownloadController &controller, ThemeState &theme, Services services, QObject *parent = nullptr);
    ~Shell() override;

    // Trimmed and lower-cased, "--hidden" or a "kestro:" link.
    static bool isBackgroundArg(const QString &arg);
    static bool computeStartHidden(const QStringList &args);

    // The steps of main() after the state objects exist; the controller's
    // start-up and afterStartUp run on their own afterwards.
    void start(const QStringList &args);

    // The controller's start-up. Each step is best-effort: a failing one is
    // logged in one line and the rest still run; the start-up flag is always
    // set and the scheduler always runs.
    QCoro::Task<void> controllerStartUp();
    QCoro::Task<void> afterStartUp();

    // The tray's quit, and the close button with minimizeToTray off: pause
    // every download, write the history at once, stop the services, end.
    void quit();
    // The process ends with no turn of the loop left (the display went away):
    // only what must not be lost, every download paused and the history
    // written. Nothing when quit() already ran.
    void saveBeforeAbruptEnd();
    // Writes the download list as it stands, and nothing else.
    void writeListNow();

    // Arguments forwarded by a later launch. A background argument ("--hidden",
    // "kestro:") makes it do nothing; otherwise the window comes forward and
    // the arguments are handled, after the start-up when it still runs.
    void onSecondInstance(const QStringList &args);

    bool startHidden() const { return m_startHidden; }
    bool isQuitting() const { return m_quitting; }
    AppShellState &state() { return *m_state; }

signals:
    // afterStartUp has run.
    void startUpDone();
    // The wait for the tray's host is over.
    void trayHostKnown();

private:
    QCoro::Task<void> runStartUp();
    QCoro::Task<void> onWindowReady();
    QCoro::Task<void> step(const char *name, std::function<QCoro::Task<void>()> run);

    DownloadController &m_controller;
    ThemeState &m_theme;
    Services m_services;
    std::unique_ptr<AppShellState> m_state;
    void attachSettingEffects();
    QCoro::Task<void> untilTrayHostKnown();
    void initTray();
    void handleForwarded();

    QStringList m_args;
    QList<QStringList> m_forwarded; // arrived before the start-up ended
    bool m_handlesArgs = false;
    bool m_trayHostKnown = true;
    bool m_startHidden = false;
    bool m_quitting = false;
};

} // namespace kestro
