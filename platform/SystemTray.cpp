#include "platform/SystemTray.h"

#include "platform/PlatformError.h"

#include <QAction>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <qcoro/qcorotimer.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestro {

namespace {

// The style draws an entry's text "left" by the painter's direction, which
// follows the application rather than the menu: an Arabic menu would keep
// its entries at the left edge. Each entry is drawn in the menu's own.
class MenuDirectionStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_MenuItem && option && painter)
            painter->setLayoutDirection(option->direction);
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// An X panel's tray (XEmbed) owns the selection _NET_SYSTEM_TRAY_S<screen>.
// Asked of X directly: Qt's own question would also settle, for the whole
// process, that no StatusNotifierItem host exists.
bool xTrayManagerPresent()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    if (const int dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool present = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return present;
}

} // namespace

QtSystemTray::QtSystemTray(QObject *parent) : QObject(parent) { }

QtSystemTray::~QtSystemTray()
{
    remove();
}

bool QtSystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtSystemTray::create(const QString &iconPath, const QString &tooltip)
{
    if (m_icon)
        return;
    if (!isAvailable())
        throw PlatformError(QStringLiteral("no system tray"));
    m_menu = std::make_unique<QMenu>();
    auto *style = new MenuDirectionStyle;
    style->setParent(m_menu.get());
    m_menu->setStyle(style);
    m_icon = new QSystemTrayIcon(QIcon(iconPath), this);
    m_icon->setToolTip(tooltip);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The context menu opens by itself on the right button.
        if (reason == QSystemTrayIcon::Trigger && onActivated)
            onActivated();
    });
    m_icon->show();
}

void QtSystemTray::setMenu(const QList<TrayMenuEntry> &entries, Qt::LayoutDirection direction)
{
    if (!m_menu)
        throw PlatformError(QStringLiteral("no tray icon"));
    m_menu->clear();
    m_menu->setLayoutDirection(direction);
    for (const TrayMenuEntry &entry : entries) {
        if (entry.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(entry.label);
        const QString key = entry.key;
        // Queued: the menu's own handling of the click has returned before the
        // entry runs, so an entry that removes the icon (quit) frees no menu
        // that is still at work.
        connect(
            action, &QAction::triggered, this,
            [this, key] {
                if (onMenuKey)
                    onMenuKey(key);
            },
            Qt::QueuedConnection);
    }
}

void QtSystemTray::setTooltip(const QString &text)
{
    if (!m_icon)
        throw PlatformError(QStringLiteral("no tray icon"));
    m_icon->setToolTip(text);
}

void QtSystemTray::remove()
{
    if (m_icon) {
        m_icon->hide();
        delete m_icon;
        m_icon = nullptr;
    }
    m_menu.reset();
}

QCoro::Task<bool> QtSystemTray::waitForHost(QDBusConnection bus, std::chrono::milliseconds limit)
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDeadlineTimer deadline(limit);
    for (;;) {
        if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(watcher))
            co_return true;
        if (xTrayManagerPresent())
            co_return true;
        if (!bus.isConnected() || deadline.hasExpired())
            break;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::min<qint64>(250, std::max<qint64>(1, deadline.remainingTime())));
        co_await timer;
    }
    co_return false;
}

} // namespace kestro
