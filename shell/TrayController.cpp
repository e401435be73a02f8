/*
 * Links the tray icon to the main window and to the actions given through setActions(). Clicks
 * show the window; menu picks come back as keys and are matched to an action. Menu and tooltip
 * updates reach the tray only between init() and dispose(), and are dropped outside that span.
 */
#include "shell/TrayController.h"

#include "controller/Clock.h"
#include "core/texts/Localisation.h"
#include "platform/SystemTray.h"
#include "shell/ShellWindow.h"
#include "shell/WindowSurfacer.h"

namespace kestro {

const QString TrayController::productTitle = QStringLiteral("Kestro Download");

TrayController::TrayController(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_throttle(m_services.clock ? *m_services.clock : Clock::system())
{
}

// Each key needs its branch in onMenuItem(); a pick with an unmatched key does nothing.
QList<QPair<QString, QString>> TrayController::menuLayout()
{
    return {{QStringLiteral("show"), QStringLiteral("trayShow")},
            {QString(), QString()},
            {QStringLiteral("pause_all"), QStringLiteral("trayPauseAll")},
            {QStringLiteral("resume_all"), QStringLiteral("trayResumeAll")},
            {QStringLiteral("open_folder"), QStringLiteral("trayOpenFolder")},
            {QString(), QString()},
            {QStringLiteral("quit"), QStringLiteral("trayQuit")}};
}

void TrayController::init()
{
    if (m_initialised)
        return;
    SystemTray &tray = *m_services.tray;
    // The callbacks are in place before the icon exists. The flag is set only after create()
    // returns, so an init() that threw can be tried again, and before buildMenu(), which would
    // otherwise return at once.
    tray.onActivated = [this] { showWindow(); };
    tray.onMenuKey = [this](const QString &key) { onMenuItem(key); };
    tray.create(m_services.iconPath, productTitle);
    m_initialised = true;
    buildMenu();
}

void TrayController::buildMenu()
{
    if (!m_initialised)
        return;
    QList<TrayMenuEntry> entries;
    // An empty key becomes a separator. Labels are looked up on each build, which is why a
    // language change needs a new one.
    for (const auto &[key, label] : menuLayout())
        entries << (key.isEmpty() ? TrayMenuEntry{{}, {}, true} : TrayMenuEntry{key, kestro::uiText(label)});
    m_services.tray->setMenu(entries, currentLang() == AppLang::ar ? Qt::RightToLeft : Qt::LeftToRight);
}

void TrayController::onMenuItem(const QString &key)
{
    const std::function<void()> *action = nullptr;
    if (key == QLatin1String("show")) {
        showWindow();
        return;
    }
    if (key == QLatin1String("pause_all"))
        action = &m_actions.onPauseAll;
    else if (key == QLatin1String("resume_all"))
        action = &m_actions.onResumeAll;
    else if (key == QLatin1String("open_folder"))
        action = &m_actions.onOpenFolder;
    else if (key == QLatin1String("quit"))
        action = &m_actions.onQuit;
    // An action that was never set is an empty function, and calling it would throw.
    if (action && *action)
        (*action)();
}

void TrayController::showWindow()
{
    showOnScreen(*m_services.window, m_services.placement);
}

void TrayController::setTooltip(const QString &text)
{
    if (!m_initialised)
        return;
    // When offer() returns nothing, the tooltip stays as it is.
    if (const auto shown = m_throttle.offer(text))
        m_services.tray->setTooltip(*shown);
}

void TrayController::resetTooltip()
{
    if (!m_initialised)
        return;
    m_services.tray->setTooltip(m_throttle.reset());
}

void TrayController::dispose()
{
    if (!m_initialised)
        return;
    // The callbacks hold a plain pointer to this controller, so they are cleared before the icon
    // is removed. With the flag cleared as well, init() can create the icon again.
    m_services.tray->onActivated = nullptr;
    m_services.tray->onMenuKey = nullptr;
    m_services.tray->remove();
    m_initialised = false;
}

} // namespace kestro
