#pragma once

#include "controller/ShellHooks.h"

namespace kestro {

class MiniWindowController;
class ShellWindow;
class WindowPlacement;

// Restore, show, put on a display, focus: how the tray, the hotkey and a
// forwarded launch bring the window back. Throws at the first step refused.
void showOnScreen(ShellWindow &window, WindowPlacement *placement);

// Brings the main window to the front for a hand-off: leaves mini mode, then
// restore, show, onscreen, topmost, focus, untop. A failing step is logged as
// "surface (<reason>): <step> failed — <error>" and the next one runs.
class WindowSurfacer : public WindowSurfacing {
public:
    WindowSurfacer(ShellWindow &window, WindowPlacement *placement, MiniWindowController *miniWindow);
    QCoro::Task<void> surfaceWindow(QString reason) override;

private:
    ShellWindow &m_window;
    WindowPlacement *m_placement;
    MiniWindowController *m_miniWindow;
};

} // namespace kestro
