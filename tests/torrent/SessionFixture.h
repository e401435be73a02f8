#pragma once

// What the session tests with scripted peers share: timings of milliseconds
// instead of seconds, content, and compact peer lists for tracker answers.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QtEndian>

#include "tests/support/RunTask.h"
#include "torrent/TorrentSession.h"

namespace kestro::test {

inline TorrentSession::Timings quickTimings()
{
    TorrentSession::Timings t;
    t.tick = std::chrono::milliseconds(50);
    t.announce = std::chrono::milliseconds(200);
    t.trackers.http = std::chrono::milliseconds(500);
    t.trackers.udp = std::chrono::milliseconds(300);
    t.reconnectBase = std::chrono::milliseconds(300);
    t.utp.handshakeMs = 300;
    t.utp.resendAfterMs = 100;
    t.utp.resendCheckMs = 50;
    t.listenPort = 0; // tests running side by side must not meet on one port
    t.listenAddress = QHostAddress::LocalHost;
    return t;
}

inline void runVoid(QCoro::Task<void> task, int timeoutMs = 20000)
{
    runTask(std::move(task), timeoutMs);
}

inline QByteArray randomContent(qint64 size, quint32 seed = 7)
{
    QByteArray out(size, '\0');
    QRandomGenerator gen(seed);
    for (char &c : out)
        c = char(gen.bounded(256));
    return out;
}

// The compact form of peers at `host`.
inline QByteArray compactPeers(const QList<quint16> &ports, const QHostAddress &host = QHostAddress::LocalHost)
{
    QByteArray compact;
    for (const quint16 port : ports) {
        char entry[6];
        qToBigEndian<quint32>(host.toIPv4Address(), entry);
        qToBigEndian<quint16>(port, entry + 4);
        compact.append(entry, sizeof entry);
    }
    return compact;
}

// A tracker answer naming the peers on 127.0.0.1.
inline QByteArray trackerAnswer(const QList<quint16> &ports, int interval = 1800)
{
    const QByteArray compact = compactPeers(ports);
    return "d8:intervali" + QByteArray::number(interval) + "e5:peers" + QByteArray::number(compact.size()) + ":"
        + compact + "e";
}

} // namespace kestro::test
