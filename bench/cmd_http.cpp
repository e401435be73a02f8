// kestro-bench http URL -o FILE -c N [--pause-after S --pause-for S]
// Downloads one address with the engine and prints one line
//   <bytes> bytes <seconds> s <MB/s> MB/s
// then the peak resident memory ("VmHWM: <n> kB"). With --pause-after the
// transfer is paused once for --pause-for seconds, and the resident memory
// at the start and end of the pause is printed ("paused VmRSS: <a> kB -> <b> kB").
#include "app/services/AppServices.h"
#include "bench/BenchCommand.h"
#include "bench/TransferRun.h"
#include "core/engine/HttpDownloader.h"

#include <QTimer>
#include <cstdio>

namespace {

using kestro::bench::procStatus;

QCoro::Task<int> runHttp(QStringList args)
{
    const auto parsed =
        kestro::bench::parseTransferArgs(args, {"-c", "--pause-after", "--pause-for"}, "http URL -o FILE -c N");
    if (!parsed)
        co_return 2;
    const int connections = parsed->values.value(QStringLiteral("-c"), QStringLiteral("8")).toInt();
    const double pauseAfter = parsed->values.value(QStringLiteral("--pause-after"), QStringLiteral("-1")).toDouble();
    const double pauseFor = parsed->values.value(QStringLiteral("--pause-for"), QStringLiteral("0")).toDouble();

    const QString taskId = QStringLiteral("bench");
    kestro::AppServices services;
    auto &downloader = services.downloads;
    if (pauseAfter >= 0) {
        QTimer::singleShot(int(pauseAfter * 1000), [&downloader, taskId, pauseFor] {
            downloader.pause(taskId);
            // Let the writers stop and the buffers settle before the first reading.
            QTimer::singleShot(500, [&downloader, taskId, pauseFor] {
                const QByteArray before = procStatus("VmRSS:");
                QTimer::singleShot(std::max(0, int(pauseFor * 1000) - 500), [&downloader, taskId, before] {
                    std::printf("paused VmRSS: %s -> %s\n", before.constData(), procStatus("VmRSS:").constData());
                    downloader.resume(taskId);
                });
            });
        });
    }

    const QString url = parsed->url;
    const QString out = parsed->out;
    auto run = kestro::bench::runTimedTransfer([&] { return downloader.download(url, out, taskId, connections); }, out);
    co_return co_await run;
}

kestro::bench::RegisterCommand reg(QStringLiteral("http"),
                                   QStringLiteral("http URL -o FILE -c N [--pause-after S --pause-for S]"), runHttp);

} // namespace
