/*
 * Answers the window's close and minimise events by quitting, hiding to the tray, minimising or
 * entering the mini window. The settings are asked of the controller on each event, not kept here.
 * Coroutines go through runDetached, so the handlers themselves never wait.
 */
#include "shell/AppShellState.h"

#include "controller/DownloadController.h"
#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/texts/Localisation.h"
#include "platform/Notifications.h"
#include "shell/MiniWindowController.h"
#include "shell/ShellWindow.h"

#include <qcoro/qcorotask.h>

namespace kestro {

namespace {

QCoro::Task<void> showTrayNotice(Notifications *notifications)
{
    try {
        co_await notifications->showNotification(QStringLiteral("Kestro Download"),
                                                 kestro::uiText("minimizedToTrayToast"));
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("AppShellState.onClose"), errorText(e));
    }
}

} // namespace

AppShellState::AppShellState(Context context, QObject *parent) : QObject(parent), m_context(std::move(context)) { }

void AppShellState::onClose()
{
    ShellWindow *window = m_context.window;
    // Comes before every branch below, so the placement is saved however the close ends.
    if (m_context.placement)
        m_context.placement->flush();
    if (!window->isUiMounted())
        return;
    if (!m_context.controller->settings().minimizeToTray) {
        m_context.quit();
        return;
    }
    // An unset trayAvailable counts as no tray.
    if (!m_context.trayAvailable || !m_context.trayAvailable()) {
        window->showMinimized();
        return;
    }
    window->hide();
    if (m_trayNoticeShown)
        return;
    // Set even when there is no notifications object, and before the notice runs, so a second
    // close starts none.
    m_trayNoticeShown = true;
    if (m_context.notifications)
        runDetached(showTrayNotice(m_context.notifications), QStringLiteral("AppShellState.showTrayNotice"));
}

void AppShellState::onMinimize()
{
    if (!m_context.miniWindow || !m_context.controller->settings().floatingWindow)
        return;
    const DownloadTaskList &tasks = m_context.controller->queue().tasks();
    // One running download is enough; with none the window stays plainly minimised.
    if (std::none_of(tasks.begin(), tasks.end(), [](const DownloadTaskPtr &t) { return t->isRunning(); }))
        return;
    runDetached(m_context.miniWindow->requestEnter(), QStringLiteral("MiniWindowController.requestEnter"));
}

} // namespace kestro
