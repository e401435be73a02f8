/*
 * Keeps logind's sleep lock by holding on to the descriptor that Inhibit returns. hold sends the
 * request without waiting, the reply handler stores the descriptor, and release closes it.
 * m_wanted carries the latest wish across the wait, so the handler can tell whether the lock is
 * still needed.
 */
#include "platform/KeepAwake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeepAwake, "kestro.platform.keepawake")

namespace kestro {

LogindKeepAwake::LogindKeepAwake(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) { }

void LogindKeepAwake::reportUnavailable(const QString &why)
{
    if (m_reported)
        return;
    m_reported = true;
    qCInfo(lcKeepAwake).noquote() << "Keep-awake unavailable:" << why;
}

void LogindKeepAwake::hold()
{
    m_wanted = true;
    // One request at a time: hold, release, hold during a single wait sends one message, and its
    // reply is kept because m_wanted is true again.
    if (m_fd.isValid() || m_pending)
        return;
    if (!m_bus.isConnected()) {
        reportUnavailable(QStringLiteral("no system bus"));
        return;
    }
    auto msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    msg << QStringLiteral("sleep") << QStringLiteral("Kestro Download") << QStringLiteral("Downloads are running")
        << QStringLiteral("block");
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_pending = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            reportUnavailable(reply.error().name() + QStringLiteral(": ") + reply.error().message());
            return;
        }
        // Released while the request was on its way: dropping the descriptor
        // here ends the lock at once.
        if (m_wanted)
            m_fd = reply.value();
    });
}

void LogindKeepAwake::release()
{
    m_wanted = false;
    // Replacing the descriptor closes our copy. While a request is still pending there is none
    // yet, and m_wanted alone makes the handler drop the reply.
    m_fd = QDBusUnixFileDescriptor();
}

} // namespace kestro
