/*
 * Routes the datagrams of one UDP socket to its connections by sender address, port and connection
 * id. Connections are registered in m_connections before their first packet goes out, by connect()
 * for ours and by accept() for a remote's SYN, so that onReadyRead() can find them for the
 * replies. Their own packets leave through sendRaw(). start() must succeed before connect(), and
 * stop() is final.
 */
#include "torrent/UtpMultiplexer.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <QVariant>

namespace kestro {

UtpMultiplexer::UtpMultiplexer(QObject *parent) : QObject(parent), m_random(std::random_device{}()) { }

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

quint16 UtpMultiplexer::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

bool UtpMultiplexer::start(const QHostAddress &bindAddress, quint16 port)
{
    if (m_stopped)
        return false;
    // A second start keeps the first binding, even when it names another address or port.
    if (m_socket)
        return true;
    auto *socket = new QUdpSocket(this);
    // Straight to the peer: asking the system's proxy set-up (libproxy) waits
    // on the event loop, and no proxy is used anywhere.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->bind(bindAddress, port)) {
        delete socket;
        return false;
    }
    // A burst of a peer's window must fit while we are busy elsewhere: the
    // default buffer holds ~150 packets, and every drop halves the peer's window.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(utp::kMaxReorderBytes));
    // Set only after a successful bind, so a failed start leaves no socket and can be tried again.
    m_socket = socket;
    QObject::connect(m_socket, &QUdpSocket::readyRead, this, &UtpMultiplexer::onReadyRead);
    return true;
}

void UtpMultiplexer::onReadyRead()
{
    // The socket is tested on each round because a handler of incoming may call stop(), which sets
    // it to null.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const QByteArray data = datagram.data();
        const auto header = utp::readHeader(data);
        if (!header)
            continue;
        auto it =
            m_connections.find(keyOf(datagram.senderAddress(), quint16(datagram.senderPort()), header->connectionId));
        if (it == m_connections.end()) {
            if (m_accepting && header->type == utp::Syn && !m_stopped)
                accept(datagram.senderAddress(), quint16(datagram.senderPort()), *header, data);
            continue;
        }
        QPointer<UtpConnection> connection = it->second;
        connection->onPacket(data);
    }
}

void UtpMultiplexer::accept(const QHostAddress &address, quint16 port, const utp::Header &syn,
                            const QByteArray &datagram)
{
    // A SYN with id 700 is registered under 701, and 65535 wraps to 0. A repeated SYN still
    // carries 700, so it normally misses the lookup in onReadyRead() and comes here again.
    const uint16_t receiveId = uint16_t(syn.connectionId + 1);
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    const QHostAddress remote = isV4 ? QHostAddress(v4) : address;
    // Its later packets carry the SYN's id + 1.
    const Key key = keyOf(remote, port, receiveId);
    if (const auto known = m_connections.find(key); known != m_connections.end()) {
        known->second->onPacket(datagram); // a SYN again: our answer was lost
        return;
    }
    auto *connection = new UtpConnection(this, remote, port, receiveId, m_timings);
    m_connections[key] = connection;
    connection->acceptSyn(syn, uint16_t(std::uniform_int_distribution<int>(1, 65535)(m_random)));
    emit incoming(connection);
}

QCoro::Task<UtpConnection *> UtpMultiplexer::connect(QString host, quint16 port)
{
    if (!m_socket || m_stopped)
        throw UtpError("utp: multiplexer not started");
    QHostAddress address;
    // Takes a literal IP address only; setAddress() resolves no host names.
    if (!address.setAddress(host))
        throw UtpError(("utp: bad host " + host).toStdString());

    uint16_t id = 0;
    // With 0 drawn again, ids run from 1 to 65534, so id + 1 still fits 16 bits.
    std::uniform_int_distribution<int> draw(0, 65534);
    do {
        id = uint16_t(draw(m_random));
    } while (id == 0 || m_connections.count(keyOf(address, port, id)));

    auto *connection = new UtpConnection(this, address, port, id, m_timings);
    m_connections[keyOf(address, port, id)] = connection;
    // The connection may be deleted while the handshake is awaited; the raw pointer must not be
    // used before this guard is checked.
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
    // Searches by pointer, as the caller passes no key. One that is not registered is ignored, so
    // a second call does nothing.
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
    // Closing a connection may unregister it, which would invalidate an iterator over
    // m_connections, so the loop runs over a copy. The socket stays open until the loop ends, to
    // let the FINs out.
    std::vector<QPointer<UtpConnection>> all;
    for (auto &[key, connection] : m_connections)
        all.emplace_back(connection);
    for (auto &connection : all)
        if (connection)
            connection->close();
    m_connections.clear();
    if (m_socket) {
        m_socket->close();
        // Deleted later because stop() may run inside this socket's own readyRead signal.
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
