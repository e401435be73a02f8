#pragma once

// What the torrent tests with real peers share: quick timings for a torrent
// service, and a swarm of content, opentracker and one seed on 127.0.0.1.

#include "tests/torrent/LocalPeers.h"
#include "torrent/TorrentService.h"

#include <QTest>
#include <QUrl>

namespace kestro::test {

// Seconds instead of minutes between ticks, announces and DHT rounds.
inline TorrentSession::Timings quickSession()
{
    TorrentSession::Timings t;
    t.tick = std::chrono::milliseconds(200);
    t.announce = std::chrono::milliseconds(1000);
    t.dhtRound = std::chrono::milliseconds(300);
    t.trackers.http = std::chrono::milliseconds(2000);
    t.trackers.udp = std::chrono::milliseconds(1000);
    t.listenPort = 0; // tests running side by side must not meet on one port
    t.listenAddress = QHostAddress::LocalHost;
    return t;
}

inline MetadataFetcher::Timings quickFetch()
{
    MetadataFetcher::Timings t;
    t.connectLoop = std::chrono::milliseconds(200);
    t.dhtRound = std::chrono::milliseconds(300);
    t.trackers.http = std::chrono::milliseconds(2000);
    t.listenAddress = QHostAddress::LocalHost;
    return t;
}

inline void useQuickTimings(TorrentService &service)
{
    service.setSessionTimings(quickSession());
    service.setFetcherTimings(quickFetch());
}

enum class SeedKind {
    transmission,
    libtorrent
};

// Content and its .torrent, tracked by opentracker and served by one seed.
struct TrackedSwarm {
    struct Setup {
        QList<QPair<QString, qint64>> layout; // under the folder "pack"
        SeedKind seed = SeedKind::transmission;
        QString scheme = QStringLiteral("http"); // of the tracker
        int uploadKBps = 0;                      // > 0 slows a transmission seed, so that a test can act mid-download
        int pieceLog2 = 15;
    };

    SeedContent content;
    LocalPeer tracker;
    LocalPeer seed;
    QString announceUrl;

    // Why such a seed cannot run here (a tool that is not installed), or empty.
    static QString unavailable(SeedKind kind)
    {
        const QString missing = firstMissingTool(
            {QStringLiteral("opentracker"), QStringLiteral("mktorrent"),
             kind == SeedKind::transmission ? QStringLiteral("transmission-cli") : QStringLiteral("python3")});
        if (!missing.isEmpty())
            return missing + QStringLiteral(" is not installed");
        if (kind == SeedKind::libtorrent && !hasLibtorrent())
            return QStringLiteral("python3-libtorrent is not installed");
        return {};
    }

    // Empty once the seed serves, else what failed.
    QString start(const Setup &setup)
    {
        const quint16 port = freeLocalPort();
        announceUrl = trackerUrl(setup.scheme, port);
        if (!content.make(setup.layout, {announceUrl}, true, setup.pieceLog2))
            return QStringLiteral("mktorrent failed");
        if (!tracker.startTracker(content, port))
            return QStringLiteral("opentracker did not start");
        if (setup.seed == SeedKind::libtorrent)
            return seed.startLibtorrentSeed(content) ? QString() : QStringLiteral("the libtorrent seed did not start");
        if (!seed.startTransmissionSeed(content, content.dir.filePath(QStringLiteral("tr")), setup.uploadKBps))
            return QStringLiteral("transmission-cli did not seed: ") + QString::fromLocal8Bit(seed.output().right(300));
        return {};
    }

    // A magnet link to the content through the tracker; `hash` in hex or base32.
    QString magnet(const QString &hash, const QString &name) const
    {
        return QStringLiteral("magnet:?xt=urn:btih:") + hash + QStringLiteral("&dn=") + name + QStringLiteral("&tr=")
            + QString::fromLatin1(QUrl::toPercentEncoding(announceUrl));
    }
};

} // namespace kestro::test

// Starts `swarm` on the Setup that follows: the test is skipped where the
// seed's tools are missing, and fails where the swarm does not start.
#define KESTRO_START_SWARM(swarm, ...)                                                                                 \
    do {                                                                                                               \
        const ::kestro::test::TrackedSwarm::Setup setup_ __VA_ARGS__;                                                  \
        if (const QString why_ = ::kestro::test::TrackedSwarm::unavailable(setup_.seed); !why_.isEmpty())              \
            QSKIP(qPrintable(why_));                                                                                   \
        const QString failed_ = (swarm).start(setup_);                                                                 \
        QVERIFY2(failed_.isEmpty(), qPrintable(failed_));                                                              \
    } while (false)
