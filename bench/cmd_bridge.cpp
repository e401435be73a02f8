// kestro-bench bridge --ports A-B [--approve ID] [--home DIR]
// Runs the browser-extension bridge headless over the real controller, so
// that curl can show each refusal and a queued download. Prints one line per
// event until it is stopped:
//   listening <port> | pending <id> <browser> | handoff <url> <outcome> | task <id> <status> | notice <text>
#include "app/services/AppServices.h"
#include "bench/BenchCommand.h"
#include "bench/BenchHome.h"
#include "controller/DownloadController.h"
#include "core/engine/Await.h"
#include "core/records/EnumNames.h"
#include "shell/BrowserBridgeServer.h"

#include <QHash>
#include <QRegularExpression>
#include <cstdio>

#include <qcoro/qcorosignal.h>

namespace {

using namespace kestro;

// Sets up the services, the controller and the bridge, connects the printing callbacks, then opens
// the port and suspends for good. Exit code 2 means bad arguments, 1 that no port was opened.
QCoro::Task<int> runBridge(QStringList args)
{
    std::optional<std::pair<int, int>> ports;
    QStringList approve;
    QString home;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--ports") && hasValue) {
            // The anchors demand two plain numbers: "8000-8010" gives the pair, while "8000"
            // leaves ports unset and ends in the usage text.
            const auto m = QRegularExpression(QStringLiteral("^(\\d+)-(\\d+)$")).match(args[++i]);
            if (m.hasMatch())
                ports = std::pair{m.captured(1).toInt(), m.captured(2).toInt()};
        } else if (a == QLatin1String("--approve") && hasValue) {
            approve << args[++i];
        } else if (a == QLatin1String("--home") && hasValue) {
            home = args[++i];
        } else {
            std::fprintf(stderr, "unknown option: %s\n", qPrintable(a));
            co_return 2;
        }
    }
    // These bounds also make the later casts to quint16 lossless. A number too large for int
    // converts to 0 and is refused here as well.
    if (!ports || ports->first < 1 || ports->second > 65535 || ports->first > ports->second) {
        std::fprintf(stderr, "usage: kestro-bench bridge --ports A-B [--approve ID] [--home DIR]\n");
        co_return 2;
    }
    // The environment must change before AppServices and the controller are built, so that paths
    // they take from it lie under the given directory.
    if (!home.isEmpty())
        bench::pointHomeAt(home);

    AppServices appServices({.pageFetcher = false});
    DownloadController controller(appServices.controllerServices());
    appServices.install(controller);
    co_await controller.startUp();
    // Prints the whole current list on each call, so a notice that stays in it appears again. The
    // flush matters when stdout is a pipe or a file, where lines would otherwise wait in the
    // buffer.
    const auto printNotices = [&controller] {
        for (const QString &notice : controller.stateNotices())
            std::printf("notice %s\n", qPrintable(notice));
        std::fflush(stdout);
    };
    // Called once by hand, because notices raised during startUp came before the connection below.
    printNotices();
    QObject::connect(&controller, &DownloadController::stateNoticesChanged, printNotices);

    BrowserBridgeServer bridge({.firstPort = quint16(ports->first),
                                .lastPort = quint16(ports->second),
                                .preferences = [&appServices] { return &appServices.preferences(); }});
    co_await bridge.loadApproved();
    for (const QString &id : approve)
        bridge.approve(id);
    controller.setExtensionBridge(&bridge);
    bridge.setOnPending([&controller](const QString &id, const QString &browser) {
        std::printf("pending %s %s\n", qPrintable(id), qPrintable(browser));
        std::fflush(stdout);
        controller.onExtensionPending(id, browser);
    });
    bridge.setOnDownload([&controller](BridgeDownloadRequest request) -> QCoro::Task<BrowserHandoff> {
        // Copied because the request is moved away in the next line, while the address is still
        // needed for the output.
        const QString url = request.url;
        auto handing = controller.handleBridgeDownload(std::move(request));
        const BrowserHandoff outcome = co_await std::move(handing);
        std::printf("handoff %s %s\n", qPrintable(url), qPrintable(browserHandoffName(outcome)));
        std::fflush(stdout);
        co_return outcome;
    });
    // Last printed status by task id. The signal may fire without a status change, so a task gets
    // a line when it is first seen and then when its status differs from the stored one.
    QHash<QString, DownloadStatus> seen;
    QObject::connect(&controller, &DownloadController::tasksChanged, [&] {
        for (const auto &task : controller.queue().tasks()) {
            const auto it = seen.constFind(task->id);
            if (it != seen.cend() && *it == task->status)
                continue;
            seen.insert(task->id, task->status);
            std::printf("task %s %s\n", qPrintable(task->id), EnumNames<DownloadStatus>::values[size_t(task->status)]);
            std::fflush(stdout);
        }
    });

    // Comes after the callbacks are set, so that a request arriving as soon as the port opens
    // already finds them. Whether a port was found shows in bridge.port() afterwards.
    co_await controller.setBrowserIntegration(true);
    if (!bridge.port()) {
        std::fprintf(stderr, "no free port in %d-%d\n", ports->first, ports->second);
        co_return 1;
    }
    std::printf("listening %u\n", unsigned(*bridge.port()));
    std::fflush(stdout);
    // Serves until the process is stopped: nothing wakes this.
    engine::AsyncEvent stopped;
    // Staying suspended keeps the coroutine frame, and with it the controller, the bridge and the
    // locals the callbacks refer to, alive.
    co_await stopped.wait();
    co_return 0;
}

} // namespace

static kestro::bench::RegisterCommand reg(QStringLiteral("bridge"),
                                          QStringLiteral("bridge --ports A-B [--approve ID] [--home DIR]"), runBridge);
