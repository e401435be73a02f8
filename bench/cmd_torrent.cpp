// kestro-bench torrent FILE|MAGNET -o DIR [--dht HOST:PORT] [--limit SECONDS] [--peers] [--stalls]
// Runs the torrent service headless on a .torrent file or a magnet link and
// prints one JSON status line a second; exits 0 once the torrent completed.
// --peers adds each connection's address, transport, rate and requests.
// --stalls adds the longest time the event loop went without turning (a 5 ms
// timer's greatest lateness, less the time the thread waited for a processor;
// "blocked": the part spent in calls that waited, "wall": all of it), in the
// last second and since the start.
// The DHT asks only the router given with --dht (none by default), so a run
// stays on the machine unless told otherwise.

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include "bench/BenchCommand.h"
#include "tests/torrent/StallProbe.h"
#include "torrent/DhtLookup.h"
#include "torrent/PeerConnection.h"
#include "torrent/TorrentService.h"
#include "torrent/TorrentSession.h"

using namespace kestro;

namespace {

nlohmann::ordered_json peerList(const TorrentSession &session)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &c : session.connections())
        if (c && !c->isClosed())
            list.push_back(QStringLiteral("%1 %2 %3 MB/s %4 asked%5")
                               .arg(c->address(), c->isOverUtp() ? QStringLiteral("utp") : QStringLiteral("tcp"))
                               .arg(c->rate() / 1e6, 0, 'f', 1)
                               .arg(c->outstanding())
                               .arg(c->peerChoking() ? QStringLiteral(" choked") : QString())
                               .toStdString());
    return list;
}

struct Stalls {
    double lastSecondMs = 0;
    double longestMs = 0;
    double longestBlockedMs = 0;
    double longestWallMs = 0;
};

void printStatus(const TorrentItem &item, double seconds, std::optional<double> metadataSeconds,
                 const TorrentSession *session = nullptr, std::optional<Stalls> stalls = std::nullopt)
{
    nlohmann::ordered_json line{{"t", std::round(seconds * 1000) / 1000},
                                {"status", nameOf(item.status).toStdString()},
                                {"name", item.name.toStdString()},
                                {"progress", std::round(item.progress * 10) / 10},
                                {"speed", item.speedText.toStdString()},
                                {"peers", item.peers},
                                {"seeds", item.seeds},
                                {"utp", item.utpPeers}};
    if (metadataSeconds)
        line["metadata_s"] = std::round(*metadataSeconds * 1000) / 1000;
    if (item.error)
        line["error"] = item.error->toStdString();
    if (session)
        line["peer_list"] = peerList(*session);
    if (stalls) {
        line["stall_ms"] = std::round(stalls->lastSecondMs * 10) / 10;
        line["longest_stall_ms"] = std::round(stalls->longestMs * 10) / 10;
        line["longest_blocked_ms"] = std::round(stalls->longestBlockedMs * 10) / 10;
        line["longest_wall_stall_ms"] = std::round(stalls->longestWallMs * 10) / 10;
    }
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

QCoro::Task<int> torrent(QStringList args)
{
    QString source, outDir = QStringLiteral(".");
    QList<DhtRouter> routers;
    int limitSeconds = 3600;
    bool peers = false;
    bool watchStalls = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) {
            outDir = args[++i];
        } else if (args[i] == "--dht" && i + 1 < args.size()) {
            const QString router = args[++i];
            const qsizetype colon = router.lastIndexOf(':');
            routers << DhtRouter{router.left(colon), quint16(router.mid(colon + 1).toUInt())};
        } else if (args[i] == "--limit" && i + 1 < args.size()) {
            limitSeconds = args[++i].toInt();
        } else if (args[i] == "--peers") {
            peers = true;
        } else if (args[i] == "--stalls") {
            watchStalls = true;
        } else {
            source = args[i];
        }
    }
    if (source.isEmpty()) {
        std::fprintf(stderr,
                     "usage: torrent FILE|MAGNET -o DIR [--dht HOST:PORT] [--limit SECONDS] [--peers] [--stalls]\n");
        co_return 2;
    }
    DhtLookup::setBootstrapRouters(routers);

    // No co_await inside a conditional expression: GCC 12 miscompiles it.
    TorrentItemPtr item;
    if (source.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)) {
        item = std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(source, outDir));
    } else {
        auto reading = TorrentService::itemFromTorrentFile(source, outDir);
        item = std::make_shared<TorrentItem>(co_await std::move(reading));
    }
    // Before the start: a start that holds the loop up shows at the probe's next tick.
    std::optional<test::StallProbe> probe;
    if (watchStalls)
        probe.emplace();
    Stalls stalls;
    auto stallsNow = [&]() -> std::optional<Stalls> {
        if (!probe)
            return std::nullopt;
        stalls.lastSecondMs = probe->longestMs();
        stalls.longestMs = std::max(stalls.longestMs, stalls.lastSecondMs);
        stalls.longestBlockedMs = std::max(stalls.longestBlockedMs, probe->longestBlockedMs());
        stalls.longestWallMs = std::max(stalls.longestWallMs, probe->longestWallMs());
        probe->reset();
        return stalls;
    };
    TorrentService service;
    QElapsedTimer clock;
    clock.start();
    std::optional<double> metadataSeconds;
    std::optional<double> endSeconds;
    service.start(item, [&](const TorrentItemPtr &it) {
        if (!metadataSeconds && item->magnetUri && it->status != TorrentStatus::fetching)
            metadataSeconds = clock.nsecsElapsed() / 1e9;
        if (it->status == TorrentStatus::completed || it->status == TorrentStatus::error)
            endSeconds = clock.nsecsElapsed() / 1e9;
    });
    QTimer ticker;
    ticker.start(1000);
    while (!endSeconds && clock.elapsed() < qint64(limitSeconds) * 1000) {
        co_await qCoro(ticker).waitForTimeout();
        printStatus(*item, clock.nsecsElapsed() / 1e9, metadataSeconds, peers ? service.session(item->id) : nullptr,
                    stallsNow());
    }
    printStatus(*item, clock.nsecsElapsed() / 1e9, metadataSeconds, nullptr, stallsNow());
    // The moment the state changed, not the next tick of the status lines.
    std::printf("seconds %.3f\n", endSeconds.value_or(clock.nsecsElapsed() / 1e9));
    co_await service.remove(item->id);
    // The closing announces end before the process does.
    QElapsedTimer closing;
    closing.start();
    while (closingAnnounces() > 0 && closing.elapsed() < 6000)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return item->status == TorrentStatus::completed ? 0 : 1;
}

kestro::bench::RegisterCommand
    reg("torrent", "torrent FILE|MAGNET -o DIR [--dht HOST:PORT] [--limit SECONDS] [--peers] [--stalls]", torrent);

} // namespace
