#include "shell/AppShellState.h"

#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/Notifications.h"
#include "shell/ShellWindow.h"

#include <qcoro/qcorotask.h>

namespace kestro {

namespace {

QCoro::Task<void> showTrayNotice(Notifications *notifications)
{
    try {
        co_await notifications->showNotification(QStringLiteral("Kestro Download"), kestro::uiText("minimizedToTrayToast"));
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("AppShellState.onClose"), errorText(e));
    }
}

} // namespace

AppShellState::AppShellState(Context context, QObject *parent) : QObject(parent), m_context(std::move(context)) {}

void AppShellState::onClose()
{
    ShellWindow *window = m_context.window;
    window->flushGeometry();
    if (!window->isUiMounted())
        return;
    if (!m_context.controller->settings().minimizeToTray) {
        m_context.quit();
        return;
    }
    if (!m_context.trayAvailable || !m_context.trayAvailable()) {
        window->showMinimized();
        return;
    }
    window->hide();
    if (m_trayNoticeShown)
        return;
    m_trayNoticeShown = true;
    if (m_context.notifications)
        runDetached(showTrayNotice(m_context.notifications), QStringLiteral("AppShellState.showTrayNotice"));
}

} // namespace kestro
