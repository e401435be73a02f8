/*
 * Runs one BitTorrent peer link from dialling to closing. TCP and uTP attempts report to a shared
 * TransportRace, and the winning transport is attached to the PeerConnection, which then sends its
 * handshake. Received bytes go through onData, which joins units cut between chunks, to
 * parseMessages and handleMessage, and on to the owner's callbacks. Open requests live in
 * m_requested with their send order in m_order, and the two must change together; cancelled,
 * choked or lost ones move to m_released so that a late block is still taken. Sends and callbacks
 * can close the connection, so parsing checks for that before going on.
 */
#include "torrent/PeerConnection.h"

#include "core/engine/Await.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>
#include <unistd.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "torrent/Bencode.h"
#include "torrent/UtpMultiplexer.h"

namespace kestro {

namespace {

// 1 length byte, 19 of protocol name, 8 reserved, 20 of info-hash and 20 of peer id.
constexpr int kHandshakeSize = 68;
const QByteArray Protocol = QByteArrayLiteral("BitTorrent protocol");
// The id we announce for ut_metadata, so peers put it on the messages they send us. The id for the
// other direction is the peer's own choice and is kept in m_peerUtMetadataId.
constexpr uint8_t kOurUtMetadataId = 2;

// Piece in the upper half, offset in the lower: piece 3 at 16384 gives 0x0000000300004000. Going
// through uint32_t keeps a negative value from spreading sign bits into the other half.
// withdrawInterest and resendDropped split the key again.
quint64 requestKey(int piece, qint64 begin)
{
    return (quint64(uint32_t(piece)) << 32) | quint64(uint32_t(begin));
}

// The length prefix counts the id byte but not itself, so a message without payload has length 1
// and takes five bytes.
QByteArray message(PeerMessage id, const QByteArray &payload = {})
{
    QByteArray out(5, '\0');
    qToBigEndian<uint32_t>(uint32_t(payload.size() + 1), out.data());
    out[4] = char(id);
    return out + payload;
}

// Reports to the race once, by succeeded or failed. The coroutine holds its own share of the race,
// so the race outlives an owner that went away during the wait.
QCoro::Task<void> raceTcp(std::shared_ptr<TransportRace> race, QString host, quint16 port, int timeoutMs)
{
    auto *socket = new QTcpSocket();
    // Straight to the peer: asking the system's proxy set-up (libproxy) waits
    // on the event loop, and no proxy is used anywhere.
    socket->setProxy(QNetworkProxy::NoProxy);
    // Woken by the socket's state changes or the time limit; see UtpConnection::handshake
    // for why not QCoro's own limit on the socket's signal.
    auto wake = std::make_unique<QTimer>();
    wake->setSingleShot(true);
    // A state change only arms the timer, so one signal serves both for progress and for the time
    // limit, and the coroutine resumes on a later loop turn rather than inside the socket's own
    // signal.
    QObject::connect(socket, &QAbstractSocket::stateChanged, wake.get(), [timer = wake.get()] { timer->start(0); });
    socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    QElapsedTimer clock;
    clock.start();
    // Host lookup and connecting are state changes too and wake the loop early; each pass works
    // out the time left from the clock, so they do not extend the limit.
    while (socket->state() != QAbstractSocket::ConnectedState) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (socket->state() == QAbstractSocket::UnconnectedState || left <= 0) {
            const QString error = left <= 0 ? QStringLiteral("tcp connect timeout") : socket->errorString();
            const bool refused = left > 0 && socket->error() == QAbstractSocket::ConnectionRefusedError;
            socket->abort();
            socket->deleteLater();
            race->failed(error, false, refused);
            co_return;
        }
        // A state change may have armed the timer with 0 already; starting it again with the full
        // remainder would put that wake-up off until the time limit.
        if (!wake->isActive())
            wake->start(int(left));
        co_await engine::nextEmission(wake.get(), &QTimer::timeout);
    }
    QObject::disconnect(socket, nullptr, wake.get(), nullptr);
    race->succeeded(new TcpPeerTransport(socket));
}

// Both a missing multiplexer and a failed connect end in the catch, so the race hears of every
// failure and its pending count comes down.
QCoro::Task<void> raceUtp(std::shared_ptr<TransportRace> race, QPointer<UtpMultiplexer> mux, QString host, quint16 port)
{
    try {
        if (!mux)
            throw UtpError("utp: multiplexer not started");
        UtpConnection *connection = co_await mux->connect(host, port);
        race->succeeded(new UtpPeerTransport(connection));
    } catch (const std::exception &e) {
        race->failed(QString::fromUtf8(e.what()), true);
    }
}

} // namespace

