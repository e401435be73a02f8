/*
 * Replaces the network side of the bridge with plain public fields: a test sets what the getters
 * report, calls the same interface as the real code, and reads the counters and lists afterwards.
 * Starting and stopping finish without suspending, so their effects and signal are there when the
 * call returns.
 */
#pragma once

// A bridge in memory for tests of the controller and the settings screen.

#include "controller/ExtensionBridge.h"

#include <algorithm>

namespace kestro {

class FakeExtensionBridge : public ExtensionBridge {
public:
    QCoro::Task<void> start() override
    {
        ++starts;
        // With boundPort empty this leaves port() empty too, while the start is still counted and
        // signalled.
        listeningPort = boundPort;
        Q_EMIT bridgeChanged();
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        listeningPort.reset();
        Q_EMIT bridgeChanged();
        co_return;
    }
    std::optional<quint16> port() const override { return listeningPort; }
    std::optional<BridgePing> lastPing() const override { return ping; }
    bool isLive() const override { return live; }
    QStringList approvedIds() const override
    {
        // Sorted in a copy, so the approved field keeps the order of approval.
        QStringList out = approved;
        std::sort(out.begin(), out.end());
        return out;
    }
    void approve(const QString &id) override
    {
        if (!approved.contains(id))
            approved << id;
        // Emitted even for an id already approved, which is not added twice.
        Q_EMIT bridgeChanged();
    }
    void deny(const QString &id) override { denied << id; }
    void revoke(const QString &id) override
    {
        approved.removeAll(id);
        Q_EMIT bridgeChanged();
    }

    std::optional<quint16> boundPort = 47623; // what start() binds; none: every port taken
    std::optional<quint16> listeningPort;
    std::optional<BridgePing> ping;
    bool live = false;
    QStringList approved;
    QStringList denied;
    int starts = 0;
    int stops = 0;
};

} // namespace kestro
