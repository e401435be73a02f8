// kestro-bench queue [--max-concurrent N] [--home DIR] URL...
// Runs the real download controller headless, with its settings, history and
// download folder under DIR, adds each address as a plain HTTP task and
// prints one line per change of a task's status:
//   <seconds since start> <task id> <status>
// Exits 0 when every task completed, 1 when any ended in error.
//
// The printer looks only at what can have changed: the tasks added at the
// front since it last looked and the tasks whose transfer started, not every
// task on each change (which made a long queue cost more than its length).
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

// The program's transfers, telling which task's transfer starts.
class StartNoting : public TransferBackend {
public:
    StartNoting(TransferBackend &inner, std::function<void(const QString &)> started)
        : m_inner(inner), m_started(std::move(started))
    {
    }
    TransferHandle download(DownloadRequest request) override
    {
        m_started(request.taskId);
        return m_inner.download(std::move(request));
    }
    void deleteSidecars(const QString &path) override { m_inner.deleteSidecars(path); }

private:
    TransferBackend &m_inner;
    std::function<void(const QString &)> m_started;
};

bool hasEnded(DownloadStatus status)
{
    return status == DownloadStatus::completed || status == DownloadStatus::error
        || status == DownloadStatus::cancelled;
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
    QHash<QString, DownloadTaskPtr> byId;
    DownloadTaskList watched; // started and not yet ended
    StartNoting transfers(appServices.transfers, [&](const QString &id) {
        if (const auto task = byId.value(id); task && !watched.contains(task))
            watched.append(task);
    });
    auto services = appServices.controllerServices();
    services.transfers = &transfers;
    DownloadController controller(services);
    QElapsedTimer clock;
    clock.start();

    QHash<QString, DownloadStatus> seen;
    qsizetype ended = 0;
    auto print = [&](const DownloadTask &task) {
        auto it = seen.find(task.id);
        if (it != seen.end() && *it == task.status)
            return;
        if (hasEnded(task.status) && (it == seen.end() || !hasEnded(*it)))
            ++ended;
        seen.insert(task.id, task.status);
        std::printf("%.3f %s %s\n", clock.elapsed() / 1000.0, qPrintable(task.id),
                    EnumNames<DownloadStatus>::values[size_t(task.status)]);
        std::fflush(stdout);
    };
    auto report = [&] {
        // New tasks join at the front.
        for (const auto &task : controller.queue().tasks()) {
            if (byId.contains(task->id))
                break;
            byId.insert(task->id, task);
            print(*task);
        }
        for (qsizetype i = watched.size() - 1; i >= 0; --i) {
            print(*watched[i]);
            if (hasEnded(watched[i]->status))
                watched.removeAt(i);
        }
    };
    QObject::connect(&controller, &DownloadController::tasksChanged, report);

    co_await controller.startUp();
    if (maxConcurrent > 0)
        controller.setSetting(&AppSettings::maxConcurrent, maxConcurrent);
    for (const QString &text : urls) {
        const QUrl url(text);
        const AddOutcome outcome = controller.adding().addWithPreset({.info = plainFileInfo(url)}, text, {});
        if (!outcome.isAdded())
            std::fprintf(stderr, "not added: %s: %s\n", qPrintable(text), qPrintable(outcome.reason));
    }

    // Once a second every task is looked at too: a task that ends before its
    // transfer starts (a failed check of its folder) has nothing to tell.
    int polls = 0;
    auto allEnded = [&] {
        report();
        if (++polls % 50 == 0)
            for (const auto &task : controller.queue().tasks())
                print(*task);
        return ended == controller.queue().tasks().size();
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