// ---- transports

TcpPeerTransport::TcpPeerTransport(QTcpSocket *socket) : m_socket(socket)
{
    // The count of live TCP transports sets each one's share of reading time and tells when the
    // shared read buffer can be freed.
    ++s_open;
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, &TcpPeerTransport::readAvailable);
    QObject::connect(m_socket, &QTcpSocket::disconnected, this, &TcpPeerTransport::end);
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpPeerTransport::end);
}

TcpPeerTransport::~TcpPeerTransport()
{
    if (--s_open == 0)
        s_in = QByteArray();
}

void TcpPeerTransport::readAvailable()
{
    // Into one buffer and parsed where it lies: a fresh array for each read
    // cost more than all the rest of receiving. An unbuffered socket reads
    // from the kernel straight into it.
    m_readQueued = false;
    // A receiver of the data may delete this transport, so members are touched after the signal
    // only if this pointer still holds.
    QPointer<TcpPeerTransport> self = this;
    QByteArray own;
    // If a receiver causes another read while the shared buffer is being parsed, that inner read
    // uses a buffer of its own; otherwise it would overwrite bytes the outer one still refers to.
    const bool shared = !s_inBusy;
    QByteArray &in = shared ? s_in : own;
    if (in.size() != kReadChunk)
        in = QByteArray(kReadChunk, Qt::Uninitialized); // exactly: resize() would round up to twice
    s_inBusy = s_inBusy || shared;
    // Captures only the flag and resets a static, so it also works on the return taken after this
    // transport was deleted.
    const auto release = qScopeGuard([shared] {
        if (shared)
            s_inBusy = false;
    });
    // Reading time is split among the open transports: with four of them, each gets a quarter of
    // kReadSliceNs per turn.
    const qint64 slice = kReadSliceNs / std::max(1, s_open);
    QElapsedTimer spent;
    spent.start();
    while (!m_ended) {
        const qint64 n = m_socket->read(in.data(), kReadChunk);
        // After the hang-up was seen, an empty read means the leftovers are drained, and end() can
        // now finish.
        if (n < 0 || (n == 0 && m_endSeen)) {
            end();
            return;
        }
        if (n == 0)
            return;
        emit received(QByteArrayView(in.constData(), n));
        if (!self)
            return;
        // A short read means the socket is empty for now, and readyRead will announce more. After
        // a hang-up no such signal comes, so the loop goes on until a read returns 0.
        if (n < kReadChunk && !m_endSeen)
            return;
        // A fast peer keeps the socket full: the rest is read on a later turn
        // of the loop, so that one sender cannot hold everything else up. A
        // buffered socket does not signal again for bytes it holds already.
        if (spent.nsecsElapsed() >= slice) {
            readLater();
            return;
        }
    }
}

// Several calls before the next loop turn share one queued read. readAvailable clears the flag as
// it starts, so it can queue its own successor.
void TcpPeerTransport::readLater()
{
    if (m_readQueued)
        return;
    m_readQueued = true;
    QMetaObject::invokeMethod(this, &TcpPeerTransport::readAvailable, Qt::QueuedConnection);
}

void PeerSocketServer::incomingConnection(qintptr descriptor)
{
    // The server makes the socket itself because unbuffered mode has to be given when the
    // descriptor is set.
    auto *socket = new QTcpSocket(this);
    if (socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                    QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        addPendingConnection(socket);
    } else {
        delete socket;
        ::close(int(descriptor));
    }
}

// pending counts the attempts that have not reported yet. A transport arriving after the decision
// is closed here, since nobody else would take it.
void TransportRace::succeeded(PeerTransport *transport)
{
    --pending;
    if (done) {
        transport->close();
        transport->deleteLater();
        return;
    }
    // uTP that connects first while TCP is still trying is held for utpGraceMs. TCP connecting in
    // that time replaces it, TCP failing makes it win at once, and otherwise the timer lets it
    // win.
    if (transport->isUtp() && pending > 0 && utpGraceMs > 0) {
        m_held = transport;
        QTimer::singleShot(utpGraceMs, this, [this] {
            if (m_held)
                settle(m_held);
        });
        return;
    }
    if (m_held) {
        m_held->close();
        m_held->deleteLater();
        m_held = nullptr;
    }
    settle(transport);
}

