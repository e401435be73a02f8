/*
 * Holds one system-wide shortcut and acts on its press: it reads the clipboard, leaves mini mode,
 * surfaces the window and passes the text to the callback. startup must come first, as it stores
 * that callback; setEnabled then keeps the registration in step with the setting.
 */
#include "shell/QuickAddHotkey.h"

#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "platform/Clipboard.h"
#include "platform/GlobalHotkey.h"
#include "shell/MiniWindowController.h"
#include "shell/ShellWindow.h"
#include "shell/WindowSurfacer.h"

#include <QPointer>

namespace kestro {

QuickAddHotkey::QuickAddHotkey(Services services, QObject *parent) : QObject(parent), m_services(services) { }

void QuickAddHotkey::startup(bool enabled, std::function<void(const QString &)> onText)
{
    m_onText = std::move(onText);
    m_services.hotkey->releaseAll();
    // Cleared so that setEnabled(true) grabs the key instead of returning early.
    m_registered = false;
    setEnabled(enabled);
}

void QuickAddHotkey::setEnabled(bool enabled)
{
    if (enabled == m_registered)
        return;
    try {
        if (enabled) {
            QPointer<QuickAddHotkey> self(this);
            m_services.hotkey->grab([self] {
                if (self)
                    runDetached(self->onPressed(), QStringLiteral("QuickAddHotkey.onPressed"));
            });
        } else {
            m_services.hotkey->release();
        }
        m_registered = enabled;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Quick-add shortcut could not be ")
                + (enabled ? QStringLiteral("registered") : QStringLiteral("released")) + QStringLiteral(": ")
                + errorText(e));
        // A failed release ends as false too, so the next switch-on calls grab again.
        m_registered = false;
    }
}

QCoro::Task<void> QuickAddHotkey::onPressed()
{
    QPointer<QuickAddHotkey> self(this);
    QString text;
    // Read before the wait below, so that the text is the one present when the key was pressed.
    if (m_services.clipboard)
        if (const auto content = m_services.clipboard->read())
            text = content->text.trimmed();

    try {
        if (m_services.miniWindow) {
            auto leaving = m_services.miniWindow->requestLeaveAsync();
            co_await leaving;
            if (!self)
                co_return;
        }
        showOnScreen(*m_services.window, m_services.placement);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Quick-add could not surface the window: ") + errorText(e));
    }
    // Reached even when the window could not be surfaced; a clipboard of blanks was trimmed to
    // nothing and is dropped.
    if (!text.isEmpty() && m_onText)
        m_onText(text);
}

} // namespace kestro
