/*
 * Brings a hidden, minimised or covered window back in front of the user in a fixed order of
 * steps. showOnScreen is the short form and lets an exception end it, while surfaceWindow first
 * leaves the mini window, then runs each step behind its own catch.
 */
#include "shell/WindowSurfacer.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "shell/MiniWindowController.h"
#include "shell/ShellWindow.h"

namespace kestro {

void showOnScreen(ShellWindow &window, WindowPlacement *placement)
{
    window.restore();
    window.show();
    // Comes after the restore, since a window that is still maximised would be passed over, and
    // before the focus, so that the window is on a display when it gets the input.
    if (placement)
        placement->ensureOnScreen();
    window.focus();
}

WindowSurfacer::WindowSurfacer(ShellWindow &window, WindowPlacement *placement, MiniWindowController *miniWindow)
    : m_window(window), m_placement(placement), m_miniWindow(miniWindow)
{
}

QCoro::Task<void> WindowSurfacer::surfaceWindow(QString reason)
{
    auto step = [&reason](const char *name, const std::function<void()> &op) {
        try {
            op();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("surface (") + reason + QStringLiteral("): ") + QLatin1String(name)
                    + QStringLiteral(" failed \u2014 ") + errorText(e));
        }
    };
    if (m_miniWindow) {
        // Not run through step, which takes a plain function and so cannot await.
        try {
            auto leaving = m_miniWindow->requestLeaveAsync();
            co_await leaving;
        } catch (const std::exception &e) {
            logLine(QStringLiteral("surface (") + reason + QStringLiteral("): mini failed \u2014 ") + errorText(e));
        }
    }
    step("restore", [this] { m_window.restore(); });
    step("show", [this] { m_window.show(); });
    step("onscreen", [this] {
        if (m_placement)
            m_placement->ensureOnScreen();
    });
    // Putting the window on top for a moment lifts it over the others. Because a failed focus does
    // not stop the sequence, "untop" still runs and the window does not stay pinned.
    step("topmost", [this] { m_window.setAlwaysOnTop(true); });
    step("focus", [this] { m_window.focus(); });
    step("untop", [this] { m_window.setAlwaysOnTop(false); });
}

} // namespace kestro
