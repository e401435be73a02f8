#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Clipboard;
class GlobalHotkey;
class MiniWindowController;
class ShellWindow;
class WindowPlacement;

// Ctrl+Alt+V from anywhere: brings the window forward and hands the
// clipboard's text to the link parser (DownloadController::handleText).
class QuickAddHotkey : public QObject {
    Q_OBJECT
public:
    struct Services {
        GlobalHotkey *hotkey = nullptr;
        Clipboard *clipboard = nullptr;
        ShellWindow *window = nullptr;
        WindowPlacement *placement = nullptr;
        MiniWindowController *miniWindow = nullptr; // none: no mini mode to leave
    };

    explicit QuickAddHotkey(Services services, QObject *parent = nullptr);

    // Releases every key of ours, then registers when `enabled`.
    void startup(bool enabled, std::function<void(const QString &)> onText);
    // A failure is logged ("Quick-add shortcut could not be registered: ...")
    // and leaves registered() false.
    void setEnabled(bool enabled);
    bool registered() const { return m_registered; }

    // The key went down.
    QCoro::Task<void> onPressed();

private:
    Services m_services;
    std::function<void(const QString &)> m_onText;
    bool m_registered = false;
};

} // namespace kestro
