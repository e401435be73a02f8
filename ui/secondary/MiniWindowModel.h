#pragma once

#include "controller/ShellHooks.h"
#include "core/records/DownloadTask.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;

// What the floating mini window shows: the item the shell holds, else the
// current task (currentTask).
class MiniWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool hasItem READ hasItem NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(bool miniMode READ miniMode NOTIFY miniModeChanged)
public:
    // How the view leaves mini mode, and then restores and focuses the window.
    struct Window {
        std::function<QCoro::Task<void>()> leaveMiniMode;
        std::function<void()> restoreAndFocus;
    };

    MiniWindowModel(DownloadController &controller, Window window, QObject *parent = nullptr);

    static std::optional<MiniWindowItem> itemFor(const std::optional<MiniWindowItem> &held,
                                                 const DownloadTaskList &tasks);
    // The progress rounded to a whole number, and "%".
    static QString percentOf(double progress);

    // The shell's current item (none when it holds none).
    void setHeldItem(std::optional<MiniWindowItem> item);
    void setWindow(Window window) { m_window = std::move(window); }
    // The window's root shows the mini view instead of the frame.
    bool miniMode() const { return m_miniMode; }
    void setMiniMode(bool on);

    bool hasItem() const { return m_item.has_value(); }
    QString title() const { return m_item ? m_item->title : QString(); }
    double progress() const { return m_item ? m_item->progress : 0; }
    QString percentText() const { return percentOf(progress()); }
    // A paused transfer's last speed is no speed.
    QString speedText() const { return m_item && !m_item->paused ? m_item->speedText : QString(); }
    bool paused() const { return m_item && m_item->paused; }

    Q_INVOKABLE void togglePause();
    // Cancels the download and brings the main window back.
    Q_INVOKABLE void cancel();
    QCoro::Task<void> expandAsync();
    Q_INVOKABLE void expand() { expandAsync(); }

    void rebuild();

signals:
    void changed();
    void miniModeChanged();

private:
    DownloadController &m_controller;
    Window m_window;
    std::optional<MiniWindowItem> m_held;
    std::optional<MiniWindowItem> m_item;
    bool m_miniMode = false;
};

} // namespace kestro
