/*
 * Runs an iterative search over UDP: a round queries the closest known nodes, and their answers
 * supply peers for the owner and further nodes for later rounds. start() has to bind the socket
 * and store the resolved routers first, because round() and the datagram handler do nothing
 * without a socket. Replies are matched through m_pending by transaction id and sender before
 * handleAnswer() sees them. m_nodes holds the candidates, m_order lists their keys, and m_queried
 * keeps a node from being asked twice until repeat() clears it.
 */
#include "torrent/DhtLookup.h"

#include "torrent/Bencode.h"
#include "torrent/HostLookup.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QUdpSocket>
#include <QtEndian>
#include <algorithm>

#include <openssl/rand.h>

namespace kestro {

namespace {

// Answers older than this many ticks are no longer expected.
constexpr int pendingTicks = 6;

QList<DhtRouter> &routerSetting()
{
    static QList<DhtRouter> routers = DhtLookup::defaultBootstrapRouters();
    return routers;
}

// Candidates, queried nodes and pending queries share this text form, so a reply's sender must be
// formatted the same way to match its query.
QString nodeKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

} // namespace

QByteArray randomNodeId()
{
    QByteArray id(20, '\0');
    // If OpenSSL cannot supply bytes, the system generator fills the same buffer as 20 / 4 = 5
    // words of 32 bits.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(id.data()), int(id.size())) != 1)
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(id.data()), id.size() / 4);
    return id;
}

DhtLookup::DhtLookup(const InfoHash &target, PeersCallback onPeers, QObject *parent)
    : QObject(parent), m_target(target.bytes()), m_onPeers(std::move(onPeers)), m_nodeId(randomNodeId()),
      m_random(QRandomGenerator::global()->generate()), m_lookup(&lookupHost)
{
    connect(&m_timer, &QTimer::timeout, this, &DhtLookup::round);
}

DhtLookup::~DhtLookup()
{
    close();
}

QList<DhtRouter> DhtLookup::defaultBootstrapRouters()
{
    return {{QStringLiteral("router.bittorrent.com"), 6881},
            {QStringLiteral("dht.transmissionbt.com"), 6881},
            {QStringLiteral("router.utorrent.com"), 6881},
            {QStringLiteral("dht.libtorrent.org"), 25401}};
}

QList<DhtRouter> DhtLookup::bootstrapRouters()
{
    return routerSetting();
}

void DhtLookup::setBootstrapRouters(const QList<DhtRouter> &routers)
{
    routerSetting() = routers;
}

quint16 DhtLookup::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

QCoro::Task<void> DhtLookup::start()
{
    if (m_closed || m_socket)
        co_return;
    // The lookup can be deleted while the coroutine is suspended, so the guard has to be tested
    // after each wait before a member is touched.
    QPointer<DhtLookup> self(this);
    auto *socket = new QUdpSocket(this);
    // Straight to the nodes: asking the system's proxy set-up (libproxy) waits
    // on the event loop, and no proxy is used anywhere.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        delete socket;
        co_return;
    }
    // Set before the first wait, so a second start() returns at the check above. After a failed
    // bind it stays null and start() can be tried again.
    m_socket = socket;
    connect(m_socket, &QUdpSocket::readyRead, this, &DhtLookup::onDatagram);

    // A local copy keeps the callable alive across the waits, even if the lookup is destroyed or
    // given another one meanwhile.
    const HostLookup lookup = m_lookup;
    for (const DhtRouter &router : bootstrapRouters()) {
        const QList<QHostAddress> addresses = co_await lookup(router.host, m_lookupTimeout);
        if (!self || m_closed)
            co_return; // close() has already let the socket go
        for (const QHostAddress &a : addresses)
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                storeNode(nodeKey(a, router.port), DhtContact{a, router.port, {}});
    }
    round();
    if (m_interval.count() > 0)
        m_timer.start(m_interval);
}

