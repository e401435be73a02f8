#pragma once

#include "shell/ShellWindow.h"

#include <QObject>
#include <QRectF>
#include <chrono>
#include <functional>
#include <optional>

namespace kestro {

class Clock;
class Displays;
class Preferences;

// Remembers where the main window was: restores the saved bounds at start,
// fitted onto a display that is there (else the default placement), saves
// them 300 ms after the last move or resize and keeps the maximised state
// apart. Keys winX, winY, winW, winH (reals) and winMaximized.
class WindowGeometryStore : public QObject, public WindowPlacement {
    Q_OBJECT
public:
    struct Services {
        ShellWindow *window = nullptr;
        Displays *displays = nullptr;
        Clock *clock = nullptr; // the system clock when null
        // The preferences store; may throw (nothing is then read or saved).
        std::function<Preferences *()> preferences;
    };
    static constexpr std::chrono::milliseconds saveDelay{300};

    explicit WindowGeometryStore(Services services, QObject *parent = nullptr);
    ~WindowGeometryStore() override;

    // WindowPlacement: restore (failures logged as "Window state could not
    // be restored: "), then listen to the window's events.
    QCoro::Task<void> restoreAtStartup() override;
    void reapplyMaximized() override;
    void flush() override;
    void ensureOnScreen() override;

    // Throws when the displays or the window refuse.
    void restore();
    std::optional<QRectF> readSavedBounds() const;
    void defaultWindowPlacement();
    void save();
    void saveMaximized(bool maximized);
    void scheduleSave();
    // Saving is off while the mini window is on.
    void suspend();
    void resume();
    bool suspended() const { return m_suspended; }
    bool listening() const { return m_listening; }

    // The window's events, once listening.
    void onWindowEvent(WindowEvent event) override;

private:
    void cancelSave();

    Services m_services;
    Clock *m_clock;
    Preferences *m_preferences = nullptr;
    std::optional<quint64> m_debounce;
    bool m_suspended = false;
    bool m_restoreMaximized = false;
    bool m_listening = false;
};

} // namespace kestro
