// kestro-bench youtube [--home DIR] [--host-map H] (--preset HEIGHT | --audio | --format ID) URL
// Runs the real controller headless on a YouTube link: analysis, add,
// download. Prints one line per change of the task:
//   <seconds since start> <task id> <status> <progress>
// and "file: PATH" at the end. A task left unfinished in DIR's history by an
// earlier run is resumed instead of adding the link again. Exits 0 when the
// task completed, 1 otherwise.
#include "app/services/AppServices.h"
#include "bench/BenchCommand.h"
#include "bench/BenchHome.h"
#include "bench/HostMapArg.h"
#include "controller/DownloadController.h"
#include "core/records/EnumNames.h"
#include "core/texts/Localisation.h"

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include <qcoro/qcorotimer.h>

namespace {

using namespace kestro;

// Returns the exit code for wrong arguments, so that a caller can print and leave in one
// statement.
int usage()
{
    std::fprintf(stderr,
                 "usage: kestro-bench youtube [--home DIR] [--host-map HOST=ADDR,...] "
                 "(--preset HEIGHT | --audio | --format ID) URL\n");
    return 2;
}

// Gives the event loop at least this many milliseconds to run. The timer lives in the coroutine's
// frame and so lasts until the wait is over.
QCoro::Task<void> pause(int ms)
{
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

QCoro::Task<int> runYouTube(QStringList args)
{
    QString home, url, formatId;
    HostMap hostMap;
    // Used when no choice is given on the command line. A --format wins over both --preset and
    // --audio, as the preset branch below is taken only when formatId is empty.
    int preset = 1080;
    bool audio = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--home") && hasValue)
            home = args[++i];
        else if (a == QLatin1String("--host-map") && hasValue) {
            if (!bench::parseHostMap(args[++i], hostMap)) {
                std::fprintf(stderr, "bad host map: %s\n", qPrintable(args[i]));
                co_return 2;
            }
        } else if (a == QLatin1String("--preset") && hasValue)
            preset = args[++i].toInt();
        else if (a == QLatin1String("--audio"))
            audio = true;
        else if (a == QLatin1String("--format") && hasValue)
            formatId = args[++i];
        else if (a.startsWith(QLatin1String("--")))
            co_return usage();
        else
            url = a;
    }
    if (url.isEmpty())
        co_return usage();
    // Has to come before the services and the controller are built, as they take their settings,
    // history and download folder from the home.
    if (!home.isEmpty())
        bench::pointHomeAt(home);
    setCurrentLang(AppLang::en);

    AppServices::Options options;
    options.pageFetcher = false;
    options.youTubeHosts = hostMap;
    AppServices appServices(options);
    // Built from appServices and declared after it, so the controller is destroyed first and
    // doesn't outlive the services it was given.
    DownloadController controller(appServices.controllerServices());
    appServices.install(controller);
    QElapsedTimer clock;
    clock.start();

    QHash<QString, QPair<DownloadStatus, int>> seen; // status and progress in tenths
    auto report = [&] {
        for (const auto &task : controller.queue().tasks()) {
            // Progress is compared in whole tenths, as it is printed: 42.31 and 42.38 both give
            // 423, so the second prints nothing, while 42.45 gives 424 and a new line. Without
            // this, each small step would print a line that looks the same.
            const QPair<DownloadStatus, int> now{task->status, int(task->progress * 10)};
            // The -1 stands for a task not seen yet. Real progress doesn't go below 0, so the
            // first look at a task always prints, even when it is queued at 0.
            if (seen.value(task->id, {DownloadStatus::queued, -1}) == now)
                continue;
            seen.insert(task->id, now);
            std::printf("%.3f %s %s %.1f\n", clock.elapsed() / 1000.0, qPrintable(task->id),
                        EnumNames<DownloadStatus>::values[size_t(task->status)], task->progress);
            std::fflush(stdout);
        }
    };
    // Both signals lead to the same function, which compares every task with what was last
    // printed. A change announced by both therefore prints once.
    QObject::connect(&controller, &DownloadController::tasksChanged, report);
    QObject::connect(&controller, &DownloadController::progressChanged, report);

    auto ended = [](const DownloadTask &t) {
        return t.status == DownloadStatus::completed || t.status == DownloadStatus::error
            || t.status == DownloadStatus::cancelled;
    };
    // Awaited before the queue is read, because the tasks left by an earlier run have to be loaded
    // for the check below to find them.
    co_await controller.startUp();
    bool resuming = false;
    // One task that hasn't ended is enough to resume. The URL and the quality choice then go
    // unused, though a URL must still be given.
    for (const auto &task : controller.queue().tasks())
        resuming = resuming || !ended(*task);
    if (!resuming) {
        AddService &adding = controller.adding();
        const LinkTarget target = classifyLink(url);
        if (target.kind != LinkTarget::Kind::address) {
            std::printf("not a web address\n");
            // From the end of startUp() on, every way out of this function disposes of the
            // controller before the frame that holds it goes away.
            controller.dispose();
            co_return 1;
        }
        auto analysing = adding.analyze(target, std::nullopt, {});
        const AnalysisOutcome analysed = co_await std::move(analysing);
        // No info means that the analysis failed; its error text is printed if it has one.
        if (!analysed.info) {
            std::printf("%s\n", qPrintable(analysed.error.value_or(QStringLiteral("no result"))));
            controller.dispose();
            co_return 1;
        }
        if (!formatId.isEmpty()) {
            // Holds a copy of the format. The loop doesn't stop at a match, so if an ID appeared
            // twice the later entry would be taken.
            std::optional<MediaFormat> chosen;
            for (const MediaFormat &f : analysed.info->formats)
                if (f.format_id == formatId)
                    chosen = f;
            if (!chosen) {
                std::fprintf(stderr, "no format %s\n", qPrintable(formatId));
                controller.dispose();
                co_return 1;
            }
            adding.addFormat(*analysed.info, *chosen, url, std::nullopt);
        } else {
            adding.addWithPreset(analysed, url, {preset, audio});
        }
    }

    // Looks at the whole queue, so tasks resumed from an earlier run are waited for as well.
    auto allEnded = [&] {
        for (const auto &task : controller.queue().tasks())
            if (!ended(*task))
                return false;
        return !controller.queue().tasks().isEmpty();
    };
    // Polled: the last change is announced from inside the task's runner.
    while (!allEnded()) {
        // The wait hands control back to the event loop, which the download needs to get on at
        // all; a plain sleep here would stall it.
        auto waiting = pause(20);
        co_await std::move(waiting);
    }
    // Prints a change that came after the last signal; if there was none, the comparison in report
    // keeps it silent.
    report();
    bool failed = false;
    // Covers each task in the queue, not just one added by this run, so a single one that didn't
    // complete makes the exit code 1. A completed task without a file path counts as failed too,
    // since there is no file to name.
    for (const auto &task : controller.queue().tasks()) {
        if (task->status == DownloadStatus::completed && task->filePath) {
            std::printf("file: %s\n", qPrintable(*task->filePath));
        } else {
            failed = true;
            std::printf("%s\n", qPrintable(task->errorMessage.value_or(QStringLiteral("failed"))));
        }
    }
    controller.dispose();
    co_return failed ? 1 : 0;
}

} // namespace

static kestro::bench::RegisterCommand
    reg(QStringLiteral("youtube"),
        QStringLiteral("youtube [--home DIR] [--host-map H] (--preset HEIGHT | --audio | --format ID) URL"),
        runYouTube);
