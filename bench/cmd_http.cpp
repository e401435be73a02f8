// kestro-bench http URL -o FILE -c N [--pause-after S --pause-for S]
// Downloads one address with the engine and prints one line
//   <bytes> bytes <seconds> s <MB/s> MB/s
// then the peak resident memory ("VmHWM: <n> kB"). With --pause-after the
// transfer is paused once for --pause-for seconds, and the resident memory
// at the start and end of the pause is printed ("paused VmRSS: <a> kB -> <b> kB").
#include "app/services/AppServices.h"
#include "bench/BenchCommand.h"
#include "bench/TransferRun.h"
#include "core/engine/TransferRouter.h"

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
    auto &router = services.router;
    std::shared_ptr<kestro::TransferControls> controls; // of the transfer, once it started
    if (pauseAfter >= 0) {
        QTimer::singleShot(int(pauseAfter * 1000), [&controls, pauseFor] {
            if (controls)
                controls->pause();
            // Let the writers stop and the buffers settle before the first reading.
            QTimer::singleShot(500, [&controls, pauseFor] {
                const QByteArray before = procStatus("VmRSS:");
                QTimer::singleShot(std::max(0, int(pauseFor * 1000) - 500), [&controls, before] {
                    std::printf("paused VmRSS: %s -> %s\n", before.constData(), procStatus("VmRSS:").constData());
                    if (controls)
                        controls->resume();
                });
            });
        });
    }

    kestro::DownloadRequest request;
    request.url = parsed->url;
    request.path = parsed->out;
    request.taskId = taskId;
    request.connections = connections;
    auto run = kestro::bench::runTimedTransfer(
        [&]() -> QCoro::AsyncGenerator<kestro::DownloadProgress> {
            kestro::TransferHandle started = router.download(request);
            controls = started.controls();
            return started;
        },
        request.path);
    co_return co_await run;
}

kestro::bench::RegisterCommand reg(QStringLiteral("http"),
                                   QStringLiteral("http URL -o FILE -c N [--pause-after S --pause-for S]"), runHttp);

} // namespace
