#include "torrent/UtpMultiplexer.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace kestro {

UtpMultiplexer::UtpMultiplexer(QObject *parent) : QObject(parent), m_random(std::random_device{}()) {}

UtpMultiplexer::~UtpMultiplexer()
{
    stop();
}

UtpMultiplexer::Key UtpMultiplexer::keyOf(const QHostAddress &address, quint16 port, uint16_t id)
{
    // An IPv4 peer may show up as an IPv4-mapped IPv6 address; one form for both.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return {isV4 ? QHostAddress(v4).toString() : address.toString(), port, id};
}

bool UtpMultiplexer::start(const QHostAddress &bindAddress)
{
    if (m_stopped)
        return false;
    if (m_socket)
        return true;
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(bindAddress, 0)) {
        delete socket;
        return false;
    }
    m_socket = socket;
    QObject::connect(m_socket, &QUdpSocket::readyRead, this, &UtpMultiplexer::onReadyRead);
    return true;
}

void UtpMultiplexer::onReadyRead()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const QByteArray data = datagram.data();
        const auto header = utp::readHeader(data);
        if (!header)
            continue;
        auto it = m_connections.find(keyOf(datagram.senderAddress(), quint16(datagram.senderPort()), header->connectionId));
        if (it == m_connections.end())
            continue;
        QPointer<UtpConnection> connection = it->second;
        connection->onPacket(data);
    }
}

QCoro::Task<UtpConnection *> UtpMultiplexer::connect(QString host, quint16 port)
{
    if (!m_socket || m_stopped)
        throw UtpError("utp: multiplexer not started");
    QHostAddress address;
    if (!address.setAddress(host))
        throw UtpError(("utp: bad host " + host).toStdString());

    uint16_t id = 0;
    std::uniform_int_distribution<int> draw(0, 65534);
    do {
        id = uint16_t(draw(m_random));
    } while (id == 0 || m_connections.count(keyOf(address, port, id)));

    auto *connection = new UtpConnection(this, address, port, id, m_timings);
    m_connections[keyOf(address, port, id)] = connection;
    QPointer<UtpConnection> guard = connection;
    try {
        co_await connection->handshake();
    } catch (...) {
        if (guard) {
            unregister(guard);
            guard->shutdown();
        }
        throw;
    }
    if (!guard || guard->isClosed())
        throw UtpError("utp: closed");
    co_return connection;
}

void UtpMultiplexer::unregister(UtpConnection *connection)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->second == connection) {
            m_connections.erase(it);
            return;
        }
    }
}

void UtpMultiplexer::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    std::vector<QPointer<UtpConnection>> all;
    for (auto &[key, connection] : m_connections)
        all.emplace_back(connection);
    for (auto &connection : all)
        if (connection)
            connection->close();
    m_connections.clear();
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void UtpMultiplexer::sendRaw(const QByteArray &bytes, const QHostAddress &address, quint16 port)
{
    if (m_socket)
        m_socket->writeDatagram(bytes, address, port);
}

} // namespace kestro