void TransportRace::failed(const QString &error, bool utp, bool refused)
{
    --pending;
    lastError = error;
    utpFailed = utpFailed || utp;
    // A refused TCP connect shortens the wait for uTP to utpAfterRefusedMs. If uTP reports sooner,
    // the race settles then and the timer finds it done; a negative value turns the shortcut off.
    if (refused && !done && pending > 0 && !m_held && utpAfterRefusedMs >= 0) {
        QTimer::singleShot(utpAfterRefusedMs, this, [this] {
            if (done || m_held)
                return;
            utpFailed = true;
            done = true;
            emit settled();
        });
        return;
    }
    // The last attempt to report decides: a held uTP transport wins, or the race settles without a
    // winner and openTransport throws lastError.
    if (!done && pending == 0) {
        if (m_held)
            settle(m_held);
        else {
            done = true;
            emit settled();
        }
    }
}

// The state is complete before the signal goes out, because openTransport may resume inside it and
// read winner.
void TransportRace::settle(PeerTransport *transport)
{
    if (done)
        return;
    m_held = nullptr;
    done = true;
    winner = transport;
    emit settled();
}

// Both the disconnected and the error signal lead here, and m_ended lets only one of them emit
// ended. With bytes still waiting, the end is put off: readAvailable drains them and calls back.
void TcpPeerTransport::end()
{
    if (m_ended)
        return;
    // What a buffered socket took in before the peer hung up is handed on first.
    if (m_socket->bytesAvailable() > 0) {
        m_endSeen = true;
        readLater();
        return;
    }
    m_ended = true;
    emit ended();
}

// True means queued, not sent; a write that fails later shows up as ended. The first bytes queue
// one flush, and what is added before it runs goes out in the same write.
bool TcpPeerTransport::add(const QByteArray &bytes)
{
    if (m_ended || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Gathered until the event loop is back: an unbuffered socket would make
    // each request a system call of its own.
    if (m_out.isEmpty())
        QMetaObject::invokeMethod(this, &TcpPeerTransport::flush, Qt::QueuedConnection);
    m_out += bytes;
    return true;
}

void TcpPeerTransport::flush()
{
    if (m_ended || m_out.isEmpty())
        return;
    // The buffer is emptied before writing so that the next add() queues a new flush. Anything
    // less than a full write ends the transport, as the remainder is not kept.
    const QByteArray out = std::exchange(m_out, QByteArray());
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->write(out) != out.size())
        end();
}

void TcpPeerTransport::close()
{
    // Set before abort(), whose disconnected signal would otherwise emit ended to the very owner
    // that is closing.
    m_ended = true;
    m_out.clear();
    m_socket->abort();
}

UtpPeerTransport::UtpPeerTransport(UtpConnection *connection) : m_connection(connection)
{
    QObject::connect(connection, &UtpConnection::dataReceived, this, &PeerTransport::received);
    QObject::connect(connection, &UtpConnection::streamEnded, this, &PeerTransport::ended);
}

// detach() has usually closed the transport already, so close() has to bear a second call.
UtpPeerTransport::~UtpPeerTransport()
{
    close();
}

bool UtpPeerTransport::add(const QByteArray &bytes)
{
    if (!m_connection || m_connection->isClosed())
        return false;
    m_connection->send(bytes);
    return true;
}

void UtpPeerTransport::close()
{
    if (m_connection) {
        // Cut off first, so that closing the uTP side does not come back as ended.
        QObject::disconnect(m_connection, nullptr, this, nullptr);
        m_connection->close();
    }
}

// ---- connection

PeerConnection::PeerConnection(QString host, quint16 port, InfoHash infoHash, QByteArray peerId, int pieceCount,
                               UtpMultiplexer *utp, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_infoHash(std::move(infoHash)),
      m_peerId(std::move(peerId)), m_pieceCount(pieceCount), m_utp(utp), m_peerPieces(size_t(pieceCount), false)
{
    m_address = m_host + ":" + QString::number(m_port);
    m_clock.start();
    m_stallTimer.setSingleShot(true);
    QObject::connect(&m_stallTimer, &QTimer::timeout, this, &PeerConnection::onStall);
    m_handshakeTimer.setSingleShot(true);
    // Closes a peer that connects but never completes its handshake. attach() starts the timer, so
    // the uTP fallback gets a full limit of its own.
    QObject::connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        if (!m_handshakeReceived)
            close();
    });
    m_rateWindow.start();
}

// detach() rather than close(): the owner's onClosed must not be called with an object half
// destroyed.
PeerConnection::~PeerConnection()
{
    detach();
}

// While metadata is being fetched the piece count is 0 and the loop finds nothing missing, so the
// last line has to say no.
bool PeerConnection::peerHasAll() const
{
    for (bool has : m_peerPieces)
        if (!has)
            return false;
    return m_pieceCount > 0;
}

