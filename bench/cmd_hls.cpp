// kestro-bench hls URL -o FILE [--referer URL] [--cookie TEXT]
// Downloads one HLS playlist through the transfer router (which hands it to
// the HLS downloader) and prints one line
//   <bytes> bytes <seconds> s <MB/s> MB/s
// then the peak resident memory ("VmHWM: <n> kB"). A fragmented-MP4 stream
// may get another name; it is reported as "note: saved as <path>".
#include "app/services/AppServices.h"
#include "bench/BenchCommand.h"
#include "bench/TransferRun.h"
#include "core/engine/TransferRouter.h"

#include <cstdio>

namespace {

QCoro::Task<int> runHls(QStringList args)
{
    const auto parsed = kestro::bench::parseTransferArgs(args, {"--referer", "--cookie"},
                                                         "hls URL -o FILE [--referer URL] [--cookie TEXT]");
    if (!parsed)
        co_return 2;
    if (!kestro::isHlsUrl(parsed->url)) {
        std::fprintf(stderr, "error: not an HLS playlist address (.m3u8): %s\n", qPrintable(parsed->url));
        co_return 2;
    }
    kestro::DownloadRequest request;
    request.url = parsed->url;
    request.path = parsed->out;
    request.taskId = QStringLiteral("bench-hls");
    request.connections = 1;
    request.cookie = parsed->values.value(QStringLiteral("--cookie"));
    request.referer = parsed->values.value(QStringLiteral("--referer"));

    kestro::AppServices services;
    auto run = kestro::bench::runTimedTransfer([&] { return services.router.download(request); }, request.path);
    co_return co_await run;
}

kestro::bench::RegisterCommand reg(QStringLiteral("hls"),
                                   QStringLiteral("hls URL -o FILE [--referer URL] [--cookie TEXT]"), runHls);

} // namespace
