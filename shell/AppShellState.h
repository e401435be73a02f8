#pragma once

#include <QObject>
#include <functional>

namespace kestro {

class DownloadController;
class MiniWindowController;
class Notifications;
class ShellWindow;
class WindowPlacement;

// The window's close and minimise handling and the one tray notice per run.
class AppShellState : public QObject {
    Q_OBJECT
public:
    struct Context {
        DownloadController *controller = nullptr;
        ShellWindow *window = nullptr;
        WindowPlacement *placement = nullptr; // none: nothing to save
        Notifications *notifications = nullptr;
        MiniWindowController *miniWindow = nullptr; // none: minimising just minimises
        std::function<bool()> trayAvailable{};
        // The orderly end of the process (the tray's quit).
        std::function<void()> quit{};
    };

    explicit AppShellState(Context context, QObject *parent = nullptr);

    // The close button. With minimizeToTray on the window goes to the tray,
    // or is minimised when there is no tray to bring it back from; with it
    // off the process ends the same way as quitting, so the history is saved.
    void onClose();
    // The window was minimised: with floatingWindow on and a download
    // running it becomes the mini window.
    void onMinimize();

    bool trayNoticeShown() const { return m_trayNoticeShown; }

private:
    Context m_context;
    bool m_trayNoticeShown = false;
};

} // namespace kestro
