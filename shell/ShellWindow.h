#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace kestro {

// What the window reports to the geometry store and the mini window.
enum class WindowEvent {
    moved,
    resized,
    maximized,
    unmaximized,
    minimized
};

// The main window as the shell drives it. The real one is a frameless Qt
// Quick window; tests use a recording fake. The operations a compositor may
// refuse (moving, stacking) throw PlatformError; callers that run them as
// steps log the failure and go on.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;

    // Leaves full screen alone, un-maximises, restores, then sets the size,
    // the minimum size and the title. The window stays hidden.
    virtual void prepare(QSize size, QSize minimum, const QString &title) = 0;
    // The application draws its own title bar.
    virtual void hideSystemTitleBar() = 0;
    virtual void showAndFocus() = 0;
    virtual void showMinimized() = 0;
    virtual void hide() = 0;
    // From now on a close request runs `onClose` instead of closing.
    virtual void interceptClose(std::function<void()> onClose) = 0;
    // Loads the root of the user interface into the window.
    virtual void startUi() = 0;
    virtual bool isUiMounted() const = 0;
    // Closes the window for good; the event loop then ends.
    virtual void destroy() = 0;

    // Bounds in logical pixels of the virtual desktop.
    virtual QRectF bounds() const = 0;
    virtual void setBounds(const QRectF &bounds) = 0;
    virtual void setSize(QSizeF size) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual void maximize() = 0;
    // Back from minimised (a maximised window stays maximised).
    virtual void restore() = 0;
    // Shows the window, restoring it first when it is minimised.
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    // Moves, resizes and state changes, from the toolkit's events.
    virtual void setEventListener(std::function<void(WindowEvent)> listener) = 0;
};

// Where the window is placed at start and saved at close (the geometry store).
class WindowPlacement {
public:
    virtual ~WindowPlacement() = default;
    // The saved placement, else the default one; then saving starts.
    virtual QCoro::Task<void> restoreAtStartup() = 0;
    // Maximises again when the previous run ended maximised; once.
    virtual void reapplyMaximized() = 0;
    // Saves the current bounds at once, cancelling a pending delayed save.
    virtual void flush() = 0;
    // Brings a window that is off every display back into view.
    virtual void ensureOnScreen() = 0;
    // Moves, resizes and maximising, once the placement listens.
    virtual void onWindowEvent(WindowEvent event) = 0;
};

} // namespace kestro
