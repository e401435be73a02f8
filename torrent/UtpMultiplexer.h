#pragma once

// Owns one UDP socket and routes its datagrams to the uTP connections opened
// through it or accepted from remotes; other datagrams of unknown connections
// are dropped.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <random>
#include <tuple>

#include <qcoro/qcorotask.h>

#include "torrent/UtpConnection.h"

class QUdpSocket;

namespace kestro {

class UtpMultiplexer : public QObject {
    Q_OBJECT
public:
    explicit UtpMultiplexer(QObject *parent = nullptr);
    ~UtpMultiplexer() override;

    void setTimings(const UtpTimings &timings) { m_timings = timings; }

    // Binds the socket (port 0: one the system picks). False when binding fails or after stop.
    bool start(const QHostAddress &bindAddress = QHostAddress::AnyIPv4, quint16 port = 0);
    quint16 localPort() const;
    // Connections that remotes open to us are accepted and handed over by
    // `incoming` (still owned by the multiplexer); otherwise their SYNs are dropped.
    void setAccepting(bool accepting) { m_accepting = accepting; }
    bool isRunning() const { return m_socket && !m_stopped; }

    // A connected connection, owned by the multiplexer until it shuts down
    // (then deleted later). Throws UtpError.
    QCoro::Task<UtpConnection *> connect(QString host, quint16 port);

    // Closes every connection with a FIN and releases the socket; only once.
    void stop();

    int connectionCount() const { return int(m_connections.size()); }

    // Used by the connections.
    void sendRaw(const QByteArray &bytes, const QHostAddress &address, quint16 port);
    void unregister(UtpConnection *connection);
    bool hasSocket() const { return m_socket != nullptr; }

signals:
    void incoming(UtpConnection *connection);

private:
    // Packets are routed by the sender as well as the id, so one peer cannot
    // inject into another peer's connection by guessing its id.
    using Key = std::tuple<QString, quint16, uint16_t>;
    static Key keyOf(const QHostAddress &address, quint16 port, uint16_t id);

    void onReadyRead();
    void accept(const QHostAddress &address, quint16 port, const utp::Header &syn, const QByteArray &datagram);

    QUdpSocket *m_socket = nullptr;
    bool m_stopped = false;
    bool m_accepting = false;
    std::minstd_rand m_random;
    std::map<Key, UtpConnection *> m_connections;
    UtpTimings m_timings;
};

} // namespace kestro
