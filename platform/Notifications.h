#pragma once

#include "platform/DesktopEntry.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Desktop notifications. Both operations throw PlatformError when the desktop
// refuses; callers decide what a failed notification means.
class Notifications {
public:
    virtual ~Notifications() = default;
    // Sets the facility up once per run; later calls do nothing.
    virtual QCoro::Task<void> initNotifications() = 0;
    // initNotifications, then one new notification.
    virtual QCoro::Task<void> showNotification(const QString &title, const QString &body) = 0;
};

// org.freedesktop.Notifications on the session bus. The set-up refreshes the
// desktop entry that the notifications name, so that it starts the program
// that is running now.
class FreedesktopNotifications : public QObject, public Notifications {
    Q_OBJECT
public:
    FreedesktopNotifications(QDBusConnection bus, QString entryPath, QString program, QObject *parent = nullptr);
    // The session bus, the user's entry and the running executable.
    explicit FreedesktopNotifications(QObject *parent = nullptr);

    QCoro::Task<void> initNotifications() override;
    QCoro::Task<void> showNotification(const QString &title, const QString &body) override;

    // Refreshes a stale desktop entry; never fails.
    QCoro::Task<void> checkStartMenuShortcut();
    // How the entry is saved (the program's own, off the loop); plainly unless told.
    void setSaveFile(SaveFile save) { m_save = std::move(save); }
    // "&", "<" and ">" as entities, for servers that render body markup.
    static QString escapeMarkup(const QString &text);

private:
    QDBusConnection m_bus;
    QString m_entryPath;
    QString m_program;
    SaveFile m_save = saveFilePlainly;
    bool m_ready = false;
    std::optional<bool> m_markup; // the server renders markup (asked once)
};

} // namespace kestro
