#pragma once

// Asks one BitTorrent tracker for peers: the HTTP announce (BEP 3 with the
// compact list of BEP 23) and the UDP tracker protocol (BEP 15). It keeps no
// state per tracker: the caller says which event it announces and remembers
// the intervals the tracker asks for.

#include "torrent/Bencode.h"
#include "torrent/InfoHash.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QUdpSocket;

namespace kestro {

struct TrackerTimeouts {
    // The whole HTTP request, redirects included: some trackers take most of
    // a minute to answer, and each announce waits alone.
    std::chrono::milliseconds http{60000};
    std::chrono::milliseconds lookup{8000}; // UDP tracker host lookup
    std::chrono::milliseconds udp{10000};   // each UDP request
    // No step runs past it, whatever the limits above say.
    QDeadlineTimer until{QDeadlineTimer::Forever};

    // `limit`, or less when `until` comes sooner (never below zero).
    std::chrono::milliseconds within(std::chrono::milliseconds limit) const
    {
        if (until.isForever())
            return limit;
        return std::clamp(std::chrono::milliseconds(until.remainingTime()), std::chrono::milliseconds(0), limit);
    }
};

// The values are the UDP event codes.
enum class AnnounceEvent : quint32 {
    None = 0,
    Completed = 1,
    Started = 2,
    Stopped = 3
};

// Why a tracker gave no answer we could use.
enum class TrackerFault {
    none,
    unreachable, // no connection, or the host is not known
    timedOut,
    status,    // an HTTP status other than 200
    unreadable // an answer that is not a tracker's
};

struct AnnounceResult {
    bool answered = false; // the tracker gave a well-formed, non-error answer
    QStringList peers;
    // Seconds between announces the tracker asks for, and the least it allows.
    std::optional<qint64> interval;
    std::optional<qint64> minInterval;
    // What a tracker that refused the announce said why (HTTP "failure
    // reason", a UDP error's message); empty otherwise.
    QString failureReason;
    TrackerFault fault = TrackerFault::none;
    int httpStatus = 0; // with TrackerFault::status
};

class TrackerClient {
public:
    static constexpr quint16 announcePort = 6881;
    static constexpr int numWant = 80;
    // Longest HTTP answer read; a tracker that sends more gives no peers.
    static constexpr qint64 maxHttpAnswer = 4 * 1024 * 1024;
    static constexpr int maxRedirects = 5;
    // Peers taken from one answer at most, in its order; we ask for 80.
    static constexpr qsizetype maxPeers = 4000;

    TrackerTimeouts timeouts;
    // The port we take peer connections on, as announced.
    quint16 port = announcePort;

    // Peer addresses ("a.b.c.d:port"), in the tracker's order, and the
    // tracker's intervals. Never throws: any failure gives an empty result.
    QCoro::Task<AnnounceResult> announce(InfoHash infoHash, qint64 left, QByteArray peerId, QString tracker,
                                         AnnounceEvent event, qint64 uploaded, qint64 downloaded) const;
    // A one-off "started" with nothing transferred, peers only.
    QCoro::Task<QStringList> announce(InfoHash infoHash, qint64 left, QByteArray peerId, QString tracker) const;

    struct Request {
        InfoHash infoHash;
        QByteArray peerId;
        qint64 left = 0;
        AnnounceEvent event = AnnounceEvent::Started;
        qint64 uploaded = 0;
        qint64 downloaded = 0;
    };
    // The two protocols; these may throw.
    QCoro::Task<AnnounceResult> announceHttp(QString tracker, Request request) const;
    QCoro::Task<AnnounceResult> announceUdp(QString tracker, Request request) const;

    // The `peers` value of an HTTP answer, compact or dictionary form; a
    // dictionary peer without a usable ip and port is skipped.
    static QStringList parsePeers(const BValue &peers);
    // Peers of 6-byte groups (4 bytes IPv4, 2 bytes port); port 0 skipped.
    // Both give at most maxPeers.
    static QStringList compactPeers(QByteArrayView bytes);
    // "%" and two lower-case hex digits for every byte.
    static QString percentEncode(QByteArrayView bytes);

    // Sends the request once and returns the first reply from that address
    // and port that carries the transaction id, or nothing after the timeout.
    static QCoro::Task<std::optional<QByteArray>> udpTransaction(QUdpSocket *socket, QHostAddress address, quint16 port,
                                                                 QByteArray request, quint32 transactionId,
                                                                 std::chrono::milliseconds timeout);

    // Draws UDP transaction ids and keys; shared by every client.
    static QRandomGenerator &random();
    static quint32 drawId() { return random().bounded(0x7fffffffU); }
};

} // namespace kestro
