// kestro-bench http URL -o FILE -c N [--pause-after S --pause-for S]
// Downloads one address with the engine and prints one line
//   <bytes> bytes <seconds> s <MB/s> MB/s
// then the peak resident memory ("VmHWM: <n> kB"). With --pause-after the
// transfer is paused once for --pause-for seconds, and the resident memory
// at the start and end of the pause is printed ("paused VmRSS: <a> kB -> <b> kB").
#include "bench/BenchCommand.h"
#include "core/base/AppError.h"
#include "core/engine/HttpDownloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include <qcoro/qcorotimer.h>

namespace {

QByteArray statusLine(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed();
    }
    return "?";
}

QCoro::Task<int> runHttp(QStringList args)
{
    QString url, out;
    int connections = 8;
    double pauseAfter = -1, pauseFor = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("-o") && hasValue)
            out = args[++i];
        else if (a == QLatin1String("-c") && hasValue)
            connections = args[++i].toInt();
        else if (a == QLatin1String("--pause-after") && hasValue)
            pauseAfter = args[++i].toDouble();
        else if (a == QLatin1String("--pause-for") && hasValue)
            pauseFor = args[++i].toDouble();
        else if (url.isEmpty())
            url = a;
        else {
            std::fprintf(stderr, "unexpected argument: %s\n", qPrintable(a));
            co_return 2;
        }
    }
    if (url.isEmpty() || out.isEmpty()) {
        std::fprintf(stderr, "usage: kestro-bench http URL -o FILE -c N\n");
        co_return 2;
    }

    const QString taskId = QStringLiteral("bench");
    auto &downloader = kestro::HttpDownloader::instance();
    if (pauseAfter >= 0) {
        QTimer::singleShot(int(pauseAfter * 1000), [&downloader, taskId, pauseFor] {
            downloader.pause(taskId);
            // Let the writers stop and the buffers settle before the first reading.
            QTimer::singleShot(500, [&downloader, taskId, pauseFor] {
                const QByteArray before = statusLine("VmRSS:");
                QTimer::singleShot(std::max(0, int(pauseFor * 1000) - 500), [&downloader, taskId, before] {
                    std::printf("paused VmRSS: %s -> %s\n", before.constData(), statusLine("VmRSS:").constData());
                    downloader.resume(taskId);
                });
            });
        });
    }

    QElapsedTimer clock;
    clock.start();
    QString finalPath;
    QCORO_FOREACH(const kestro::DownloadProgress &p, downloader.download(url, out, taskId, connections)) {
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
    std::printf("VmHWM: %s\n", statusLine("VmHWM:").constData());
    if (finalPath != out)
        std::fprintf(stderr, "note: saved as %s\n", qPrintable(finalPath));
    co_return 0;
}

kestro::bench::RegisterCommand reg(QStringLiteral("http"), QStringLiteral("http URL -o FILE -c N [--pause-after S --pause-for S]"), runHttp);

} // namespace
