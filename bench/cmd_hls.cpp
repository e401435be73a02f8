// kestro-bench hls URL -o FILE [--referer URL] [--cookie TEXT]
// Downloads one HLS playlist through the engine's front (which hands it to
// the HLS downloader) and prints one line
//   <bytes> bytes <seconds> s <MB/s> MB/s
// then the peak resident memory ("VmHWM: <n> kB"). A fragmented-MP4 stream
// may get another name; it is reported as "note: saved as <path>".
#include "bench/BenchCommand.h"
#include "core/engine/HttpDownloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

QByteArray peakMemory()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed();
    }
    return "?";
}

QCoro::Task<int> runHls(QStringList args)
{
    QString url, out;
    kestro::DownloadOptions options;
    QString cookie;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("-o") && hasValue)
            out = args[++i];
        else if (a == QLatin1String("--referer") && hasValue)
            options.referer = args[++i];
        else if (a == QLatin1String("--cookie") && hasValue)
            cookie = args[++i];
        else if (url.isEmpty())
            url = a;
        else {
            std::fprintf(stderr, "unexpected argument: %s\n", qPrintable(a));
            co_return 2;
        }
    }
    if (url.isEmpty() || out.isEmpty()) {
        std::fprintf(stderr, "usage: kestro-bench hls URL -o FILE [--referer URL] [--cookie TEXT]\n");
        co_return 2;
    }
    if (!kestro::isHlsUrl(url)) {
        std::fprintf(stderr, "error: not an HLS playlist address (.m3u8): %s\n", qPrintable(url));
        co_return 2;
    }

    QElapsedTimer clock;
    clock.start();
    QString finalPath;
    QCORO_FOREACH(const kestro::DownloadProgress &p,
                  kestro::HttpDownloader::instance().download(url, out, QStringLiteral("bench-hls"), 1, cookie, {}, options)) {
        if (p.filePath)
            finalPath = *p.filePath;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (finalPath.isEmpty()) {
        std::fprintf(stderr, "error: the transfer ended without a file\n");
        co_return 1;
    }
    const qint64 size = QFileInfo(finalPath).size();
    std::printf("%lld bytes %.3f s %.2f MB/s\n", size, seconds, seconds > 0 ? double(size) / 1e6 / seconds : 0.0);
    std::printf("VmHWM: %s\n", peakMemory().constData());
    if (finalPath != out)
        std::fprintf(stderr, "note: saved as %s\n", qPrintable(finalPath));
    co_return 0;
}

kestro::bench::RegisterCommand reg(QStringLiteral("hls"), QStringLiteral("hls URL -o FILE [--referer URL] [--cookie TEXT]"), runHls);

} // namespace
