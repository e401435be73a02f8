#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QMenu;
class QSystemTrayIcon;

namespace kestro {

// One entry of the tray's menu; a separator has no key.
struct TrayMenuEntry {
    QString key;
    QString label;
    bool separator = false;
};

// The notification-area icon: StatusNotifierItem (with its menu over
// dbusmenu) where a host watches, the XEmbed tray otherwise. The operations
// throw PlatformError when there is no tray to put the icon in.
class SystemTray {
public:
    virtual ~SystemTray() = default;
    virtual bool isAvailable() const = 0;
    virtual void create(const QString &iconPath, const QString &tooltip) = 0;
    // Replaces the whole menu, laid out in `direction` (right to left for a
    // right-to-left language: its entries stand at the right).
    virtual void setMenu(const QList<TrayMenuEntry> &entries, Qt::LayoutDirection direction) = 0;
    virtual void setTooltip(const QString &text) = 0;
    virtual void remove() = 0;

    // A click on the icon; a menu entry chosen, by key.
    std::function<void()> onActivated;
    std::function<void(const QString &key)> onMenuKey;
};

// Qt's tray icon. Qt decides once per process whether a StatusNotifierItem
// host exists, so a start with the session waits for one first.
class QtSystemTray : public QObject, public SystemTray {
    Q_OBJECT
public:
    explicit QtSystemTray(QObject *parent = nullptr);
    ~QtSystemTray() override;

    bool isAvailable() const override;
    void create(const QString &iconPath, const QString &tooltip) override;
    void setMenu(const QList<TrayMenuEntry> &entries, Qt::LayoutDirection direction) override;
    void setTooltip(const QString &text) override;
    void remove() override;

    // True once org.kde.StatusNotifierWatcher is on `bus` or an X panel holds
    // the tray, false after `limit` (at once without a bus).
    static QCoro::Task<bool> waitForHost(QDBusConnection bus, std::chrono::milliseconds limit);

private:
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
};

} // namespace kestro
