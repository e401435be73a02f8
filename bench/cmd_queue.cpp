// kestro-bench queue [--max-concurrent N] [--home DIR] URL...
// Runs the real download controller headless, with its settings, history and
// download folder under DIR, adds each address as a plain HTTP task and
// prints one line per change of a task's status:
//   <seconds since start> <task id> <status>
// Exits 0 when every task completed, 1 when any ended in error.
#include "app/services/AppServices.h"
#include "bench/BenchCommand.h"
#include "bench/BenchHome.h"
#include "controller/DownloadController.h"
#include "core/records/EnumNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QUrl>
#include <cstdio>

#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

using namespace kestro;

// What a direct-file probe would have found, without asking the server.
MediaInfo plainFileInfo(const QUrl &url)
{
    QString name = QFileInfo(url.path()).fileName();
    if (name.isEmpty())
        name = QStringLiteral("download");
    MediaInfo info;
    info.id = url.toString();
    info.title = name;
    info.isDirect = true;
    MediaFormat f;
    f.format_id = QStringLiteral("direct");
    const qsizetype dot = name.lastIndexOf(u'.');
    f.ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    info.formats = {f};
    return info;
}

QCoro::Task<int> runQueue(QStringList args)
{
    int maxConcurrent = -1;
    QString home;
    QStringList urls;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--max-concurrent") && hasValue)
            maxConcurrent = args[++i].toInt();
        else if (a == QLatin1String("--home") && hasValue)
            home = args[++i];
        else if (a.startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "unknown option: %s\n", qPrintable(a));
            co_return 2;
        } else
            urls << a;
    }
    if (urls.isEmpty()) {
        std::fprintf(stderr, "usage: kestro-bench queue [--max-concurrent N] [--home DIR] URL...\n");
        co_return 2;
    }
    if (!home.isEmpty())
        bench::pointHomeAt(home);

    AppServices appServices;
    DownloadController controller(appServices.controllerServices());
    QElapsedTimer clock;
    clock.start();

    QHash<QString, DownloadStatus> seen;
    auto report = [&] {
        for (const auto &task : controller.queue().tasks()) {
            auto it = seen.find(task->id);
            if (it != seen.end() && *it == task->status)
                continue;
            seen.insert(task->id, task->status);
            std::printf("%.3f %s %s\n", clock.elapsed() / 1000.0, qPrintable(task->id),
                        EnumNames<DownloadStatus>::values[size_t(task->status)]);
            std::fflush(stdout);
        }
    };
    QObject::connect(&controller, &DownloadController::tasksChanged, report);

    co_await controller.startUp();
    if (maxConcurrent > 0)
        controller.setSetting(&AppSettings::maxConcurrent, maxConcurrent);
    for (const QString &text : urls) {
        const QUrl url(text);
        controller.addFlow().showOutcome({.info = plainFileInfo(url)}, text);
        co_await controller.addFlow().addWithPreset(text);
        if (controller.addFlow().analyzeError()) {
            std::fprintf(stderr, "not added: %s: %s\n", qPrintable(text), qPrintable(*controller.addFlow().analyzeError()));
            controller.addFlow().clearAnalysis();
        }
    }

    auto allEnded = [&] {
        for (const auto &task : controller.queue().tasks())
            if (task->status != DownloadStatus::completed && task->status != DownloadStatus::error
                && task->status != DownloadStatus::cancelled)
                return false;
        return true;
    };
    // Polled rather than awaited on tasksChanged(): the last change is announced
    // from inside a task's runner, which must return before the controller
    // goes away with this frame.
    while (!allEnded()) {
        QTimer poll;
        poll.setSingleShot(true);
        poll.start(20);
        co_await poll;
    }

    bool failed = false;
    for (const auto &task : controller.queue().tasks()) {
        if (task->status != DownloadStatus::completed) {
            failed = true;
            std::fprintf(stderr, "%s: %s\n", qPrintable(task->id), qPrintable(task->errorMessage.value_or(QString())));
        }
    }
    controller.dispose();
    co_return failed ? 1 : 0;
}

} // namespace

static kestro::bench::RegisterCommand reg(QStringLiteral("queue"),
                                          QStringLiteral("queue [--max-concurrent N] [--home DIR] URL..."), runQueue);
