#pragma once

// A dbus-daemon of the test's own, so that the desktop layers talk to fake
// services instead of whatever the machine runs.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QUuid>

namespace kestro::test {

class PrivateBus {
public:
    PrivateBus()
    {
        // No service directories: a missing fake must fail at once instead of
        // the daemon trying to start the machine's real service.
        if (!m_config.open())
            return;
        m_config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        m_config.flush();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + m_config.fileName(), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        if (!m_daemon.waitForReadyRead(5000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    bool isUp() const { return !m_address.isEmpty(); }

    // A new connection to the private bus (one for the code under test, one
    // for each fake service).
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryFile m_config;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

} // namespace kestro::test
