/*
 * Shows desktop notifications over the session bus. The first showNotification runs the set-up,
 * which refreshes the desktop entry, and asks the server whether it renders markup; both results
 * are remembered in the object. The text is escaped to suit that answer before Notify is sent, and
 * a refusal reaches the caller as PlatformError.
 */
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

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString entryPath, QString program,
                                                   QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_entryPath(std::move(entryPath)), m_program(std::move(program))
{
}

// Needs an existing QCoreApplication: without one the program path is empty, and the set-up then
// skips the desktop entry.
FreedesktopNotifications::FreedesktopNotifications(QObject *parent)
    : FreedesktopNotifications(QDBusConnection::sessionBus(), DesktopEntry::defaultPath(),
                               QCoreApplication::applicationFilePath(), parent)
{
}

QCoro::Task<void> FreedesktopNotifications::checkStartMenuShortcut()
{
    if (m_entryPath.isEmpty() || m_program.isEmpty())
        co_return;
    const QString path = m_entryPath;
    // A failed save is only logged, so notifications go on without a fresh entry.
    if (!co_await DesktopEntry::refresh(path, m_program, m_save))
        qCInfo(lcNotify).noquote() << "Desktop entry could not be written:" << path;
}

QString FreedesktopNotifications::escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an inserted entity is not escaped again: "R&D"
    // becomes "R&amp;D".
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

QCoro::Task<void> FreedesktopNotifications::initNotifications()
{
    if (m_ready)
        co_return;
    // Ready from here: a notification meanwhile does not save the entry twice.
    m_ready = true;
    co_await checkStartMenuShortcut();
}

QCoro::Task<void> FreedesktopNotifications::showNotification(const QString &title, const QString &body)
{
    // Comes before the bus check, so the desktop entry is refreshed even when there is no session
    // bus.
    co_await initNotifications();
    if (!m_bus.isConnected())
        throw PlatformError(QStringLiteral("no session bus for notifications"));
    auto msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    if (!m_markup) {
        // Servers that render markup would read names from web pages as tags.
        auto caps = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
        // Waits five seconds at most. The result is kept for the object's lifetime, including the
        // true that a failed query yields.
        QDBusPendingReply<QStringList> capsReply = co_await m_bus.asyncCall(caps, 5000);
        // Unknown: escape, a stray "&amp;" is better than markup from a page.
        m_markup = capsReply.isError() || capsReply.value().contains(QStringLiteral("body-markup"));
    }
    const QString shownTitle = *m_markup ? escapeMarkup(title) : title;
    const QString shownBody = *m_markup ? escapeMarkup(body) : body;
    QVariantMap hints;
    // The entry's id goes out twice: as this hint, and below in the icon argument. The explicit
    // uint and int there matter because D-Bus matches a call by its exact argument types.
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry::id());
    // replaces_id 0: a new notification each time; timeout -1: the server's default.
    msg << QStringLiteral("Kestro Download") << uint(0) << DesktopEntry::id() << shownTitle << shownBody
        << QStringList() << hints << int(-1);
    // A notification server that hangs must not hold up whoever announces.
    QDBusPendingReply<uint> reply = co_await m_bus.asyncCall(msg, 5000);
    // The readable message becomes what(), the D-Bus error name becomes code().
    if (reply.isError())
        throw PlatformError(reply.error().message(), reply.error().name());
}

} // namespace kestro
