#pragma once

// What the controller and the settings screen use of the browser-extension
// bridge. The shell's BrowserBridgeServer is the real one; FakeExtensionBridge
// (controller/ExtensionBridgeFake.h) stands in for tests.

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The last /ping the bridge answered.
struct BridgePing {
    QDateTime time;
    QString browser; // the X-Kestro-Browser header; empty when absent
};

class ExtensionBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Listens on the first free port of its range; nothing when listening.
    // Failing to bind any port is logged, not thrown.
    virtual QCoro::Task<void> start() = 0;
    // Stops listening, drops open connections and the pending list.
    virtual QCoro::Task<void> stop() = 0;
    // The bound port; none when not listening.
    virtual std::optional<quint16> port() const = 0;
    virtual std::optional<BridgePing> lastPing() const = 0;
    // A ping less than 180 seconds old.
    virtual bool isLive() const = 0;
    // Sorted.
    virtual QStringList approvedIds() const = 0;
    // An invalid id does nothing. Written to the preferences when the set changed.
    virtual void approve(const QString &id) = 0;
    // Drops it from the pending list; it may ask again.
    virtual void deny(const QString &id) = 0;
    virtual void revoke(const QString &id) = 0;

signals:
    // Listening state, port, last ping or the approved list.
    void bridgeChanged();
};

} // namespace kestro
