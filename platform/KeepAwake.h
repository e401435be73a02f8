#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace kestro {

// Keeps the computer from sleeping while downloads run. The caller makes sure
// hold and release alternate; the layer itself only carries them out.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    virtual void hold() = 0;
    virtual void release() = 0;
};

// logind's sleep inhibitor: Inhibit("sleep") hands back a file descriptor and
// the lock lasts as long as we keep it open. Without a system bus (containers,
// CI) there is nothing to do; that is logged once.
class LogindKeepAwake : public QObject, public KeepAwake {
    Q_OBJECT
public:
    explicit LogindKeepAwake(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    void hold() override;
    void release() override;

    bool isHeld() const { return m_fd.isValid(); }
    bool isPending() const { return m_pending; }

private:
    void reportUnavailable(const QString &why);

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_fd;
    bool m_wanted = false;
    bool m_pending = false;
    bool m_reported = false;
};

} // namespace kestro
