#include "torrent/TorrentSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

#include <qcoro/qcorotimer.h>

#include "core/base/Log.h"
#include "core/texts/Localisation.h"
#include "torrent/PieceManager.h"
#include "torrent/PiecePicker.h"
#include "torrent/TorrentStorage.h"
#include "torrent/UtpMultiplexer.h"

namespace kestro {

QByteArray generatePeerId()
{
    QByteArray id = QByteArrayLiteral("-QX0100-");
    for (int i = 0; i < 12; ++i)
        id.append(char(QRandomGenerator::system()->bounded(256)));
    return id;
}

namespace {

int g_closingAnnounces = 0;

// One tracker told of the session's end: a finished download says it is
// complete, then that it is gone, since it serves nobody afterwards.
QCoro::Task<void> tellOneTracker(TrackerClient client, InfoHash infoHash, qint64 left, QByteArray peerId,
                                 QString tracker, AnnounceEvent event, qint64 downloaded)
{
    if (event == AnnounceEvent::Completed) {
        auto completed = client.announce(infoHash, left, peerId, tracker, event, 0, downloaded);
        co_await completed;
        event = AnnounceEvent::Stopped;
    }
    auto last = client.announce(infoHash, left, peerId, tracker, event, 0, downloaded);
    co_await last;
}

// The closing announces: nobody waits for them and they end by their own
// time limits; the process waits for them when it quits (see waitForClosingAnnounces).
QCoro::Task<void> announceDetached(TrackerTimeouts limits, quint16 port, InfoHash infoHash, qint64 left,
                                   QByteArray peerId, QStringList trackers, AnnounceEvent event, qint64 downloaded)
{
    ++g_closingAnnounces;
    TrackerClient client;
    client.timeouts = limits;
    client.port = port;
    std::vector<QCoro::Task<void>> answers;
    for (const QString &tracker : trackers)
        answers.push_back(tellOneTracker(client, infoHash, left, peerId, tracker, event, downloaded));
    for (auto &answer : answers)
        co_await answer;
    --g_closingAnnounces;
}

} // namespace

int closingAnnounces()
{
    return g_closingAnnounces;
}

void waitForClosingAnnounces(std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (g_closingAnnounces > 0 && clock.elapsed() < limit.count()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // What the ended announces left for deletion goes now, not with the process.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TorrentSession::TorrentSession(TorrentMetainfo metainfo, QString folder, QSet<QString> selected, QObject *parent)
    : QObject(parent), m_meta(std::move(metainfo)), m_folder(std::move(folder)), m_selected(std::move(selected)),
      m_peerId(generatePeerId())
{
    m_clock.start();
    m_finder = std::make_unique<PeerFinder>(m_meta.infoHash, m_peerId, m_meta.trackers, m_clock);
    wireFinder();
    setTimings(m_timings);
    QObject::connect(&m_tickTimer, &QTimer::timeout, this, &TorrentSession::tick);
}

void TorrentSession::setTimings(const Timings &timings)
{
    m_timings = timings;
    m_finder->trackerTimeouts = m_timings.trackers;
    m_finder->trackerSecond = m_timings.trackerSecond;
}

void TorrentSession::wireFinder()
{
    m_finder->maxAnnouncing = kMaxAnnouncing;
    PeerFinder::Hooks &hooks = m_finder->hooks;
    hooks.accepts = [this](const QHostAddress &host, quint16 port) { return acceptsIncoming(host, port); };
    hooks.make = [this](const QString &host, quint16 port, bool dialled) { return newConnection(host, port, dialled); };
    hooks.opened = [this](PeerConnection *c) { onOpened(c); };
    hooks.dialEnded = [this](PeerConnection *c, const QString &address, bool connected) {
        onDialEnded(c, address, connected);
    };
    hooks.closed = [this](PeerConnection *c, const QString &address, bool dialled) {
        onPeerClosed(c, address, dialled);
    };
    hooks.dhtPeers = [this](const QStringList &peers) { onDhtPeers(peers); };
    hooks.left = [this] { return std::max<qint64>(0, m_pieces->wantedBytes() - m_pieces->verifiedBytes()); };
    hooks.downloaded = [this] { return m_downloaded; };
    hooks.announceWaitMs = [this](qsizetype, const TrackerState &state, const AnnounceResult &answer) {
        return announceWaitMs(state, answer);
    };
    hooks.answered = [this](qsizetype, const AnnounceResult &answer) { return onAnswer(answer); };
    hooks.trackerPeers = [this](const QStringList &peers) { onTrackerPeers(peers); };
    hooks.announceDue = [this] { announceAll(); };
    hooks.mayAnnounce = [this] { return !m_stopped && !m_done; };
    // Their back-off stays: named again, they wait it out.
    hooks.forgettable = [this](const QString &address) {
        const PeerRecord *record = m_table.find(address);
        return record && (record->failed || record->banned || record->self);
    };
}

TorrentSession::~TorrentSession()
{
    m_stopped = true;
    for (const OpenPeer &peer : m_table.open())
        if (peer.connection)
            peer.connection->closeQuietly();
}

QCoro::Task<void> TorrentSession::start()
{
    QPointer<TorrentSession> self = this;
    m_storage = std::make_unique<TorrentStorage>(m_meta, m_folder);
    co_await m_storage->open(m_selected);
    if (!self || m_stopped)
        co_return;
    m_pieces = std::make_unique<PieceManager>(m_meta, m_storage.get(), m_selected);
    m_picker = std::make_unique<PiecePicker>(m_pieces.get());
    m_picker->setSlowOwnerMs(m_timings.silentReplace.count());
    m_table.setPieces(m_pieces.get(), m_picker.get());
    const auto bits = co_await m_storage->readResume(m_meta.infoHash.hex());
    if (!self || m_stopped)
        co_return;
    if (bits)
        m_pieces->takeResume(*bits);
    else
        m_pieces->claimFilesOnDisk(); // files this program did not write are checked, never written over blind
    if (m_pieces->hasClaimsToCheck()) {
        auto checking = checkClaims();
        co_await checking;
        if (!self || m_stopped)
            co_return;
    }
    co_await m_pieces->finishCompleteFiles();
    if (m_pieces->allWantedDone()) {
        co_await finish();
        co_return;
    }

    m_lastTickUs = m_clock.nsecsElapsed() / 1000;
    m_lastAskMs = nowMs();
    m_askDelayMs = m_timings.starvedRetry.count();
    m_tickTimer.start(m_timings.tick);
    m_utp = new UtpMultiplexer(this);
    m_utp->setTimings(m_timings.utp);
    m_finder->listen(m_timings.listenAddress, m_timings.listenPort, m_utp);
    if (!m_utp->isRunning()) {
        m_utp->deleteLater();
        m_utp = nullptr; // TCP alone
    }
    if (!m_meta.isPrivate)
        m_finder->startDht(m_timings.dhtRound);
    co_await announceAll();
}

bool TorrentSession::acceptsIncoming(const QHostAddress &host, quint16 port) const
{
    // From our own port: our own uTP dial to an address of ours came back to us.
    return !(m_stopped || m_done || m_paused || m_failure || openConnections() + m_finder->dialling() >= kMaxConnections
             || m_table.refusesHost(host.toString()) || m_finder->isOwnAddress(host.toString(), port));
}

// Bulk data moves several times faster over TCP than over uTP here, and
// clients listen for both on one port: a peer we reached over uTP alone (TCP
// failed, perhaps before it came back) or that reached us over uTP is
// dialled once over TCP on that port.
void TorrentSession::dialBackOverTcp(PeerConnection *utp)
{
    const QString address = utp->address();
    const QByteArray id = utp->remotePeerId();
    if (m_table.isBanned(address) || m_utpToReplace.contains(id))
        return;
    if (m_finder->isDialling(address)) {
        // That dial may end on uTP or fail, and a connected address is never dialled again.
        m_table.at(address).dialBackWaiting = utp;
        return;
    }
    for (const OpenPeer &peer : m_table.open())
        if (const PeerConnection *other = peer.connection; other && other != utp && !other->isClosed()
            && !other->isOverUtp() && (other->remotePeerId() == id || other->address() == address))
            return;
    // A candidate from now on, so that it is dialled again if both connections drop.
    m_finder->addCandidate(address);
    m_utpToReplace.insert(id, utp);
    m_finder->dial(address, true);
}

void TorrentSession::dialBackWaiting(const QString &address)
{
    PeerRecord *record = m_table.find(address);
    const QPointer<PeerConnection> utp = record ? std::exchange(record->dialBackWaiting, nullptr) : nullptr;
    if (utp && !utp->isClosed() && !m_stopped && !m_done && !m_paused)
        dialBackOverTcp(utp);
}

void TorrentSession::shutDownNetwork()
{
    m_finder->close();
    m_tickTimer.stop();
    if (m_utp)
        m_utp->stop();
    for (const auto &connection : m_table.connections())
        if (connection)
            connection->close();
    m_table.open().clear();
}

QCoro::Task<void> TorrentSession::stop()
{
    if (m_stopped)
        co_return;
    QPointer<TorrentSession> self = this;
    m_stopped = true;
    shutDownNetwork();
    if (!m_done)
        sendFinalAnnounce(AnnounceEvent::Stopped);
    if (m_pieces)
        co_await saveResume();
    if (self && m_storage)
        co_await m_storage->close();
}

QCoro::Task<void> TorrentSession::finish()
{
    QPointer<TorrentSession> self = this;
    m_done = true;
    m_rate = 0;
    shutDownNetwork();
    sendFinalAnnounce(AnnounceEvent::Completed);
    m_resumeDirty = true;
    co_await saveResume();
    if (!self || m_failure)
        co_return;
    co_await m_storage->close();
    if (!self)
        co_return;
    createEmptyFiles();
    // Written is not yet there: a folder deleted meanwhile took the data with
    // it, and the item must not read complete.
    if (const auto missing = m_storage->missingFile(); missing && !m_stopped) {
        logFailure(QStringLiteral("TorrentSession.finish"), *missing + QStringLiteral(" is not on disk"));
        fail(fillPlaceholder(kestro::uiText("torrentPathGoneFmt"), u"{path}", *missing));
        co_return;
    }
    if (self && !m_stopped)
        report();
}

QCoro::Task<void> TorrentSession::checkClaims()
{
    QPointer<TorrentSession> self = this;
    m_checking = true;
    report();
    QElapsedTimer sinceReport;
    sinceReport.start();
    for (;;) {
        // A pause holds the check where it is.
        while (m_paused && !m_stopped) {
            auto held = QCoro::sleepFor(kPausedCheckPoll);
            co_await held;
            if (!self)
                co_return;
        }
        if (m_stopped)
            co_return;
        bool checked = false;
        try {
            checked = co_await m_pieces->checkClaimsAsync(kCheckSlice);
        } catch (const StorageError &) {
            if (!self)
                co_return; // the session and its files are gone
            throw;
        }
        if (!self || m_stopped)
            co_return;
        if (checked)
            break;
        // A zero timer: what is waiting (sockets, the window, other downloads) runs first.
        constexpr std::chrono::milliseconds noWait{0};
        auto turn = QCoro::sleepFor(noWait);
        co_await turn;
        if (!self || m_stopped)
            co_return;
        if (sinceReport.elapsed() >= m_timings.tick.count()) {
            report();
            sinceReport.restart();
            if (!self || m_stopped)
                co_return;
        }
    }
    m_checking = false;
    // What the check found, with the files' present times, is kept at the next save.
    m_resumeDirty = true;
    if (!m_pieces->allWantedDone())
        report();
}

std::optional<double> TorrentSession::checkProgress() const
{
    if (!m_checking || !m_pieces)
        return std::nullopt;
    const qint64 total = m_pieces->claimBytes();
    return total <= 0 ? 0.0 : std::clamp(double(m_pieces->checkedClaimBytes()) * 100.0 / double(total), 0.0, 100.0);
}

qint64 TorrentSession::bytesWaitingForDisk() const
{
    return m_storage ? m_storage->bytesWriting() : 0;
}

QCoro::Task<void> TorrentSession::saveResume()
{
    if (!m_resumeDirty)
        co_return;
    m_resumeDirty = false;
    m_lastResumeSave = nowMs();
    // Every piece claimed was written before it was marked had; the bytes are
    // in the system's cache, which a killed process does not lose.
    QPointer<TorrentSession> self = this;
    const QString failure = co_await m_storage->writeResume(m_meta.infoHash.hex(), m_pieces->haveBitfield());
    // The folder is gone or closed to us: what is written now may be lost, so
    // the download stops and says why.
    if (self && !failure.isEmpty() && !m_stopped)
        fail(failure);
}

void TorrentSession::fail(const QString &reason)
{
    if (m_failure)
        return;
    m_failure = reason;
    m_done = false;
    shutDownNetwork();
    report();
}

void TorrentSession::sendFinalAnnounce(AnnounceEvent event)
{
    // Only trackers that know of us (or may be learning of us right now) are told.
    QStringList trackers;
    const QList<TrackerState> &states = m_finder->trackerStates();
    for (qsizetype i = 0; i < states.size(); ++i)
        if (states[i].started || states[i].busy)
            trackers << m_meta.trackers[i];
    if (trackers.isEmpty())
        return;
    // One time limit for all of it, so that a quit that waits a little longer sees it end.
    TrackerTimeouts limits = m_timings.trackers;
    limits.until = QDeadlineTimer(m_timings.finalAnnounce);
    const qint64 left = m_pieces ? std::max<qint64>(0, m_pieces->wantedBytes() - m_pieces->verifiedBytes()) : 0;
    const quint16 port = m_finder->listenPort();
    announceDetached(limits, port ? port : TrackerClient::announcePort, m_meta.infoHash, left, m_peerId, trackers,
                     event, m_downloaded);
}

QCoro::Task<void> TorrentSession::announceAll()
{
    if (m_stopped || m_done)
        co_return;
    if (m_paused) {
        m_finder->announceAfter(m_timings.announce);
        co_return;
    }
    QPointer<TorrentSession> self = this;
    // Tasks start at once: the trackers that are due are asked together, as
    // many as there are places, and each answer is used as it arrives.
    std::vector<QCoro::Task<void>> answers = m_finder->startDueAnnounces();
    if (answers.empty() && !m_finder->trackerStates().isEmpty()) {
        m_finder->scheduleAnnounce();
        co_return;
    }
    ++m_announcePasses;
    for (auto &answer : answers) {
        co_await answer;
        if (!self)
            co_return;
    }
    if (m_finder->trackerStates().isEmpty())
        connectMorePeers();
}

qint64 TorrentSession::announceWaitMs(const TrackerState &state, const AnnounceResult &answer) const
{
    qint64 waitMs = m_timings.announce.count();
    // A tracker naming a tiny interval is not followed below the floor.
    if (answer.answered && answer.interval)
        waitMs = std::max(*answer.interval, kMinAnnounceSeconds) * m_timings.trackerSecond.count();
    return std::max(waitMs, state.minIntervalMs);
}

bool TorrentSession::onAnswer(const AnnounceResult &answer)
{
    if (!answer.failureReason.isEmpty())
        m_trackerFailure = answer.failureReason;
    else if (answer.answered)
        m_trackerFailure.clear();
    if (answer.answered || !answer.failureReason.isEmpty())
        m_trackerFault = {};
    else if (answer.fault != TrackerFault::none)
        m_trackerFault = {answer.fault, answer.httpStatus};
    return !m_stopped;
}

void TorrentSession::onTrackerPeers(const QStringList &addresses)
{
    m_finder->addCandidates(addresses);
    connectMorePeers();
    const QList<TrackerState> &states = m_finder->trackerStates();
    const bool allAsked = m_finder->announcing() == 0
        && std::all_of(states.cbegin(), states.cend(), [](const TrackerState &t) { return t.asked; });
    if (allAsked && !m_stopped && !m_done && openConnections() == 0 && m_finder->dialling() == 0
        && m_finder->candidates().isEmpty()) {
        m_errorCode = QStringLiteral("tracker_failed");
        report();
    }
}

void TorrentSession::onDhtPeers(const QStringList &addresses)
{
    const bool added = m_finder->addCandidates(addresses) > 0;
    if (added && !m_paused)
        connectMorePeers();
}

void TorrentSession::connectMorePeers()
{
    if (m_stopped || m_paused || m_done || m_failure)
        return;
    QSet<QString> connected;
    for (const OpenPeer &peer : m_table.open())
        if (peer.connection)
            connected.insert(peer.connection->address());
    const qint64 now = nowMs();
    const int limit = connectingLimit();
    m_finder->dialCandidates(
        [&] {
            return m_stopped || m_done || openConnections() + m_finder->dialling() >= kMaxConnections
                || m_finder->dialling() >= limit;
        },
        [&](const QString &address) { return dialable(address, connected, now); }, limit);
}

bool TorrentSession::dialable(const QString &address, const QSet<QString> &connected, qint64 now) const
{
    if (m_finder->isDialling(address) || connected.contains(address))
        return false;
    const PeerRecord *record = m_table.find(address);
    if (record && (record->banned || record->self))
        return false;
    const qsizetype colon = address.lastIndexOf(':');
    const QString host = address.left(colon);
    if (m_table.refusesHost(host) || m_finder->isOwnAddress(host, quint16(address.mid(colon + 1).toUInt())))
        return false;
    return !record || now >= record->backoff.notBeforeMs;
}

void TorrentSession::onDialEnded(PeerConnection *connection, const QString &address, bool connected)
{
    if (!connection) {
        dialBackWaiting(address);
        return;
    }
    if (!connected || m_stopped || m_done || connection->isClosed()) {
        if (!connected)
            markFailed(address);
        connection->discard();
        dialBackWaiting(address);
        // Its place goes to the next address at once, not at the next tick
        // (queued: a dial that fails without waiting must not recurse).
        if (!connected && !m_stopped && !m_paused && !m_refillQueued) {
            m_refillQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_refillQueued = false;
                    connectMorePeers();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    if (PeerRecord *record = m_table.find(address))
        record->failed = false;
    onOpened(connection);
    dialBackWaiting(address);
}

PeerConnection *TorrentSession::newConnection(const QString &host, quint16 port, bool dialled)
{
    auto *connection = new PeerConnection(host, port, m_meta.infoHash, m_peerId, int(m_meta.pieceCount()), m_utp, this);
    connection->setTimings(m_timings.peer);
    // With more addresses than places, one block until the peer has sent
    // one: a peer that takes requests and never answers then holds one
    // block, not a pipeline of them, while the others wait.
    if (m_finder->candidates().size() > kMaxConnections)
        connection->setFirstRequestDepth(1);
    if (dialled)
        connection->onRequestLost = [this](PeerConnection *c, int piece, qint64 begin) {
            if (m_picker)
                m_picker->releaseRequest(c, piece, begin);
        };
    connection->onHandshake = [this](PeerConnection *c) {
        m_anyHandshake = true;
        if (m_errorCode == QLatin1String("handshake_refused")) {
            m_errorCode.reset();
            report();
        }
        // Our own id: a tracker handed us our own address. Both ends close.
        if (c->remotePeerId() == m_peerId) {
            m_table.at(c->address()).self = true;
            c->close();
            return;
        }
        if (m_table.refuses(c)) {
            c->close();
            return;
        }
        m_table.noteId(c->address(), c->remotePeerId());
        // Found only now: a connection that never shakes hands, or one for
        // another torrent, is no peer and leaves the tracker's note up.
        if (m_errorCode == QLatin1String("tracker_failed")) {
            m_errorCode.reset();
            report();
        }
        if (c->isOverUtp())
            dialBackOverTcp(c);
    };
    auto fill = [this](PeerConnection *c) { fillRequests(c); };
    connection->onUnchoke = [this](PeerConnection *c) {
        if (OpenPeer *peer = m_table.findOpen(c))
            peer->chokedSinceMs.reset();
        fillRequests(c);
    };
    connection->onHave = fill;
    connection->onChoke = [this](PeerConnection *c) {
        if (OpenPeer *peer = m_table.findOpen(c))
            peer->chokedSinceMs = nowMs();
        if (m_picker)
            m_picker->releaseRequests(c);
    };
    connection->onBlock = [this](PeerConnection *c, int piece, qint64 begin, QByteArrayView data) {
        onBlock(c, piece, begin, data);
    };
    return connection;
}

void TorrentSession::onOpened(PeerConnection *connection)
{
    m_table.addOpen(connection, nowMs());
    // Starved again later, the first new search waits the shortest time.
    m_lastAskMs = nowMs();
    m_askDelayMs = m_timings.starvedRetry.count();
}

void TorrentSession::onPeerClosed(PeerConnection *connection, const QString &address, bool dialed)
{
    // A peer that dialled us may be being dialled back at the same address:
    // only a dial's own close ends that dial (the finder saw to it).
    const std::optional<OpenPeer> was = m_table.takeOpen(connection);
    if (m_picker)
        m_picker->releaseRequests(connection);
    const std::optional<qint64> openedAt = was ? std::optional<qint64>(was->openedAtMs) : std::nullopt;
    const bool gaveWay = was && was->givingWay;
    connection->deleteLater();
    // The peer closed our TCP connection and kept its uTP one; a later uTP
    // connection from it is dialled back again.
    if (dialed && connection->handshakeReceived())
        m_utpToReplace.remove(connection->remotePeerId());
    if (!dialed) {
        // Nothing to remember about a port we cannot dial.
    } else if (!connection->handshakeReceived()) {
        if (connection->hungUpSilently())
            ++m_closedBeforeHandshake;
        markFailed(address);
    } else if (connection->stalled() || gaveWay) {
        backOff(address, m_timings.stallRetry.count());
    } else if (openedAt) {
        // A peer that hangs up straight after its handshake waits longer each time.
        if (nowMs() - *openedAt < m_timings.quickClose.count())
            backOff(address, m_timings.reconnectBase.count());
        else if (PeerRecord *record = m_table.find(address))
            record->backoff = {};
    }
    if (!m_stopped && !m_paused) {
        // Its blocks go to the others now, not at their next answer.
        for (const auto &other : m_table.connections())
            if (other)
                fillRequests(other);
        connectMorePeers();
    }
}

void TorrentSession::banSuspects()
{
    m_table.banSuspects(QStringLiteral("TorrentSession"));
}

void TorrentSession::markFailed(const QString &address)
{
    PeerRecord &record = m_table.at(address);
    if (!record.failed)
        record.backoff = {};
    record.failed = true;
    backOff(address, m_timings.failedRetry.count());
}

void TorrentSession::backOff(const QString &address, qint64 baseMs)
{
    PeerRecord::Backoff &backoff = m_table.at(address).backoff;
    backoff.delayMs =
        backoff.delayMs == 0 ? baseMs : std::min<qint64>(backoff.delayMs * 2, m_timings.reconnectMax.count());
    backoff.notBeforeMs = nowMs() + backoff.delayMs;
}

void TorrentSession::fillRequests(PeerConnection *connection)
{
    if (m_stopped || m_paused || m_done || m_failure || !m_picker)
        return;
    m_picker->fillRequests(connection);
}

void TorrentSession::onBlock(PeerConnection *connection, int piece, qint64 begin, QByteArrayView data)
{
    if (m_stopped || m_done || m_failure)
        return;
    const bool pieceComplete = m_table.takeBlock(connection, piece, begin, data);
    // The peer kept our TCP connection: its uTP one gives way.
    if (!m_utpToReplace.isEmpty() && !connection->isOverUtp())
        if (const QPointer<PeerConnection> utp = m_utpToReplace.take(connection->remotePeerId());
            utp && utp != connection)
            utp->close();
    m_byteCounter += data.size();
    m_downloaded += data.size();
    if (pieceComplete) {
        finishPiece(connection, piece);
        return;
    }
    banSuspects();
    fillRequests(connection);
}

QCoro::Task<void> TorrentSession::finishPiece(QPointer<PeerConnection> connection, int piece)
{
    QPointer<TorrentSession> self = this;
    bool completed = false;
    try {
        completed = co_await m_pieces->finishPiece(piece);
    } catch (const std::exception &e) {
        if (!self || m_stopped)
            co_return;
        // The disk refused the data: stop downloading and say so.
        fail(QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self || m_stopped || m_done)
        co_return;
    banSuspects();
    if (completed) {
        m_resumeDirty = true;
        if (!m_lastResumeSave || nowMs() - *m_lastResumeSave >= kResumeSaveInterval.count())
            co_await saveResume();
        if (!self || m_stopped || m_done)
            co_return;
        if (m_pieces->allWantedDone()) {
            co_await finish();
            co_return;
        }
    }
    m_table.fillAfterPiece(connection, [this](PeerConnection *c) { fillRequests(c); });
}

void TorrentSession::tick()
{
    if (m_stopped)
        return;
    const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
    const qint64 ms = (nowUs - m_lastTickUs) / 1000;
    m_rate = ms < 1 ? m_byteCounter : m_byteCounter * 1000 / ms;
    m_byteCounter = 0;
    m_lastTickUs = nowUs;
    m_picker->expire(kRequestExpiryMs);
    // Pieces verified since the last save are claimed within the interval
    // even when no further piece comes to trigger it.
    if (m_resumeDirty && (!m_lastResumeSave || nowMs() - *m_lastResumeSave >= kResumeSaveInterval.count()))
        saveResume();
    if (m_paused) {
        report();
        return;
    }
    replaceChokedPeers();
    announceSoonerWhileStarved();
    if (openConnections() + m_finder->dialling() < kMaxConnections && !m_finder->candidates().isEmpty())
        connectMorePeers();
    if (!m_done && openConnections() == 0 && m_finder->dialling() == 0 && !hasUntriedCandidate())
        askAgainForPeers();
    // Peers took our connections and hung up on our plain handshake: say why nothing comes.
    if (!m_anyHandshake && m_closedBeforeHandshake > 0 && openConnections() == 0 && m_finder->dialling() == 0
        && !m_errorCode)
        m_errorCode = QStringLiteral("handshake_refused");
    for (const auto &connection : m_table.connections())
        if (connection && !connection->peerChoking() && connection->outstanding() < connection->requestDepth())
            fillRequests(connection);
    report();
}

bool TorrentSession::hasUntriedCandidate() const
{
    const qint64 now = nowMs();
    for (const QString &address : m_finder->candidates()) {
        if (m_finder->isDialling(address))
            continue;
        const PeerRecord *record = m_table.find(address);
        if (!record || now >= record->backoff.notBeforeMs)
            return true;
    }
    return false;
}

void TorrentSession::replaceChokedPeers()
{
    const qint64 now = nowMs();
    const qint64 choke = m_timings.chokedReplace.count();
    const qint64 silence = m_timings.silentReplace.count();
    // While few peers serve us, some places are kept for addresses not yet
    // tried: the peers that hold the others may never give anything.
    const int reserve = servingPeers() < kFewPeers ? kReservedForUntried : 0;
    if (openConnections() + m_finder->dialling() < kMaxConnections - reserve)
        return;
    // Each peer that gives nothing, and since when it gave nothing.
    QList<QPair<qint64, PeerConnection *>> idle;
    for (const OpenPeer &peer : std::as_const(m_table.open())) {
        PeerConnection *connection = peer.connection;
        if (!connection || connection->isClosed())
            continue;
        if (connection->peerChoking()) {
            const qint64 since = peer.chokedSinceMs.value_or(now);
            if (now - since >= choke)
                idle.append({since, connection});
        } else if (const qint64 waiting = connection->waitingForBlockMs(); waiting >= silence) {
            idle.append({now - waiting, connection});
        } else if (connection->answeredBlocks() == 0 && connection->outstanding() == 0) {
            // Unchoked, never asked (the blocks are held by others), never a block.
            const qint64 since = peer.openedAtMs;
            if (now - since >= silence)
                idle.append({since, connection});
        }
    }
    if (idle.isEmpty())
        return;
    QSet<QString> connected;
    for (const OpenPeer &peer : std::as_const(m_table.open()))
        if (peer.connection)
            connected.insert(peer.connection->address());
    const qsizetype most = std::min<qsizetype>(idle.size(), connectingLimit());
    qsizetype waiting = 0;
    for (const QString &address : m_finder->candidates())
        if (dialable(address, connected, now) && ++waiting >= most)
            break;
    // The longest idle give way first, one for each address waiting.
    std::sort(idle.begin(), idle.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < std::min(waiting, idle.size()); ++i) {
        if (OpenPeer *peer = m_table.findOpen(idle[i].second))
            peer->givingWay = true;
        idle[i].second->close();
    }
}

void TorrentSession::createEmptyFiles()
{
    // No block ever reaches a file of no bytes: it is made here, as the others are by their writes.
    for (const MetainfoFile &file : m_meta.files) {
        if (file.length != 0 || !m_selected.contains(file.path))
            continue;
        const QString path = m_folder + QLatin1Char('/') + file.path;
        if (QFileInfo::exists(path))
            continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile empty(path);
        if (!empty.open(QIODevice::WriteOnly))
            logFailure(QStringLiteral("TorrentSession.createEmptyFiles"),
                       path + QStringLiteral(": ") + empty.errorString());
    }
}

int TorrentSession::servingPeers() const
{
    int n = 0;
    for (const OpenPeer &peer : m_table.open())
        n += peer.connection && !peer.connection->isClosed() && !peer.connection->peerChoking()
            && peer.connection->answeredBlocks() > 0
            && peer.connection->waitingForBlockMs() < m_timings.silentReplace.count();
    return n;
}

bool TorrentSession::starved() const
{
    return openConnections() < kFewPeers || servingPeers() == 0;
}

void TorrentSession::announceSoonerWhileStarved()
{
    if (m_finder->trackerStates().isEmpty() || !starved())
        return;
    bool sooner = false;
    for (TrackerState &state : m_finder->trackerStates()) {
        if (state.busy || !state.asked)
            continue;
        const qint64 at = state.lastAtMs + std::max<qint64>(m_timings.starvedAnnounce.count(), state.minIntervalMs);
        if (at < state.nextAtMs) {
            state.nextAtMs = at;
            sooner = true;
        }
    }
    if (sooner)
        m_finder->scheduleAnnounce();
}

void TorrentSession::askAgainForPeers()
{
    const qint64 now = nowMs();
    if (now - m_lastAskMs < m_askDelayMs)
        return;
    m_lastAskMs = now;
    m_askDelayMs = std::min<qint64>(m_askDelayMs * 2, m_timings.reconnectMax.count());
    // Sooner than the tracker's interval, never sooner than its min interval.
    for (TrackerState &state : m_finder->trackerStates())
        if (!state.busy)
            state.nextAtMs = std::min(state.nextAtMs, std::max(now, state.lastAtMs + state.minIntervalMs));
    m_finder->scheduleAnnounce();
    m_finder->repeatDht();
}

void TorrentSession::pause()
{
    if (m_paused || m_stopped || m_done)
        return;
    m_paused = true;
    if (!m_pieces)
        return;
    // What the peers have queued for us stops now, not after their next megabytes.
    for (const auto &connection : m_table.connections()) {
        if (!connection)
            continue;
        if (m_picker)
            m_picker->releaseRequests(connection);
        connection->withdrawInterest();
    }
    sendFinalAnnounce(AnnounceEvent::Stopped);
    for (TrackerState &state : m_finder->trackerStates())
        state.started = false;
}

void TorrentSession::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    if (m_tickTimer.isActive()) {
        // The trackers were told we left: tell them we are back.
        const qint64 now = nowMs();
        for (TrackerState &state : m_finder->trackerStates())
            if (!state.busy)
                state.nextAtMs = now;
        announceAll();
    }
    for (const auto &connection : m_table.connections())
        if (connection) {
            connection->showInterest();
            fillRequests(connection);
        }
    if (openConnections() < kMaxConnections)
        connectMorePeers();
}

void TorrentSession::report()
{
    if (onUpdate)
        onUpdate(this);
}

double TorrentSession::progress() const
{
    if (!m_pieces || m_pieces->wantedBytes() <= 0)
        return m_done ? 100.0 : 0.0;
    return std::clamp(double(m_pieces->verifiedBytes()) * 100.0 / double(m_pieces->wantedBytes()), 0.0, 100.0);
}

qint64 TorrentSession::remainingSeconds() const
{
    if (m_rate < 1)
        return -1;
    const qint64 left = m_pieces ? m_pieces->wantedBytes() - m_pieces->verifiedBytes() : 0;
    return left < 1 ? 0 : left / m_rate;
}

int TorrentSession::openConnections() const
{
    int n = 0;
    for (const OpenPeer &peer : m_table.open())
        n += peer.connection && !peer.connection->isClosed();
    return n;
}

int TorrentSession::seedConnections() const
{
    int n = 0;
    for (const OpenPeer &peer : m_table.open())
        n += peer.connection && !peer.connection->isClosed() && peer.connection->peerHasAll();
    return n;
}

int TorrentSession::utpConnections() const
{
    int n = 0;
    for (const OpenPeer &peer : m_table.open())
        n += peer.connection && !peer.connection->isClosed() && peer.connection->isOverUtp();
    return n;
}

} // namespace kestro