// 1 MiB is the limit until the bitfield outgrows it, which takes more than 8388600 pieces.
qint64 PeerConnection::maxMessageLength() const
{
    return std::max<qint64>({16384 + 13, (m_pieceCount + 7) / 8 + 1, 1024 * 1024});
}

// Enough 16 KiB blocks for two seconds at the measured rate: 1638400 bytes per second gives 200.
// The peer's own queue limit and ours cap that, but kMinRequestDepth wins over both. Before the
// first answer there is no rate to go by.
int PeerConnection::requestDepth() const
{
    if (m_answeredBlocks == 0)
        return m_firstRequestDepth;
    const qint64 twoSeconds = 2 * m_rate / 16384;
    return int(std::max<qint64>(kMinRequestDepth, std::min<qint64>({twoSeconds, m_peerReqq, kMaxRequestDepth})));
}

// Hands the caller an open transport without a parent, or throws PeerError.
QCoro::Task<PeerTransport *> PeerConnection::openTransport()
{
    auto race = std::make_shared<TransportRace>();
    const bool utp = m_useUtp && m_utp && m_utp->isRunning();
    if (!m_useTcp && !utp)
        throw PeerError("no transport to try");
    // Set before either attempt starts: a coroutine runs at once up to its first wait and may
    // report from there, which must find the full count.
    race->pending = int(m_useTcp) + int(utp);
    race->utpAfterRefusedMs = m_timings.utpAfterRefusedMs;
    if (m_useTcp)
        raceTcp(race, m_host, m_port, m_timings.tcpConnectMs);
    if (utp)
        raceUtp(race, m_utp, m_host, m_port);
    QPointer<PeerConnection> self = this;
    // An attempt may have settled the race already, and waiting for a signal that has gone by
    // would never end.
    if (!race->done)
        co_await qCoro(race.get(), &TransportRace::settled);
    // If this object was deleted during the wait, the winner has no owner left and is closed here,
    // without touching members.
    if (!self) {
        if (race->winner) {
            race->winner->close();
            race->winner->deleteLater();
        }
        throw PeerError("peer closed during connect");
    }
    // Also true when uTP was not in the race, so onTransportEnded falls back to uTP only if it was
    // tried and had not failed by the time TCP won.
    m_utpRaceFailed = race->utpFailed || !utp;
    if (!race->winner)
        throw PeerError(race->lastError.toStdString());
    co_return race->winner;
}

QCoro::Task<void> PeerConnection::connect()
{
    QPointer<PeerConnection> self = this;
    PeerTransport *transport = co_await openTransport();
    // Deletion has to be ruled out before m_closed may be read; either way the fresh transport is
    // ours to dispose of.
    if (!self) {
        transport->close();
        transport->deleteLater();
        throw PeerError("peer closed during connect");
    }
    if (m_closed) {
        transport->close();
        transport->deleteLater();
        throw PeerError("peer closed during connect");
    }
    attach(transport);
    sendHandshake();
}

void PeerConnection::attach(PeerTransport *transport)
{
    // Restarted for each transport until the peer's handshake is in; a limit of 0 or less means no
    // limit.
    if (!m_handshakeReceived && m_timings.handshakeMs > 0)
        m_handshakeTimer.start(m_timings.handshakeMs);
    m_transport = transport;
    transport->setParent(this);
    m_overUtp = transport->isUtp();
    QObject::connect(transport, &PeerTransport::received, this, &PeerConnection::onData);
    QObject::connect(transport, &PeerTransport::ended, this, &PeerConnection::onTransportEnded);
}

// The pointer is cleared and the signals cut before closing, so nothing from the old transport
// gets back in. Deletion is deferred because this often runs inside one of the transport's own
// signals.
void PeerConnection::detach()
{
    if (!m_transport)
        return;
    PeerTransport *transport = m_transport;
    m_transport = nullptr;
    QObject::disconnect(transport, nullptr, this, nullptr);
    transport->close();
    transport->deleteLater();
}

void PeerConnection::onTransportEnded()
{
    if (!m_closed)
        m_peerHungUp = true;
    // Some peers take TCP and hang up before the handshake when they only
    // want uTP (or are full on TCP): give uTP one chance before failing.
    if (!m_closed && !m_handshakeReceived && !m_overUtp && !m_utpRaceFailed && !m_utpFallbackTried && m_useUtp && m_utp
        && m_utp->isRunning()) {
        reopenOverUtp();
        return;
    }
    close();
}

