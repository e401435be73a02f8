#pragma once

// Downloads one torrent whose metainfo is known: peers from its trackers and
// the DHT, up to 80 connections over TCP raced with uTP, the request pipeline
// over them, a rate measured each second and a report to its owner after each
// tick and change of state. A downloader only: it uploads nothing, though it
// takes connections that peers open to it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "torrent/Metainfo.h"
#include "torrent/PeerConnection.h"
#include "torrent/PeerFinder.h"
#include "torrent/PeerTable.h"
#include "torrent/PiecePicker.h"
#include "torrent/TrackerClient.h"
#include "torrent/UtpConnection.h"

namespace kestro {

class PieceManager;
class TorrentStorage;
class UtpMultiplexer;

// "-QX0100-" and 12 bytes from the secure random source.
QByteArray generatePeerId();

// Announces that tell trackers a session ended ("stopped", "completed") and
// are still on their way, process-wide.
int closingAnnounces();
// Runs the event loop until those announces are done or `limit` passed; for
// the very end of the process, after its main loop returned.
void waitForClosingAnnounces(std::chrono::milliseconds limit);

class TorrentSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 80;
    static constexpr int kMaxConnecting = 24;
    // While few peers serve us, many more addresses are dialled at once:
    // most of a tracker's list may be dead, and each costs a wait.
    static constexpr int kMaxConnectingStarved = 96;
    // Fewer open connections than this, or none serving us, is a torrent
    // without useful peers.
    static constexpr int kFewPeers = 5;
    // Places kept for untried addresses while few peers serve us.
    static constexpr int kReservedForUntried = 8;
    // Handshake ids kept for the addresses seen; forgotten all at once beyond this.
    static constexpr int kMaxRememberedIds = PeerTable::kMaxRememberedIds;
    static constexpr int kMaxOutstanding = 16;
    // Between resume writes while pieces complete: a killed process loses at most this much.
    static constexpr std::chrono::milliseconds kResumeSaveInterval{1000};
    // One turn of the start-up check of the resume file's claims; events run between turns.
    static constexpr std::chrono::milliseconds kCheckSlice{4};
    // How often a check held by a pause looks whether it may go on.
    static constexpr std::chrono::milliseconds kPausedCheckPoll{50};
    // Bytes of verified pieces waiting for the disk beyond which no more blocks are requested.
    static constexpr qint64 kMaxBytesWriting = PiecePicker::kMaxBytesWriting;
    static constexpr qint64 kRequestExpiryMs = 120000;
    // Trackers asked at once; the others wait for a free place.
    static constexpr int kMaxAnnouncing = 32;
    // No tracker is asked again sooner than this many of its seconds, whatever interval it names.
    static constexpr qint64 kMinAnnounceSeconds = 60;

    struct Timings {
        std::chrono::milliseconds tick{1000};
        // Between announces to a tracker that names no interval of its own.
        std::chrono::milliseconds announce{60000};
        // Between announces while no useful peer is connected, whatever
        // interval the tracker names (never below its min interval).
        std::chrono::milliseconds starvedAnnounce{60000};
        // One second of a tracker's "interval" and "min interval".
        std::chrono::milliseconds trackerSecond{1000};
        // The closing "completed"/"stopped" announces, all steps of all trackers,
        // end within this: less than the quit waits for them.
        std::chrono::milliseconds finalAnnounce{2500};
        std::chrono::milliseconds dhtRound{4000};
        // A peer that closes this soon after its handshake is tried again
        // only after a wait that doubles each time, from `reconnectBase` up to `reconnectMax`.
        std::chrono::milliseconds quickClose{10000};
        std::chrono::milliseconds reconnectBase{2000};
        std::chrono::milliseconds reconnectMax{300000};
        // An address that could not be used is tried again only after this
        // wait, doubled each time: a single seed that refused once must not
        // stall the download for good.
        std::chrono::milliseconds failedRetry{30000};
        // A peer that held our requests without answering until the stall
        // limit is connected again only after this (doubled each time).
        std::chrono::milliseconds stallRetry{60000};
        // With no peer and no address left to try, the trackers (within their
        // min interval) and the DHT are asked again after this wait, doubled
        // each time up to `reconnectMax`.
        std::chrono::milliseconds starvedRetry{30000};
        // With every place taken and addresses waiting untried, a peer that
        // has kept us choked this long gives its place to one of them (and
        // waits `stallRetry`, doubled each time, before it is dialled again).
        std::chrono::milliseconds chokedReplace{5000};
        // The same for a peer that unchoked us and held our requests this
        // long without a block, or was never asked and never sent one.
        std::chrono::milliseconds silentReplace{5000};
        // Peers may connect to us on the first free port from here (TCP and
        // uTP alike), else on any; 0: any from the start.
        quint16 listenPort = 6881;
        QHostAddress listenAddress{QHostAddress::AnyIPv4};
        PeerConnection::Timings peer;
        UtpTimings utp;
        TrackerTimeouts trackers;
    };

