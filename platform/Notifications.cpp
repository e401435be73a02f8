#include "platform/Notifications.h"

#include "platform/DesktopEntry.h"
#include "platform/PlatformError.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

Q_LOGGING_CATEGORY(lcNotify, "kestro.platform.notifications")

namespace kestro {

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString entryPath, QString program, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_entryPath(std::move(entryPath)), m_program(std::move(program))
{
}

FreedesktopNotifications::FreedesktopNotifications(QObject *parent)
    : FreedesktopNotifications(QDBusConnection::sessionBus(), DesktopEntry::defaultPath(),
                               QCoreApplication::applicationFilePath(), parent)
{
}

void FreedesktopNotifications::checkStartMenuShortcut()
{
    if (m_entryPath.isEmpty() || m_program.isEmpty())
        return;
    if (!DesktopEntry::refresh(m_entryPath, m_program))
        qCInfo(lcNotify).noquote() << "Desktop entry could not be written:" << m_entryPath;
}

QCoro::Task<void> FreedesktopNotifications::initNotifications()
{
    if (m_ready)
        co_return;
    checkStartMenuShortcut();
    m_ready = true;
}

QCoro::Task<void> FreedesktopNotifications::showNotification(const QString &title, const QString &body)
{
    co_await initNotifications();
    if (!m_bus.isConnected())
        throw PlatformError(QStringLiteral("no session bus for notifications"));
    auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry::id());
    // replaces_id 0: a new notification each time; timeout -1: the server's default.
    msg << QStringLiteral("Kestro Download") << uint(0) << DesktopEntry::id() << title << body << QStringList()
        << hints << int(-1);
    // A notification server that hangs must not hold up whoever announces.
    QDBusPendingReply<uint> reply = co_await m_bus.asyncCall(msg, 5000);
    if (reply.isError())
        throw PlatformError(reply.error().message(), reply.error().name());
}

} // namespace kestro