QCoro::Task<void> PeerConnection::reopenOverUtp()
{
    QPointer<PeerConnection> self = this;
    // Set before anything else, so that a second end closes the connection instead of trying
    // again.
    m_utpFallbackTried = true;
    detach();
    // Part of a handshake may have arrived over TCP; joined to the uTP stream it would shift every
    // byte that follows.
    m_buffer.clear();
    try {
        UtpConnection *connection = co_await m_utp->connect(m_host, m_port);
        if (!self || m_closed) {
            connection->close();
            co_return;
        }
        attach(new UtpPeerTransport(connection));
        sendHandshake();
    } catch (const std::exception &) {
        if (self)
            close();
    }
}

// A failed attempt only returns false: it does not go through close(), so onClosed is not called.
QCoro::Task<bool> PeerConnection::tryConnect()
{
    try {
        co_await connect();
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

void PeerConnection::accept(PeerTransport *transport)
{
    m_utpFallbackTried = true; // its port is not one we could dial
    attach(transport);
    sendHandshake();
}

void PeerConnection::closeQuietly()
{
    onClosed = nullptr;
    close();
}

// Deletion waits for the event loop, so an owner may call this from within one of the connection's
// callbacks.
void PeerConnection::discard()
{
    closeQuietly();
    deleteLater();
}

void PeerConnection::close()
{
    if (m_closed)
        return;
    // Set first, so that whatever detaching or the owner sets off finds the connection closed and
    // onClosed runs once. The callback comes last because the owner may let go of the object
    // there.
    m_closed = true;
    m_stallTimer.stop();
    detach();
    if (onClosed)
        onClosed(this);
}

// Without a transport, as during the uTP fallback, the bytes are dropped. A failed add can close
// the connection before this returns, so callers that go on must check m_closed.
void PeerConnection::sendRaw(const QByteArray &bytes)
{
    if (!m_transport)
        return;
    // A failed write counts as the end of the stream (which may still try uTP).
    if (!m_transport->add(bytes))
        onTransportEnded();
}

void PeerConnection::sendHandshake()
{
    QByteArray hs;
    hs.reserve(kHandshakeSize);
    hs.append(char(19));
    hs.append(Protocol);
    QByteArray reserved(8, '\0');
    // The extension protocol bit. Byte 5 of the reserved field is byte 25 of the handshake (1 + 19
    // + 5), where parseMessages looks for it.
    reserved[5] = 0x10;
    hs.append(reserved);
    hs.append(m_infoHash.bytes());
    hs.append(m_peerId);
    sendRaw(hs);
}

void PeerConnection::sendRequest(int piece, qint64 begin, int length)
{
    // The stall limit starts with the first open request; further requests do not extend it, only
    // answers do.
    if (m_requested.isEmpty()) {
        m_stallTimer.start(m_timings.stallMs);
        m_waitingSinceMs = m_clock.elapsed();
    }
    const quint64 key = requestKey(piece, begin);
    bool resent = false;
    // Asking again for an open block moves it to the end of the order, keeping one m_order entry
    // per key. The extra copy is counted so that a second answer is not held against the peer.
    if (auto old = m_requested.find(key); old != m_requested.end()) {
        m_order.erase(old->order);
        resent = true;
        ++m_duplicates[key];
    }
    const qint64 order = m_nextOrder++;
    m_requested.insert(key, Request{length, order, m_clock.elapsed(), resent});
    m_order.emplace(order, key);
    sendRequestMessage(PeerMessage::request, piece, begin, length);
}

// Request and cancel share this layout: prefix 13 for the id and three 4-byte numbers, 17 bytes in
// all.
void PeerConnection::sendRequestMessage(PeerMessage id, int piece, qint64 begin, int length)
{
    char out[17];
    qToBigEndian<uint32_t>(13, out);
    out[4] = char(id);
    qToBigEndian<uint32_t>(uint32_t(piece), out + 5);
    qToBigEndian<uint32_t>(uint32_t(begin), out + 9);
    qToBigEndian<uint32_t>(uint32_t(length), out + 13);
    sendRaw(QByteArray(out, sizeof out));
}

bool PeerConnection::hasRequested(int piece, qint64 begin) const
{
    return m_requested.contains(requestKey(piece, begin));
}

// Call it after the key has left m_requested, since it stops the stall timer when that is empty.
void PeerConnection::forgetOrder(qint64 order)
{
    m_order.erase(order);
    if (m_requested.isEmpty())
        m_stallTimer.stop();
}

// The block may already be on its way when the cancel goes out, so the request is remembered in
// m_released and acceptBlock still takes it.
void PeerConnection::cancelRequest(int piece, qint64 begin)
{
    const quint64 key = requestKey(piece, begin);
    const auto it = m_requested.find(key);
    if (it == m_requested.end())
        return;
    const Request request = *it;
    m_released.insert(key, request);
    m_requested.erase(it);
    forgetOrder(request.order);
    sendRequestMessage(PeerMessage::cancel, piece, begin, request.length);
}

void PeerConnection::withdrawInterest()
{
    if (m_closed)
        return;
    // The keys are copied first because cancelRequest erases from the map being walked.
    std::vector<quint64> keys;
    keys.reserve(size_t(m_requested.size()));
    for (auto it = m_requested.cbegin(); it != m_requested.cend(); ++it)
        keys.push_back(it.key());
    for (const quint64 key : keys)
        cancelRequest(int(key >> 32), qint64(key & 0xffffffffu));
    if (m_interestedSent && m_handshakeReceived) {
        m_interestedSent = false;
        sendRaw(message(PeerMessage::notInterested));
    }
}

// Before the handshake nothing is sent; parseMessages announces interest itself once the handshake
// is in.
void PeerConnection::showInterest()
{
    if (m_closed || m_interestedSent || !m_handshakeReceived)
        return;
    m_interestedSent = true;
    sendRaw(message(PeerMessage::interested));
}

void PeerConnection::sendExtended(int extendedId, const BDict &dict)
{
    QByteArray payload(1, char(extendedId));
    payload += bencodeEncode(BValue(dict));
    sendRaw(message(PeerMessage::extended, payload));
}

// Works in steps, as the length is unknown until its 4 bytes are in: with 2 bytes held it returns
// 2, and with a prefix of 13 complete it returns 13. Returns 0 for a whole unit and -1 for a
// length over the limit.
qint64 PeerConnection::missingFromFront() const
{
    const qint64 have = m_buffer.size();
    if (!m_handshakeReceived)
        return kHandshakeSize - have;
    if (have < 4)
        return 4 - have;
    const qint64 length = qFromBigEndian<uint32_t>(m_buffer.constData());
    if (length > maxMessageLength())
        return -1;
    return 4 + length - have;
}

void PeerConnection::onData(QByteArrayView chunk)
{
    if (m_closed)
        return;
    m_anyByte = m_anyByte || !chunk.isEmpty();
    // A unit cut by the previous chunk is completed from this one; the rest
    // of the chunk is parsed where it lies, and only a unit cut again at its
    // end is copied.
    while (!m_buffer.isEmpty()) {
        const qint64 missing = missingFromFront();
        if (missing < 0) {
            close();
            return;
        }
        const qsizetype take = qsizetype(std::min<qint64>(missing, chunk.size()));
        m_buffer.append(chunk.constData(), take);
        chunk = chunk.sliced(take);
        if (take < missing)
            return;
        // Not yet 0 when only the length prefix was completed: the next pass then fetches the
        // body. A keep-alive is whole after its 4 bytes.
        if (missingFromFront() == 0) {
            // Taken out before parsing, so m_buffer is empty again and the loop ends.
            const QByteArray unit = std::exchange(m_buffer, QByteArray());
            if (parseMessages(unit) < 0)
                return;
        }
    }
    if (chunk.isEmpty())
        return;
    const qsizetype used = parseMessages(chunk);
    // A negative result means the connection is closed or even deleted, so no member may be
    // touched.
    if (used < 0 || used >= chunk.size())
        return;
    const QByteArrayView rest = chunk.sliced(used);
    // Room for the whole message, so that completing it copies each byte once.
    if (m_handshakeReceived && rest.size() >= 4)
        m_buffer.reserve(4 + qFromBigEndian<uint32_t>(rest.constData()));
    m_buffer.append(rest);
}

// Returns how many bytes of whole units were used, leaving a cut one at the end to the caller, or
// -1 once the connection is closed or gone.
qsizetype PeerConnection::parseMessages(QByteArrayView bytes)
{
    QPointer<PeerConnection> self = this;
    qsizetype at = 0;
    if (!m_handshakeReceived) {
        if (bytes.size() < kHandshakeSize)
            return 0;
        // The info-hash starts at 28 (1 + 19 + 8) and the peer id at 48. A peer with another
        // torrent is closed before any callback sees it.
        if (uchar(bytes[0]) != 19 || bytes.sliced(28, 20) != QByteArrayView(m_infoHash.bytes())) {
            close();
            return -1;
        }
        m_extensions = (uchar(bytes[25]) & 0x10) != 0;
        m_handshakeReceived = true;
        m_handshakeTimer.stop();
        m_remotePeerId = bytes.sliced(48, 20).toByteArray();
        at = kHandshakeSize;
        if (onHandshake) {
            onHandshake(this);
            if (!self || m_closed)
                return -1;
        }
        // The owner may have called showInterest from onHandshake already.
        if (!m_interestedSent) {
            m_interestedSent = true;
            sendRaw(message(PeerMessage::interested));
        }
        if (m_extensions && !m_closed) {
            // Extended id 0 is the extended handshake; its "m" dictionary tells the peer which id
            // to use for ut_metadata messages to us.
            BDict m{{"ut_metadata", BValue(int(kOurUtMetadataId))}};
            sendExtended(0, BDict{{"m", BValue(m)}});
        }
        if (!self || m_closed)
            return -1;
    }
    while (bytes.size() - at >= 4) {
        const qint64 length = qFromBigEndian<uint32_t>(bytes.constData() + at);
        if (length == 0) {
            at += 4;
            continue;
        }
        // Never wait for (or buffer towards) a length we have not bounded.
        if (length > maxMessageLength()) {
            close();
            return -1;
        }
        // An incomplete message stays unused, so the returned position is its first byte.
        if (bytes.size() - at - 4 < length)
            break;
        const auto id = PeerMessage(uint8_t(bytes[at + 4]));
        // A view: only what is kept (a block in its piece, an extension body) is copied.
        const QByteArrayView payload = bytes.sliced(at + 5, length - 1);
        at += 4 + length;
        handleMessage(id, payload);
        if (!self || m_closed)
            return -1;
    }
    return at;
}

// Unknown ids and payloads too short for their type are passed over without closing the peer.
// Repeated chokes and unchokes do not reach the owner, which hears only of changes.
void PeerConnection::handleMessage(PeerMessage id, QByteArrayView payload)
{
    switch (id) {
    case PeerMessage::choke:
        if (!m_peerChoking) {
            m_peerChoking = true;
            // The peer drops our queue; late blocks of it are still taken.
            m_released.insert(m_requested);
            m_requested.clear();
            m_order.clear();
            m_stallTimer.stop();
            if (onChoke)
                onChoke(this);
        }
        break;
    case PeerMessage::unchoke:
        if (m_peerChoking) {
            m_peerChoking = false;
            if (onUnchoke)
                onUnchoke(this);
        }
        break;
    case PeerMessage::have:
        if (payload.size() >= 4) {
            const uint32_t index = qFromBigEndian<uint32_t>(payload.constData());
            if (index < uint32_t(m_pieceCount))
                m_peerPieces[index] = true;
            if (onHave)
                onHave(this);
        }
        break;
    case PeerMessage::bitfield:
        // Its length is fixed by the piece count (unknown while fetching metadata).
        if (m_pieceCount > 0 && payload.size() != (qsizetype(m_pieceCount) + 7) / 8) {
            close();
            return;
        }
        // The highest bit comes first: piece 10 is in byte 1 under mask 0x20. Bits are only ever
        // set, so earlier have messages are not undone.
        for (int i = 0; i < m_pieceCount && i / 8 < payload.size(); ++i)
            if (uchar(payload[i / 8]) & (0x80 >> (i % 8)))
                m_peerPieces[size_t(i)] = true;
        if (onHave)
            onHave(this);
        break;
    case PeerMessage::piece:
        if (payload.size() >= 8)
            acceptBlock(int(qFromBigEndian<uint32_t>(payload.constData())),
                        qint64(qFromBigEndian<uint32_t>(payload.constData() + 4)), payload.sliced(8));
        break;
    case PeerMessage::extended:
        if (payload.size() >= 1)
            handleExtended(uint8_t(payload[0]), payload.sliced(1).toByteArray());
        break;
    default:
        break;
    }
}

// A block is matched against open requests first, then released ones, then extra copies. The first
// two need the exact length asked for and reach onBlock; a copy is swallowed.
void PeerConnection::acceptBlock(int piece, qint64 begin, QByteArrayView data)
{
    const quint64 key = requestKey(piece, begin);
    auto it = m_requested.find(key);
    if (it != m_requested.end() && it->length == data.size()) {
        const Request answered = *it;
        m_requested.erase(it);
        forgetOrder(answered.order);
        if (!m_requested.isEmpty())
            m_stallTimer.start(m_timings.stallMs);
        // The answered request must be out of both maps by now, or it could be taken for a dropped
        // one itself.
        resendDropped(answered.sentAtMs);
        if (m_closed)
            return;
    } else if (auto late = m_released.find(key); late != m_released.end() && late->length == data.size()) {
        m_released.erase(late);
    } else if (auto copy = m_duplicates.find(key); copy != m_duplicates.end()) {
        // The peer answered both copies of a request we sent again: no fault of its own.
        if (--copy.value() <= 0)
            m_duplicates.erase(copy);
        return;
    } else {
        // Not ours to take: a peer that keeps pushing these is dropped.
        ++m_unrequestedBlocks;
        // Two limits: too many unrequested blocks in a row, or too many in total. The total grows
        // with good service: 100 answered blocks allow 200 more.
        if (++m_unrequestedSinceAnswer > kMaxUnrequestedBlocks
            || m_unrequestedBlocks > kMaxUnrequestedBlocks + 2 * m_answeredBlocks)
            close();
        return;
    }
    ++m_answeredBlocks;
    m_unrequestedSinceAnswer = 0;
    m_waitingSinceMs = m_clock.elapsed();
    m_rateBytes += data.size();
    const qint64 elapsed = m_rateWindow.elapsed();
    // The rate is renewed once at least half a second has passed: 819200 bytes in 500 ms make
    // 1638400 bytes per second.
    if (elapsed >= 500) {
        m_rate = m_rateBytes * 1000 / elapsed;
        m_rateBytes = 0;
        m_rateWindow.restart();
    }
    if (onBlock)
        onBlock(this, piece, begin, data);
}

void PeerConnection::resendDropped(qint64 answeredSentAtMs)
{
    // Some peers silently drop requests (when their queue is full); such a
    // request would otherwise be held until the stall limit. Peers may answer
    // a burst of requests in any order, so only a request sent well before
    // one that was answered counts as dropped: it is sent once more, and
    // passed over again it is handed back to the owner for other peers.
    while (!m_order.empty()) {
        const quint64 key = m_order.begin()->second;
        const auto it = m_requested.find(key);
        // The order follows send time, so the first request that is too recent ends the search.
        // With a margin of 1000 ms, one sent at 2000 is kept when the answered one was sent at
        // 2800, but not when it was sent at 3100.
        if (it->sentAtMs + m_timings.resendAfterMs > answeredSentAtMs)
            return;
        const int piece = int(key >> 32);
        const qint64 begin = qint64(uint32_t(key));
        if (!it->resent) {
            // Gets a new send time and goes to the end of the order, so this loop does not pick it
            // again.
            sendRequest(piece, begin, it->length);
        } else {
            // Should the peer answer after all, the block is still taken.
            m_released.insert(key, *it);
            m_order.erase(m_order.begin());
            m_requested.erase(it);
            if (m_requested.isEmpty())
                m_stallTimer.stop();
            if (onRequestLost)
                onRequestLost(this, piece, begin);
        }
        if (m_closed)
            return;
    }
}

void PeerConnection::onStall()
{
    if (m_requested.isEmpty())
        return;
    // Set before closing, so that onClosed can tell a stall from another end.
    m_stalled = true;
    close(); // the owner releases the blocks to other peers on close
}

void PeerConnection::handleExtended(uint8_t extendedId, const QByteArray &body)
{
    if (extendedId == 0) {
        try {
            const BValue root = bencodeDecode(body);
            if (root.isDict()) {
                const BValue &utMetadata = root["m"]["ut_metadata"];
                if (utMetadata.isInt())
                    m_peerUtMetadataId = int(utMetadata.toInt());
                if (root["metadata_size"].isInt())
                    m_metadataSize = root["metadata_size"].toInt();
                const BValue &reqq = root["reqq"];
                // Capped before it is narrowed to int; zero and negative values leave the earlier
                // limit in place.
                if (reqq.isInt() && reqq.toInt() > 0)
                    m_peerReqq = int(std::min<qint64>(reqq.toInt(), kMaxPeerQueue));
            }
        } catch (const std::exception &) {
            // a peer's bad bencode is ignored
        }
        // Called even when the body could not be decoded, so the owner cannot count on the
        // metadata id or size being set.
        if (onExtendedHandshake)
            onExtendedHandshake(this);
        return;
    }
    if (extendedId == kOurUtMetadataId) {
        try {
            // The raw metadata bytes follow the dictionary directly, so only the front is decoded
            // and decoded.end marks where they begin. Only msg_type 1, which carries data, is
            // passed on.
            const BDecoded decoded = bencodeDecodePrefix(body);
            const BValue &dict = decoded.value;
            if (dict.isDict() && dict["msg_type"].isInt() && dict["msg_type"].toInt() == 1 && dict["piece"].isInt()
                && onMetadataPiece)
                onMetadataPiece(this, int(dict["piece"].toInt()), body.mid(decoded.end));
        } catch (const std::exception &) {
        }
    }
}

void closeAll(QList<QPointer<PeerConnection>> &connections)
{
    // Walks a copy, since closing calls the owner, who may change the list. Entries deleted along
    // the way read as null and are skipped.
    for (auto &connection : QList<QPointer<PeerConnection>>(connections))
        if (connection)
            connection->close();
    connections.clear();
}

} // namespace kestro