    using UpdateCallback = std::function<void(TorrentSession *)>;

    TorrentSession(TorrentMetainfo metainfo, QString folder, QSet<QString> selected, QObject *parent = nullptr);
    ~TorrentSession() override;

    void setTimings(const Timings &timings);
    UpdateCallback onUpdate;

    // Opens the files, takes over the resume file and starts finding peers.
    // Claims of the resume file that cannot be trusted are hashed first, a
    // slice at a time between events, and reported as checking.
    // Storage failures pass to the caller; so does a selection that wants no byte.
    QCoro::Task<void> start();
    // Also tells the trackers we left; resuming announces "started" again.
    void pause();
    void resume();
    // Closes everything and writes the resume data; only once; no report.
    QCoro::Task<void> stop();
    void report();

    // Read by the owner's update callback.
    double progress() const;
    qint64 rate() const { return m_rate; }
    qint64 remainingSeconds() const;
    int openConnections() const;
    int seedConnections() const;
    int utpConnections() const;
    // The open peer connections, for diagnostics.
    QList<QPointer<PeerConnection>> connections() const { return m_table.connections(); }
    // "tracker_failed": no peer found at all; "handshake_refused": every
    // peer that took a connection closed it before its handshake (as peers
    // that accept encrypted connections only do).
    const std::optional<QString> &errorCode() const { return m_errorCode; }
    // The last reason a tracker gave for refusing us; empty when none did.
    const QString &trackerFailure() const { return m_trackerFailure; }
    // How the last tracker that gave no usable answer failed; `fault` none
    // when the last answer was a tracker's own (peers or a refusal).
    struct TrackerProblem {
        TrackerFault fault = TrackerFault::none;
        int httpStatus = 0;
    };
    const TrackerProblem &trackerProblem() const { return m_trackerFault; }
    // A failure that ended the download (a write to disk failed).
    const std::optional<QString> &failure() const { return m_failure; }
    bool isDone() const { return m_done; }
    // While the start checks the resume file's claims: the percentage of
    // their bytes hashed so far; none otherwise.
    std::optional<double> checkProgress() const;
    // Bytes of verified pieces handed to the disk whose writes have not completed.
    qint64 bytesWaitingForDisk() const;
    bool isRunning() const { return m_tickTimer.isActive(); }
    bool hasUtp() const { return m_utp != nullptr; }
    bool hasDht() const { return m_finder->hasDht(); }
    // The port peers may connect to and trackers are told; 0 when none.
    quint16 listenPort() const { return m_finder->listenPort(); }
    int announcePasses() const { return m_announcePasses; }

    const QStringList &candidates() const { return m_finder->candidates(); }
    // Addresses whose last try failed before a handshake; retried after a long wait.
    QSet<QString> failedAddresses() const { return m_table.addresses(&PeerRecord::failed); }
    // Peers shown to have sent bad data: never connected again.
    QSet<QString> bannedAddresses() const { return m_table.addresses(&PeerRecord::banned); }
    // Announces under way.
    int announcesInFlight() const
    {
        const auto &states = m_finder->trackerStates();
        return int(std::count_if(states.cbegin(), states.cend(), [](const auto &t) { return t.busy; }));
    }
    // Addresses from the DHT; new ones are connected unless paused.
    void onDhtPeers(const QStringList &addresses);
    void connectMorePeers();
    QCoro::Task<void> announceAll();

private:
    using TrackerState = PeerFinder::TrackerState;
    void wireFinder();
    bool acceptsIncoming(const QHostAddress &host, quint16 port) const;
    qint64 announceWaitMs(const TrackerState &state, const AnnounceResult &answer) const;
    bool onAnswer(const AnnounceResult &answer);
    void onTrackerPeers(const QStringList &addresses);
    void sendFinalAnnounce(AnnounceEvent event);

