// kestro-bench torrent-peer FILE HOST:PORT -o DIR [--tcp-only | --utp-only]
// Downloads a .torrent's content from one peer, with no tracker or DHT, and
// prints the time it took.

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "bench/BenchCommand.h"
#include "torrent/Metainfo.h"
#include "torrent/PeerWireDownload.h"

using namespace kestro;

// Exits 2 on wrong arguments, 1 when the file can't be opened or the download fails, and 0 when
// run() reports success.
static QCoro::Task<int> torrentPeer(QStringList args)
{
    QStringList positional;
    QString outDir = ".";
    PeerWireDownload::Options options;
    // Each "only" flag works by switching the other transport off; its own keeps the default from
    // Options. What matches no option is taken by position: first the file, then the peer.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            outDir = args[++i];
        else if (args[i] == "--tcp-only")
            options.utp = false;
        else if (args[i] == "--utp-only")
            options.tcp = false;
        else
            positional << args[i];
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: torrent-peer FILE HOST:PORT -o DIR [--tcp-only | --utp-only]\n");
        co_return 2;
    }
    QFile file(positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(positional[0]));
        co_return 1;
    }
    const TorrentMetainfo meta = TorrentMetainfo::parseTorrentFile(file.readAll());
    // The download takes a set of paths to fetch; with every path of the torrent in it, no file is
    // left out.
    QSet<QString> selected;
    for (const auto &f : meta.files)
        selected << f.path;

    // Started after the torrent is read and parsed, so the time covers just the setting up of the
    // download and its run.
    QElapsedTimer clock;
    clock.start();
    PeerWireDownload download(meta, outDir, selected, {positional[1]}, options);
    const bool ok = co_await download.run();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const auto &stats = download.stats();
    // The rate is in units of 1048576 bytes: 52428800 bytes in 2 s print as 25.0 MiB/s. The lower
    // bound on the seconds keeps a run too short to measure from dividing by zero.
    std::printf("%s %lld bytes in %.3f s (%.1f MiB/s); pieces verified %d, from resume %d, hash failures %d, "
                "utp connections %d\n",
                ok ? "done" : "failed", static_cast<long long>(stats.blockBytes), seconds,
                stats.blockBytes / 1048576.0 / std::max(seconds, 1e-9), stats.piecesVerified, stats.piecesFromResume,
                stats.hashFailures, stats.utpConnections);
    // Printed for a failed run too, so the time alone doesn't show success; the exit code does.
    std::printf("seconds %.3f\n", seconds);
    if (!ok)
        std::fprintf(stderr, "error: %s\n", qPrintable(stats.error));
    co_return ok ? 0 : 1;
}

static kestro::bench::RegisterCommand reg("torrent-peer",
                                          "torrent-peer FILE HOST:PORT -o DIR [--tcp-only | --utp-only]", torrentPeer);
