#pragma once

#include "controller/ShellHooks.h"
#include "controller/StatusLine.h"

#include <QObject>
#include <functional>

namespace kestro {

class Clock;
class SystemTray;
class WindowPlacement;
class ShellWindow;

// The tray icon: a click shows the window; the menu has show, pause all,
// resume all, open folder and quit; the tooltip carries the status line, at
// most one change per 1.5 seconds.
class TrayController : public QObject, public TrayStatus {
    Q_OBJECT
public:
    struct Services {
        SystemTray *tray = nullptr;
        ShellWindow *window = nullptr;
        WindowPlacement *placement = nullptr;
        Clock *clock = nullptr; // the system clock when null
        QString iconPath;
    };
    struct Actions {
        std::function<void()> onPauseAll, onResumeAll, onOpenFolder, onQuit;
    };
    static const QString productTitle;

    explicit TrayController(Services services, QObject *parent = nullptr);

    // Creates the icon once; throws PlatformError when there is no tray.
    void init();
    // The menu in the current language (built again when it changes).
    void buildMenu();
    void setActions(Actions actions) { m_actions = std::move(actions); }
    void onMenuItem(const QString &key);
    // Restore, show, put it on a display, focus. Mini mode stays.
    void showWindow();
    void dispose();
    bool initialised() const { return m_initialised; }

    // The keys and label keys of the menu, in order ("" for a separator).
    static QList<QPair<QString, QString>> menuLayout();

    // TrayStatus.
    void setTooltip(const QString &text) override;
    void resetTooltip() override;

private:
    Services m_services;
    TooltipThrottle m_throttle;
    Actions m_actions;
    bool m_initialised = false;
};

} // namespace kestro