    void markFailed(const QString &address);
    void backOff(const QString &address, qint64 baseMs);
    void onDialEnded(PeerConnection *connection, const QString &address, bool connected);
    void dialBackOverTcp(PeerConnection *utp);
    void dialBackWaiting(const QString &address);
    PeerConnection *newConnection(const QString &host, quint16 port, bool dialled);
    void onOpened(PeerConnection *connection);
    void onPeerClosed(PeerConnection *connection, const QString &address, bool dialed = true);
    void onBlock(PeerConnection *connection, int piece, qint64 begin, QByteArrayView data);
    // Checks and writes a piece whose last block came from `connection`.
    QCoro::Task<void> finishPiece(QPointer<PeerConnection> connection, int piece);
    void fillRequests(PeerConnection *connection);
    void banSuspects();
    void tick();
    bool hasUntriedCandidate() const;
    // Whether the address may be dialled now (not us, not banned, not being
    // dialled or connected, not waiting out a back-off).
    bool dialable(const QString &address, const QSet<QString> &connected, qint64 now) const;
    void replaceChokedPeers();
    // Unchoked peers that sent a block and hold no request long unanswered.
    int servingPeers() const;
    // No peer serves us, or fewer than FewPeers are connected.
    bool starved() const;
    int connectingLimit() const { return starved() ? kMaxConnectingStarved : kMaxConnecting; }
    // While starved, each tracker is asked again after starvedAnnounce.
    void announceSoonerWhileStarved();
    void askAgainForPeers();
    QCoro::Task<void> finish();
    QCoro::Task<void> checkClaims();
    void createEmptyFiles();
    QCoro::Task<void> saveResume();
    // Ends the download with a reason the row shows (the first one stays).
    void fail(const QString &reason);
    void shutDownNetwork();
    qint64 nowMs() const { return m_clock.elapsed(); }

    TorrentMetainfo m_meta;
    QString m_folder;
    QSet<QString> m_selected;
    Timings m_timings;
    QByteArray m_peerId;
    std::unique_ptr<TorrentStorage> m_storage;
    std::unique_ptr<PieceManager> m_pieces;
    std::unique_ptr<PiecePicker> m_picker;
    // Every peer address and open connection of this download.
    PeerTable m_table;
    // Peers on uTP being dialled over TCP too, by handshake id: the uTP
    // connection closes once TCP brings a block.
    QHash<QByteArray, QPointer<PeerConnection>> m_utpToReplace;
    bool m_paused = false;
    bool m_stopped = false;
    bool m_done = false;
    bool m_checking = false;
    QTimer m_tickTimer;
    UtpMultiplexer *m_utp = nullptr;
    qint64 m_byteCounter = 0;
    qint64 m_rate = 0;
    std::optional<QString> m_errorCode;
    std::optional<QString> m_failure;
    bool m_resumeDirty = false;
    std::optional<qint64> m_lastResumeSave;
    QElapsedTimer m_clock;
    qint64 m_lastTickUs = 0;
    int m_announcePasses = 0;
    qint64 m_downloaded = 0; // payload bytes received since start
    QString m_trackerFailure;
    TrackerProblem m_trackerFault;
    int m_closedBeforeHandshake = 0; // connections that peers closed before their handshake
    bool m_anyHandshake = false;
    bool m_refillQueued = false; // a connectMorePeers is on its way          // some peer sent a valid handshake
    qint64 m_lastAskMs = 0;      // when peers were last looked for
    qint64 m_askDelayMs = 0;     // before looking again while starved
    // Last: gone before the connections and the state its hooks reach.
    std::unique_ptr<PeerFinder> m_finder;
};

} // namespace kestro
