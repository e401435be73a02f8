#pragma once

#include <QSize>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The main window as start-up and shutdown drive it. The real one is a
// frameless Qt Quick window; tests use a recording fake.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;

    // Leaves full screen alone, un-maximises, restores, then sets the size,
    // the minimum size and the title. The window stays hidden.
    virtual void prepare(QSize size, QSize minimum, const QString &title) = 0;
    // The saved placement, else the default one.
    virtual QCoro::Task<void> restorePlacement() = 0;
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
    // Saves the current bounds at once, cancelling a pending delayed save.
    virtual void flushGeometry() = 0;
    // Closes the window for good; the event loop then ends.
    virtual void destroy() = 0;
};

} // namespace kestro
