/*
 * Stands in for a real window: calls that change it are mostly written to a log and kept in plain
 * public fields, which a test reads or sets directly. Logging goes through note(), which adds the
 * entry first and then throws PlatformError if the entry's first word is in the refuse set. Since
 * the methods call it before they touch a field, a refused step is visible in the log but changes
 * no state and raises no event. Moving and resizing tell the listener at once, inside the call.
 */
#pragma once

// A window that records what the shell asks of it, and refuses the steps a
// test names.

#include "platform/PlatformError.h"
#include "shell/ShellWindow.h"

#include <QSet>
#include <QStringList>

namespace kestro::test {

class FakeWindow : public ShellWindow {
public:
    void prepare(QSize size, QSize minimum, const QString &) override
    {
        note(QStringLiteral("prepare"));
        rect.setSize(size);
        minimum_ = minimum;
    }
    void hideSystemTitleBar() override { note(QStringLiteral("strip")); }
    void showAndFocus() override
    {
        note(QStringLiteral("showAndFocus"));
        visible = true;
        minimized = false;
    }
    void showMinimized() override
    {
        note(QStringLiteral("showMinimized"));
        minimized = true;
    }
    void hide() override
    {
        note(QStringLiteral("hide"));
        visible = false;
    }
    void interceptClose(std::function<void()> onClose) override { closeHandler = std::move(onClose); }
    void startUi() override { mounted = true; }
    bool isUiMounted() const override { return mounted; }
    void destroy() override { note(QStringLiteral("destroy")); }

    QRectF bounds() const override
    {
        // Asking for the bounds is logged too, so a test can check when the shell reads them. The
        // method is const and the log is not mutable, hence the cast; a FakeWindow must therefore
        // not be declared const.
        const_cast<FakeWindow *>(this)->note(QStringLiteral("bounds?"));
        return rect;
    }
    void setBounds(const QRectF &bounds) override
    {
        note(QStringLiteral("bounds %1,%2 %3x%4")
                 .arg(bounds.x())
                 .arg(bounds.y())
                 .arg(bounds.width())
                 .arg(bounds.height()));
        rect = bounds;
        emitEvent(WindowEvent::moved);
    }
    void setSize(QSizeF size) override
    {
        note(QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()));
        rect.setSize(size);
        emitEvent(WindowEvent::resized);
    }
    void setMinimumSize(QSize size) override
    {
        note(QStringLiteral("minsize %1x%2").arg(size.width()).arg(size.height()));
        minimum_ = size;
    }
    bool isMaximized() const override { return maximized; }
    bool isMinimized() const override { return minimized; }
    bool isFullScreen() const override { return fullScreen; }
    void maximize() override
    {
        note(QStringLiteral("maximize"));
        maximized = true;
    }
    void restore() override
    {
        // Only the minimized flag is cleared; a window that was maximized stays so.
        note(QStringLiteral("restore"));
        minimized = false;
    }
    void show() override
    {
        note(QStringLiteral("show"));
        minimized = false;
        visible = true;
    }
    void focus() override { note(QStringLiteral("focus")); }
    void setAlwaysOnTop(bool onTop) override
    {
        note(onTop ? QStringLiteral("ontop") : QStringLiteral("untop"));
        this->onTop = onTop;
    }
    void setEventListener(std::function<void(WindowEvent)> l) override { listener = std::move(l); }

    void emitEvent(WindowEvent e)
    {
        // Events raised before a listener is set are dropped.
        if (listener)
            listener(e);
    }

    QStringList log;
    // A step whose log word starts with one of these throws.
    QSet<QString> refuse;
    QRectF rect{0, 0, 860, 600};
    QSize minimum_;
    bool visible = false, minimized = false, maximized = false, fullScreen = false, onTop = false, mounted = false;
    std::function<void()> closeHandler;
    std::function<void(WindowEvent)> listener;

private:
    void note(const QString &what)
    {
        log << what;
        // Only the part before the first space is compared: refusing "bounds" stops "bounds 10,20
        // 860x600" but not the query "bounds?".
        const QString word = what.section(u' ', 0, 0);
        if (refuse.contains(word))
            throw PlatformError(QStringLiteral("refused by the compositor"));
    }
};

} // namespace kestro::test