void DhtLookup::close()
{
    // Nothing resets this flag, so a closed lookup cannot be started again, and a start() still
    // waiting on a host stops when it resumes.
    m_closed = true;
    m_timer.stop();
    if (m_socket) {
        m_socket->close();
        // Deleted later: close() may run inside the socket's own signal.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void DhtLookup::repeat()
{
    if (m_closed || !m_socket)
        return;
    // m_seenPeers is kept, so the second pass reports just the peers not handed out before. m_tick
    // also runs on, because the ages of pending queries are measured against it.
    m_queried.clear();
    m_round = 0;
    round();
}

bool DhtLookup::isExhausted() const
{
    // Also true while no node is known, as before start().
    return std::all_of(m_order.cbegin(), m_order.cend(),
                       [this](const QString &key) { return m_queried.contains(key); });
}

void DhtLookup::addNode(const QHostAddress &address, quint16 port, const QByteArray &nodeId)
{
    const QString key = nodeKey(address, port);
    // m_queried is checked as well because pruning removes a node from m_nodes but leaves its key
    // there; without it, a dropped node could return and be stored again.
    if (port != 0 && !m_queried.contains(key) && !m_nodes.contains(key))
        storeNode(key, DhtContact{address, port, nodeId});
}

void DhtLookup::storeNode(const QString &key, DhtContact contact)
{
    // A known key gets its contact replaced but no second entry in m_order, which must list each
    // key of m_nodes once.
    if (!m_nodes.contains(key))
        m_order << key;
    m_nodes.insert(key, std::move(contact));
}

int DhtLookup::compareDistance(QByteArrayView a, QByteArrayView b) const
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? 1 : -1);
    // Distance is the XOR with the target, and the first differing byte decides. With target byte
    // 0x10, a = 0x12 and b = 0x30 give 0x02 and 0x20, so a is closer and the result is -1.
    const qsizetype n = std::min<qsizetype>({20, m_target.size(), a.size(), b.size()});
    for (qsizetype i = 0; i < n; ++i) {
        const uchar t = uchar(m_target[i]);
        const int da = uchar(a[i]) ^ t, db = uchar(b[i]) ^ t;
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

QList<QString> DhtLookup::sortedKeys(const QList<QString> &keys) const
{
    std::vector<std::pair<QString, QByteArray>> byId;
    byId.reserve(size_t(keys.size()));
    for (const QString &key : keys)
        byId.emplace_back(key, m_nodes.value(key).nodeId);
    // Stable, so nodes at equal distance, such as routers without an id, keep their relative
    // order.
    std::stable_sort(byId.begin(), byId.end(),
                     [this](const auto &x, const auto &y) { return compareDistance(x.second, y.second) < 0; });
    QList<QString> sorted;
    sorted.reserve(keys.size());
    for (const auto &entry : byId)
        sorted << entry.first;
    return sorted;
}

void DhtLookup::round()
{
    if (m_closed || !m_socket)
        return;
    ++m_tick;
    // A query sent at tick 1 is still accepted at tick 7 (7 - 1 = 6) and dropped at tick 8. This
    // runs before the pace check below, so queries expire in skipped rounds too.
    for (auto it = m_pending.begin(); it != m_pending.end();)
        it = m_tick - it->tick > pendingTicks ? m_pending.erase(it) : std::next(it);
    ++m_round;
    // Every tick for the first 8 rounds, then every third.
    if (m_round > 8 && m_round % 3 != 0)
        return;

    QList<QString> fresh;
    for (const QString &key : std::as_const(m_order))
        if (!m_queried.contains(key))
            fresh << key;
    const QList<QString> closest = sortedKeys(fresh);
    for (qsizetype i = 0; i < closest.size() && i < queriesPerRound; ++i) {
        m_queried.insert(closest[i]);
        sendGetPeers(closest[i], m_nodes.value(closest[i]));
    }

    // Pruning follows the queries, so the farthest nodes go first, and those without an id before
    // them.
    if (m_order.size() > maxNodes) {
        QList<QString> keep = sortedKeys(m_order);
        for (qsizetype i = maxNodes; i < keep.size(); ++i)
            m_nodes.remove(keep[i]);
        keep.resize(maxNodes);
        m_order = keep;
    }
}

QByteArray DhtLookup::getPeersQuery(QByteArrayView transactionId, QByteArrayView nodeId, QByteArrayView target)
{
    return bencodeEncode(BDict{
        {"t", transactionId}, {"y", "q"}, {"q", "get_peers"}, {"a", BDict{{"id", nodeId}, {"info_hash", target}}}});
}

void DhtLookup::sendGetPeers(const QString &key, const DhtContact &contact)
{
    if (!m_socket)
        return;
    QByteArray tid(2, '\0');
    // Draws again while the id is in use. Two bytes allow 65536 ids; the size test ends the loop
    // if all are taken.
    do {
        tid[0] = char(m_random.bounded(256));
        tid[1] = char(m_random.bounded(256));
    } while (m_pending.contains(tid) && m_pending.size() < 65536);
    m_pending.insert(tid, Pending{key, m_tick});
    m_socket->writeDatagram(getPeersQuery(tid, m_nodeId, m_target), contact.address, contact.port);
}

void DhtLookup::onDatagram()
{
    QPointer<DhtLookup> self(this);
    // The answer's callback may delete the lookup or close its socket, so both are tested before
    // each datagram.
    while (self && m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // Only an answer to a question we asked, from the node we asked.
        const QString from =
            nodeKey(QHostAddress(datagram.senderAddress().toIPv4Address()), quint16(datagram.senderPort()));
        BValue message;
        try {
            message = bencodeDecode(datagram.data());
        } catch (const FormatError &) {
            continue;
        }
        const QByteArray tid = message["t"].toByteArray();
        const auto pending = m_pending.constFind(tid);
        if (!message["t"].isBytes() || pending == m_pending.constEnd() || pending->key != from)
            continue;
        // Erased before the answer is handled, so a repeated reply finds no match and no iterator
        // is held across the callback.
        m_pending.erase(pending);
        handleAnswer(message);
    }
}

void DhtLookup::handleAnswer(const BValue &message)
{
    if (!message.isDict() || bencodeText(message["y"]) != QLatin1String("r") || !message["r"].isDict())
        return;
    const BValue &r = message["r"];

    QStringList fresh;
    for (const BValue &v : r["values"].list()) {
        const QByteArrayView b = v.bytes();
        if (!v.isBytes() || b.size() < 6)
            continue;
        // Four address bytes come first, then the port in network order: 1A E1 reads as 6881.
        const quint16 port = qFromBigEndian<quint16>(b.data() + 4);
        if (port == 0)
            continue;
        const QString peer =
            QHostAddress(qFromBigEndian<quint32>(b.data())).toString() + QLatin1Char(':') + QString::number(port);
        if (!m_seenPeers.contains(peer)) {
            m_seenPeers.insert(peer);
            fresh << peer;
        }
    }

    const QByteArrayView nodes = r["nodes"].bytes();
    // Each record is a 20-byte id, 4 address bytes and 2 port bytes. A trailing partial record is
    // ignored: 60 bytes yield the records at 0 and 26.
    for (qsizetype at = 0; at + 26 <= nodes.size(); at += 26) {
        const quint16 port = qFromBigEndian<quint16>(nodes.data() + at + 24);
        const QHostAddress address(qFromBigEndian<quint32>(nodes.data() + at + 20));
        addNode(address, port, nodes.sliced(at, 20).toByteArray());
    }

    // Last: the owner may close or delete the lookup from the callback.
    if (!fresh.isEmpty() && m_onPeers)
        m_onPeers(fresh);
}

} // namespace kestro
