#pragma once

// Asks one BitTorrent tracker for peers: the HTTP announce (BEP 3 with the
// compact list of BEP 23) and the UDP tracker protocol (BEP 15). It only ever
// announces the start of a download and keeps no state per tracker.

#include "torrent/Bencode.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QUdpSocket;

namespace kestro {

struct TrackerTimeouts {
    std::chrono::milliseconds http{15000};    // the whole HTTP request, redirects included
    std::chrono::milliseconds lookup{8000};   // UDP tracker host lookup
    std::chrono::milliseconds udp{10000};     // each UDP request
};

class TrackerClient {
public:
    static constexpr quint16 announcePort = 6881;
    static constexpr int numWant = 80;
    // Longest HTTP answer read; a tracker that sends more gives no peers.
    static constexpr qint64 maxHttpAnswer = 4 * 1024 * 1024;
    static constexpr int maxRedirects = 5;

    TrackerTimeouts timeouts;

    // Peer addresses ("a.b.c.d:port"), in the tracker's order. Never throws:
    // any failure gives an empty list.
    QCoro::Task<QStringList> announce(QByteArray infoHash, qint64 left, QByteArray peerId, QString tracker) const;

    // The two protocols; these may throw.
    QCoro::Task<QStringList> announceHttp(QString tracker, QByteArray infoHash, QByteArray peerId, qint64 left) const;
    QCoro::Task<QStringList> announceUdp(QString tracker, QByteArray infoHash, QByteArray peerId, qint64 left) const;

    // The `peers` value of an HTTP answer, compact or dictionary form.
    // Throws FormatError when a dictionary peer's port is not an integer.
    static QStringList parsePeers(const BValue &peers);
    // Peers of 6-byte groups (4 bytes IPv4, 2 bytes port); port 0 skipped.
    static QStringList compactPeers(QByteArrayView bytes);
    // "%" and two lower-case hex digits for every byte.
    static QString percentEncode(QByteArrayView bytes);

    // Sends the request once and returns the first reply from that address
    // and port that carries the transaction id, or nothing after the timeout.
    static QCoro::Task<std::optional<QByteArray>> udpTransaction(QUdpSocket *socket, QHostAddress address, quint16 port, QByteArray request,
                                                                 quint32 transactionId, std::chrono::milliseconds timeout);

    // Draws UDP transaction ids and keys; shared by every client.
    static QRandomGenerator &random();
    static quint32 drawId() { return random().bounded(0x7fffffffU); }
};

} // namespace kestro
