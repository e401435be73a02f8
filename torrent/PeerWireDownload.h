#pragma once

// Downloads one torrent from a fixed list of peer addresses, with no tracker
// or DHT: storage, piece checks, the request pipeline and the resume file.
// The bench driver and the real-peer tests use it.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include <qcoro/qcorotask.h>

#include "torrent/Metainfo.h"
#include "torrent/PeerConnection.h"
#include "torrent/PeerTable.h"

namespace kestro {

class PieceManager;
class PiecePicker;
class TorrentStorage;
class UtpMultiplexer;

class PeerWireDownload : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool tcp = true;
        bool utp = true;
        int resumeIntervalMs = 1000;
        int reconnectDelayMs = 1000;
        // A peer that stalled is connected again only after this.
        int stallRetryMs = 30000;
        PeerConnection::Timings timings;
    };
    struct Stats {
        int piecesFromResume = 0;
        int piecesVerified = 0; // in this run
        int hashFailures = 0;
        int bannedPeers = 0; // dropped for good for sending bad data
        qint64 blockBytes = 0;
        int utpConnections = 0;
        QString error;
    };

    PeerWireDownload(TorrentMetainfo metainfo, QString folder, QSet<QString> selected, QStringList peers,
                     Options options, QObject *parent = nullptr);
    ~PeerWireDownload() override;

    // True once every wanted piece is verified and written; false when every
    // peer failed or storage failed (see stats().error).
    QCoro::Task<bool> run();
    const Stats &stats() const { return m_stats; }

signals:
    void finished(bool ok);

private:
    QCoro::Task<void> connectPeer(QString address);
    void onBlock(PeerConnection *connection, int piece, qint64 begin, QByteArrayView data);
    QCoro::Task<void> finishPiece(QPointer<PeerConnection> connection, int piece);
    void onPeerClosed(PeerConnection *connection);
    void tick();
    QCoro::Task<void> saveResume(bool force);
    QCoro::Task<void> finish(bool ok, QString error = {});
    void checkNoPeersLeft();
    void banSuspects();
    void fillAll();
    void reconnectLater(const QString &address, int delayMs);

    TorrentMetainfo m_meta;
    QString m_folder;
    QSet<QString> m_selected;
    QStringList m_peers;
    Options m_options;
    QByteArray m_peerId;
    std::unique_ptr<TorrentStorage> m_storage;
    std::unique_ptr<PieceManager> m_pieces;
    std::unique_ptr<PiecePicker> m_picker;
    UtpMultiplexer *m_utp = nullptr;
    // The open connections, and the peers banned by the session's rule.
    PeerTable m_table;
    int m_connecting = 0;
    QTimer m_tick;
    QElapsedTimer m_sinceResumeSave;
    bool m_resumeDirty = false;
    bool m_resumeSaved = false;
    bool m_done = false;
    bool m_ok = false;
    Stats m_stats;
};

} // namespace kestro
