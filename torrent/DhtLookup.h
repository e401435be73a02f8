#pragma once

// Finds the peers of one torrent in the BitTorrent DHT (BEP 5): asks nodes
// `get_peers` for the info-hash, closest nodes first, and hands every new
// peer address to its owner. A client only: it answers no queries, keeps no
// routing table beyond this lookup's candidates and never announces itself.
// Private torrents must not use it.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "torrent/InfoHash.h"

#include <qcoro/qcorotask.h>

class QUdpSocket;

namespace kestro {

class BValue;

struct DhtContact {
    QHostAddress address;
    quint16 port = 0;
    QByteArray nodeId; // 20 bytes; empty for a bootstrap router
};

struct DhtRouter {
    QString host;
    quint16 port = 0;
};

class DhtLookup : public QObject {
    Q_OBJECT
public:
    using PeersCallback = std::function<void(const QStringList &peers)>;
    using HostLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host, std::chrono::milliseconds timeout)>;

    static constexpr int queriesPerRound = 8;
    static constexpr int maxNodes = 400;

    DhtLookup(const InfoHash &target, PeersCallback onPeers, QObject *parent = nullptr);
    ~DhtLookup() override;

    // Binds, looks the routers up and starts the rounds. Owners need not wait.
    QCoro::Task<void> start();
    // Stops at once; safe to call again and while start is still waiting.
    void close();

    // The routers every lookup starts from: a process-wide setting whose
    // default is the public list; tests and benchmarks point it at local nodes.
    static QList<DhtRouter> defaultBootstrapRouters();
    static QList<DhtRouter> bootstrapRouters();
    static void setBootstrapRouters(const QList<DhtRouter> &routers);

    // Asks every node kept so far once more, closest first, at the quick
    // pace of a new lookup: peers that joined since are found this way.
    void repeat();
    // Nothing left to ask: every node kept has been queried.
    bool isExhausted() const;

    // A node learned elsewhere (for example from a peer's PORT message).
    void addNode(const QHostAddress &address, quint16 port, const QByteArray &nodeId);

    // Injectable waits and lookups, so that tests run in milliseconds.
    // An interval of 0 runs no timer: rounds run only through round().
    void setRoundInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    void setHostLookup(HostLookup lookup) { m_lookup = std::move(lookup); }

    // One round: up to 8 queries to the closest nodes not yet asked.
    void round();
    // Negative when a is closer to the target than b; nodes without an id
    // (routers) come last.
    int compareDistance(QByteArrayView a, QByteArrayView b) const;
    static QByteArray getPeersQuery(QByteArrayView transactionId, QByteArrayView nodeId, QByteArrayView target);
    // Takes in the peers and nodes of an answer already matched to its query
    // (reachable without a socket, for the fuzz target).
    void handleAnswer(const BValue &message);

    const QByteArray &nodeId() const { return m_nodeId; }
    QStringList nodeKeys() const { return m_order; }
    qsizetype queriedCount() const { return m_queried.size(); }
    bool isRunning() const { return m_timer.isActive(); }
    quint16 localPort() const; // 0 without a socket

private:
    struct Pending {
        QString key;
        int tick = 0;
    };

    void sendGetPeers(const QString &key, const DhtContact &contact);
    void onDatagram();
    void storeNode(const QString &key, DhtContact contact);
    QList<QString> sortedKeys(const QList<QString> &keys) const;

    QByteArray m_target;
    PeersCallback m_onPeers;
    QByteArray m_nodeId;
    QUdpSocket *m_socket = nullptr;
    bool m_closed = false;
    QRandomGenerator m_random;
    QHash<QString, DhtContact> m_nodes;
    QList<QString> m_order; // keys of m_nodes in insertion order
    QSet<QString> m_queried;
    QSet<QString> m_seenPeers;
    QHash<QByteArray, Pending> m_pending; // by transaction id
    QTimer m_timer;
    int m_round = 0;
    int m_tick = 0;
    std::chrono::milliseconds m_interval{4000};
    std::chrono::milliseconds m_lookupTimeout{6000};
    HostLookup m_lookup;
};

// 20 bytes from the secure random source.
QByteArray randomNodeId();

} // namespace kestro
