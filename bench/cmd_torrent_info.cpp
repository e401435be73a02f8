// torrent-info FILE: a .torrent file as the engine reads it.
// peers FILE|MAGNET: the peers that its trackers and the DHT give.

#include "bench/BenchCommand.h"
#include "torrent/DhtLookup.h"
#include "torrent/Magnet.h"
#include "torrent/Metainfo.h"
#include "torrent/TrackerClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

using kestro::bench::RegisterCommand;
using Json = nlohmann::ordered_json;

namespace {

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// An empty list gives [] rather than null, because the value starts as an array and not as a
// default Json.
Json stringArray(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(utf8(s));
    return out;
}

// Throws when the file can't be opened, so both commands below use the result without checking it.
// Neither catches the exception, so it leaves through their task to whoever awaits the command.
kestro::TorrentMetainfo readTorrent(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
    return kestro::TorrentMetainfo::parseTorrentFile(f.readAll());
}

QCoro::Task<int> torrentInfo(QStringList args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kestro-bench torrent-info FILE\n");
        co_return 2;
    }
    const kestro::TorrentMetainfo m = readTorrent(args.first());
    Json files = Json::array();
    for (const kestro::MetainfoFile &f : m.files)
        files.push_back({{"path", utf8(f.path)}, {"length", f.length}});
    // ordered_json keeps the keys in the order written here, where plain nlohmann::json would sort
    // them by name.
    const Json out{{"id", utf8(m.infoHash.hex())},
                   {"name", utf8(m.name)},
                   {"pieceLength", m.pieceLength},
                   {"pieces", m.pieceCount()},
                   {"totalLength", m.totalLength},
                   {"private", m.isPrivate},
                   {"files", files},
                   {"trackers", stringArray(m.trackers)}};
    std::printf("%s\n", out.dump(2).c_str());
    co_return 0;
}

// Asks the trackers and the DHT at the same time and gathers their answers in one map, keyed by
// peer. First sightings go to stderr as they come in, and the full list goes to stdout as JSON at
// the end, so stdout can be piped on its own.
QCoro::Task<int> peers(QStringList args)
{
    QString source;
    int seconds = 20;
    bool useDht = true;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--time" && i + 1 < args.size()) {
            seconds = args[++i].toInt();
        } else if (args[i] == "--no-dht") {
            useDht = false;
        } else if (args[i] == "--dht" && i + 1 < args.size()) {
            QList<kestro::DhtRouter> routers;
            for (const QString &hostPort : args[++i].split(',', Qt::SkipEmptyParts)) {
                // Cut at the last colon, so a host that has colons itself stays whole:
                // "[::1]:6881" gives host "[::1]" and port 6881.
                const qsizetype colon = hostPort.lastIndexOf(':');
                routers.push_back({hostPort.left(colon), quint16(hostPort.mid(colon + 1).toUInt())});
            }
            // Runs while the arguments are still being read, and so before the lookup below is
            // built and started.
            kestro::DhtLookup::setBootstrapRouters(routers);
        } else {
            source = args[i];
        }
    }
    if (source.isEmpty()) {
        std::fprintf(stderr, "usage: kestro-bench peers FILE|MAGNET [--time S] [--dht HOST:PORT,...] [--no-dht]\n");
        co_return 2;
    }

    kestro::InfoHash infoHash;
    QStringList trackers;
    // What each announce reports as still to be fetched. For a torrent file that is the whole
    // length, as this command downloads no content.
    qint64 left = 0;
    if (source.startsWith("magnet:", Qt::CaseInsensitive)) {
        const kestro::MagnetLink link = kestro::parseMagnetLink(source);
        infoHash = link.infoHash;
        trackers = link.trackers;
    } else {
        const kestro::TorrentMetainfo m = readTorrent(source);
        infoHash = m.infoHash;
        trackers = m.trackers;
        left = m.totalLength;
        // Private torrents take their peers from their trackers alone.
        useDht = useDht && !m.isPrivate;
    }

    QElapsedTimer clock;
    clock.start();
    std::map<std::string, Json> found; // peer -> sources
    // Shared by the DHT callback and the tracker loop. A peer that both give is printed once,
    // under the source that named it first, but has both in its "from" list.
    const auto note = [&](const QStringList &list, const QString &from) {
        for (const QString &peer : list) {
            // operator[] puts a null value in for a peer not met before, which is how a first
            // sighting is told. The push_back below turns that null into an array, so the null
            // test has to come before it.
            Json &sources = found[utf8(peer)];
            if (sources.is_null())
                std::fprintf(stderr, "%6lld ms  %s  (%s)\n", static_cast<long long>(clock.elapsed()), qPrintable(peer),
                             qPrintable(from));
            sources.push_back(utf8(from));
        }
    };

    // The callback writes to found through note and reads the clock. All three are declared before
    // the lookup, so they're still there when it is destroyed.
    std::unique_ptr<kestro::DhtLookup> dht;
    if (useDht) {
        dht = std::make_unique<kestro::DhtLookup>(infoHash, [&](const QStringList &list) { note(list, "dht"); });
        dht->start();
    }
    // A peer id has to be exactly 20 bytes: 8 of prefix and 12 of random text. A 64-bit number in
    // base 36 takes up to 13 digits, so a short one is filled up with zeros on the right and a
    // long one is cut to 12.
    const QByteArray peerId =
        "-KD0001-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36).leftJustified(12, '0').left(12);
    kestro::TrackerClient client;
    // A QCoro task starts running when it's created, so all announces are under way before the
    // first is awaited. The wait is then about as long as the slowest tracker takes, not the sum
    // of them all.
    std::vector<QCoro::Task<QStringList>> announces;
    for (const QString &t : trackers)
        announces.push_back(client.announce(infoHash, left, peerId, t));
    // One task was pushed for each tracker, in order, so index i names the tracker that gave the
    // answer. A quick tracker behind a slow one is noted only once the slow one is done, and the
    // printed time is that of the noting.
    for (size_t i = 0; i < announces.size(); ++i)
        note(co_await std::move(announces[i]), trackers[qsizetype(i)]);

    // The time limit counts from the start of the clock, so what the trackers used is taken off:
    // with 20 s and announces that took 3.5 s, the DHT gets 16500 ms more. It doesn't cut
    // announces short; if they ran past it, there is no further wait.
    const qint64 remaining = qint64(seconds) * 1000 - clock.elapsed();
    if (dht && remaining > 0) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(int(remaining));
        co_await wait;
    }
    if (dht)
        dht->close();

    Json list = Json::array();
    for (auto &[peer, sources] : found)
        list.push_back({{"peer", peer}, {"from", sources}});
    const Json out{
        {"id", infoHash.hex().toStdString()}, {"seconds", double(clock.elapsed()) / 1000.0}, {"peers", list}};
    std::printf("%s\n", out.dump(2).c_str());
    co_return 0;
}

RegisterCommand regInfo("torrent-info", "torrent-info FILE   (id, name, files and trackers as JSON)", torrentInfo);
RegisterCommand
    regPeers("peers",
             "peers FILE|MAGNET [--time S] [--dht HOST:PORT,...] [--no-dht]   (peers from trackers and the DHT)",
             peers);

} // namespace
