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

class DownloadController;
class Notifications;
class ShellWindow;
class ThemeState;
enum class AppLang;

// Start-up and shutdown of the running application. main() creates the
// toolkit, the window, ThemeState and DownloadController, then start().
class Shell : public QObject {
    Q_OBJECT
public:
    struct Services {
        ShellWindow *window = nullptr;
        Notifications *notifications = nullptr; // none: no notifications
        std::function<bool()> trayAvailable;    // none: no tray
        std::function<QCoro::Task<void>()> loadCookies; // none loaded when empty
        std::function<AppLang()> systemLang;    // the system's locale when empty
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

    bool startHidden() const { return m_startHidden; }
    bool isQuitting() const { return m_quitting; }
    AppShellState &state() { return *m_state; }

Q_SIGNALS:
    // afterStartUp has run.
    void startUpDone();

private:
    QCoro::Task<void> runStartUp();
    QCoro::Task<void> onWindowReady();
    QCoro::Task<void> step(const char *name, std::function<QCoro::Task<void>()> run);

    DownloadController &m_controller;
    ThemeState &m_theme;
    Services m_services;
    std::unique_ptr<AppShellState> m_state;
    QStringList m_args;
    bool m_startHidden = false;
    bool m_quitting = false;
};

} // namespace kestro
