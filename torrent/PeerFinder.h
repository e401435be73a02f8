#pragma once

// The peer-finding loop that fetching a magnet's metadata and downloading a
// torrent share: a port that peers connect to (TCP, and uTP on the same
// number when a multiplexer is given), the trackers asked in turn, the DHT,
// the addresses learned, and dials of them while the owner has room.
// What a connection is for, which address may be dialled and how long a
// tracker waits between announces stay with the owner, through the hooks.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <limits>
#include <vector>

#include <qcoro/qcorotask.h>

#include "torrent/InfoHash.h"
#include "torrent/TrackerClient.h"

class QTcpServer;

namespace kestro {

class DhtLookup;
class PeerConnection;
class PeerTransport;
class UtpMultiplexer;

class PeerFinder : public QObject {
    Q_OBJECT
public:
    struct TrackerState {
        bool started = false; // the tracker took our "started"
        bool busy = false;
        bool asked = false;  // one announce to it has ended
        qint64 lastAtMs = 0; // when its last answer (or failure) came
        qint64 nextAtMs = 0;
        qint64 minIntervalMs = 0;
    };

    struct Hooks {
        // Whether a peer that connects to us may stay; false closes its transport.
        std::function<bool(const QHostAddress &host, quint16 port)> accepts;
        // A connection to or from host:port, wired by the owner; the finder sets its onClosed.
        std::function<PeerConnection *(const QString &host, quint16 port, bool dialled)> make;
        // A peer that connected to us and took our handshake.
        std::function<void(PeerConnection *)> opened;
        // A dial ended; `connection` is null when it is gone already.
        std::function<void(PeerConnection *connection, const QString &address, bool connected)> dialEnded;
        // `dialled`: we dialled the address; else it is the port a peer came from.
        std::function<void(PeerConnection *, const QString &address, bool dialled)> closed;
        // Addresses from the DHT.
        std::function<void(const QStringList &)> dhtPeers;
        // The payload still wanted and received, as announced.
        std::function<qint64()> left;
        std::function<qint64()> downloaded;
        // How long the tracker at `index` waits after this answer.
        std::function<qint64(qsizetype index, const TrackerState &, const AnnounceResult &)> announceWaitMs;
        // After the tracker's state took the answer; false: the owner is gone
        // quiet and nothing follows (no next announce, no peers).
        std::function<bool(qsizetype index, const AnnounceResult &)> answered;
        // The peers of that answer.
        std::function<void(const QStringList &)> trackerPeers;
        // The announce timer fired: its owner starts what is due.
        std::function<void()> announceDue;
        // Whether announces are scheduled at all now.
        std::function<bool()> mayAnnounce;
        // Whether a known address may be forgotten to make room for a new
        // one (it failed and waits out a back-off); absent: none may.
        std::function<bool(const QString &address)> forgettable;
        // An address the list forgot, for the owner to forget too.
        std::function<void(const QString &address)> forgotten;
    };

    // Addresses kept at most: a tracker may name tens of thousands.
    static constexpr qsizetype kMaxCandidates = 4000;

    PeerFinder(InfoHash infoHash, QByteArray peerId, QStringList trackers, const QElapsedTimer &clock,
               QObject *parent = nullptr);
    ~PeerFinder() override;

    Hooks hooks;
    TrackerTimeouts trackerTimeouts;
    // One second of a tracker's "min interval".
    std::chrono::milliseconds trackerSecond{1000};
    // Trackers asked at once; the others wait for a free place.
    int maxAnnouncing = std::numeric_limits<int>::max();

    // Listens on the first of `firstPort` and the eight after it that is
    // free (for uTP too, when given), else on any; `firstPort` 0: any.
    // Returns the port, 0 when none.
    quint16 listen(const QHostAddress &address, quint16 firstPort, UtpMultiplexer *utp);
    quint16 listenPort() const { return m_listenPort; }
    // Whether host:port is where this finder listens.
    bool isOwnAddress(const QString &host, quint16 port) const;

    void startDht(std::chrono::milliseconds roundInterval);
    bool hasDht() const { return m_dht != nullptr; }
    void repeatDht();

    // Closes the port and the DHT and stops announcing; connections stay with their owner.
    void close();

    // Addresses in the order learned; each is added once, and none that no
    // peer can answer from (multicast, broadcast, unspecified).
    // Beyond kMaxCandidates, forgettable ones make room, else new ones are left out.
    const QStringList &candidates() const { return m_candidates; }
    bool addCandidate(const QString &address);
    // The same for many; the number added.
    qsizetype addCandidates(const QStringList &addresses);
    // Whether "host:port" names an address no peer can be at.
    static bool isUnanswerable(const QString &address);
    // Dials the candidates in order, each that `mayDial` lets through and
    // is not being dialled, until `full` says no place is left or `most`
    // dials started (those that failed at once included: the walk ends, and
    // the owner's next walk goes on).
    void dialCandidates(const std::function<bool()> &full, const std::function<bool(const QString &)> &mayDial,
                        int most, bool tcpOnly = false);
    // Dials "host:port"; an address of another form is never dialled.
    QCoro::Task<void> dial(QString address, bool tcpOnly = false);
    bool isDialling(const QString &address) const { return m_dialling.contains(address); }
    int dialling() const { return int(m_dialling.size()); }

    const QStringList &trackers() const { return m_trackers; }
    QList<TrackerState> &trackerStates() { return m_trackerStates; }
    const QList<TrackerState> &trackerStates() const { return m_trackerStates; }
    int announcing() const { return m_announcing; }
    // Starts the announces that are due, as far as places are free.
    std::vector<QCoro::Task<void>> startDueAnnounces();
    // The timer set for the next tracker due.
    void scheduleAnnounce();
    void announceAfter(std::chrono::milliseconds wait) { m_announceTimer.start(wait); }
    void stopAnnouncing() { m_announceTimer.stop(); }

private:
    void onIncoming(PeerTransport *transport, const QHostAddress &host, quint16 port);
    QCoro::Task<void> announceTo(qsizetype index);
    qint64 nowMs() const { return m_clock.elapsed(); }

    InfoHash m_infoHash;
    QByteArray m_peerId;
    QStringList m_trackers;
    const QElapsedTimer &m_clock;
    QTcpServer *m_listener = nullptr;
    quint16 m_listenPort = 0;
    QSet<QHostAddress> m_localAddresses;
    DhtLookup *m_dht = nullptr;
    QStringList m_candidates;
    QSet<QString> m_known;
    QSet<QString> m_dialling;
    QList<TrackerState> m_trackerStates; // one for each of m_trackers
    int m_announcing = 0;
    qsizetype m_announceCursor = 0;
    QTimer m_announceTimer;
};

} // namespace kestro
