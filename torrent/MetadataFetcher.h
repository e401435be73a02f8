#pragma once

// Fetches the info dictionary of a magnet link from peers (ut_metadata, BEP 9):
// peers come from the link's trackers (asked again while the fetch lasts) and
// the DHT, connections are TCP only, both ways, and the assembled bytes are
// handed back only when they hash to the info-hash.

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
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "torrent/PeerConnection.h"
#include "torrent/PeerFinder.h"
#include "torrent/TrackerClient.h"

namespace kestro {

class MetadataFetcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kPieceSize = 16384;
    // Peers that shook hands, and addresses being dialled or not yet shaken
    // hands with: a tracker's stale addresses must not hold every place.
    static constexpr int kMaxConnections = 12;
    static constexpr int kMaxDialling = 48;
    // A peer announcing more than this is not believed: real info
    // dictionaries stay far below it, and the buffer is made at that size.
    static constexpr qint64 kMaxMetadataSize = 16 * 1024 * 1024;

    struct Timings {
        std::chrono::milliseconds connectLoop{1000};
        std::chrono::milliseconds limit{90000};
        std::chrono::milliseconds dhtRound{4000};
        // Each tracker is asked again after this wait (doubled each time, up
        // to a minute, never below the tracker's min interval): a seed may
        // announce itself after our first ask.
        std::chrono::milliseconds announceRetry{15000};
        // After a copy that failed its check with several senders, the pieces
        // are asked from one peer at a time; one that sends nothing this long
        // hands the turn to the next.
        std::chrono::milliseconds soloTurn{10000};
        // An address whose dial failed is dialled again, once a tracker or
        // the DHT names it again, after this wait (doubled each time): a
        // peer may start after our first try.
        std::chrono::milliseconds failedRetry{2000};
        // Short waits: a dead address costs the fetch its time.
        PeerConnection::Timings peer{.tcpConnectMs = 5000, .handshakeMs = 5000};
        TrackerTimeouts trackers;
        // Where peers may connect to us; the port is any free one.
        QHostAddress listenAddress{QHostAddress::AnyIPv4};
    };
    // What we announce as left before the size is known: a leecher, so that
    // trackers that give seeds only leechers still give us seeds.
    static constexpr qint64 kUnknownLeft = 16384;

    MetadataFetcher(InfoHash infoHash, QStringList trackers, QObject *parent = nullptr);
    ~MetadataFetcher() override;

    void setTimings(const Timings &timings);

    // The info dictionary's bytes, or none when nothing valid arrived in time. Never throws.
    QCoro::Task<std::optional<QByteArray>> fetch();
    // Ends the fetch at once with none (the torrent was removed).
    void cancel() { finish(std::nullopt); }

    // Addresses learned elsewhere; also what the announces and the DHT call.
    void addCandidates(const QStringList &addresses);

    // Steps driven by the connections; public so that tests can feed a
    // connection's messages directly.
    void requestPieces(PeerConnection *connection);
    void onPiece(PeerConnection *connection, int piece, const QByteArray &data);

    bool isDone() const { return m_done; }
    // The port peers may connect to and trackers are told; 0 before fetch() or when none.
    quint16 listenPort() const { return m_done ? 0 : m_finder->listenPort(); }
    qint64 metadataSize() const { return m_size; }
    int pieceCount() const { return int((m_size + kPieceSize - 1) / kPieceSize); }

signals:
    void finished();

private:
    void connectMore();
    // connectMore at the next turn of the event loop, once however many ask.
    void connectMoreSoon();
    bool mayDial(const QString &address);
    // No place left: MaxConnections shook hands or MaxDialling are on their way.
    bool full() const;
    void wireFinder();
    PeerConnection *newConnection(const QString &host, quint16 port, bool dialled);
    void onDialEnded(PeerConnection *connection, const QString &address, bool connected);
    // Each tracker waits twice as long as the last time, up to a minute.
    qint64 announceWaitMs(qsizetype index, const PeerFinder::TrackerState &state, const AnnounceResult &answer);
    void onPeerClosed(PeerConnection *connection);
    void finish(std::optional<QByteArray> bytes);
    void forgetMetadata();
    // A copy that failed its check: its only sender is dropped, and the
    // pieces are asked again from the peers that can serve them.
    void onBadCopy();
    void askReadyPeers();

    InfoHash m_infoHash;
    QByteArray m_peerId;
    Timings m_timings;
    // Addresses dialled: when each may be dialled again, once named again.
    struct Tried {
        qint64 notBeforeMs = 0;
        qint64 delayMs = 0;
        bool failed = false;
        bool namedAgain = false;
    };
    QHash<QString, Tried> m_tried;
    bool m_refillQueued = false;
    QList<QPointer<PeerConnection>> m_connections;
    QElapsedTimer m_clock;
    std::vector<std::chrono::milliseconds> m_announceWaits; // the next wait of each tracker
    QTimer m_connectTimer;
    QTimer m_limitTimer;
    bool m_started = false;
    bool m_done = false;
    std::optional<QByteArray> m_result;
    qint64 m_size = 0;
    std::optional<QByteArray> m_buffer;
    std::vector<bool> m_received;
    std::vector<QPointer<PeerConnection>> m_senders; // per piece of the copy being assembled
    // Peers whose extended handshake said they serve the metadata, in order of arrival.
    QList<QPointer<PeerConnection>> m_ready;
    // One peer at a time is asked, so that a bad copy has one sender to blame.
    bool m_solo = false;
    QPointer<PeerConnection> m_soloPeer;
    QElapsedTimer m_soloClock; // since the solo peer was asked or last sent a piece
    // Last: gone before the connections and the state its hooks reach.
    std::unique_ptr<PeerFinder> m_finder;
};

} // namespace kestro
