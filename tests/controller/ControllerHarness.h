#pragma once

// A DownloadController with fake transfers, desktop layers and shell, a
// manual clock and a temporary home: what the controller tests share.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "controller/TransferBackend.h"
#include "core/base/AppError.h"
#include "core/engine/ProgressChannel.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "platform/PlatformFakes.h"
#include "tests/core/stores/TempHome.h"
#include "ui/main/AddFlow.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

#include <qcoro/qcorotask.h>

namespace kestro::test {

// Transfers that the test finishes, fails or feeds by hand.
class FakeTransfers : public TransferBackend {
public:
    struct Transfer {
        DownloadRequest request;
        std::shared_ptr<ProgressChannel> channel;
    };

    // Notes what reaches one transfer's handle, under its task id.
    class Controls : public TransferControls {
    public:
        Controls(FakeTransfers &owner, QString id, std::shared_ptr<ProgressChannel> channel)
            : m_owner(owner), m_id(std::move(id)), m_channel(std::move(channel))
        {
        }
        void pause() override { m_owner.paused << m_id; }
        void resume() override { m_owner.resumed << m_id; }
        void cancel() override
        {
            m_owner.cancelled << m_id;
            // The engine ends a cancelled stream without a last event.
            if (!m_channel->isClosed())
                m_channel->finish();
        }

    private:
        FakeTransfers &m_owner;
        QString m_id;
        std::shared_ptr<ProgressChannel> m_channel;
    };

    TransferHandle download(DownloadRequest request) override
    {
        auto channel = ProgressChannel::create();
        started.append({request, channel});
        return TransferHandle(ProgressChannel::stream(channel),
                              std::make_shared<Controls>(*this, request.taskId, channel));
    }
    void deleteSidecars(const QString &path) override
    {
        sidecarsDeleted << path;
        QFile::remove(path + QStringLiteral(".download"));
        QFile::remove(path + QStringLiteral(".download.meta"));
    }

    Transfer *live(const QString &id)
    {
        for (qsizetype i = started.size() - 1; i >= 0; --i)
            if (started[i].request.taskId == id && !started[i].channel->isClosed())
                return &started[i];
        return nullptr;
    }
    int startsOf(const QString &id) const
    {
        int n = 0;
        for (const auto &t : started)
            n += t.request.taskId == id;
        return n;
    }
    QStringList startOrder() const
    {
        QStringList ids;
        for (const auto &t : started)
            ids << t.request.taskId;
        return ids;
    }

    void progress(const QString &id, double percent, double bytesPerSecond = 0)
    {
        DownloadProgress p;
        p.percent = percent;
        p.sizeText = QStringLiteral("10 MB");
        p.bytesTotal = 10 * 1024 * 1024;
        p.bytesPerSecond = bytesPerSecond;
        p.speedText = speedText(bytesPerSecond);
        p.etaText = QStringLiteral("5s");
        live(id)->channel->push(p);
    }
    // Writes the file the way the engine would and ends the stream.
    void complete(const QString &id, const QByteArray &bytes = "data")
    {
        Transfer *t = live(id);
        QFile f(t->request.path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        f.close();
        t->channel->push(finalProgress(bytes.size(), t->request.path));
        t->channel->finish();
    }
    void fail(const QString &id, const QString &message = QStringLiteral("Connection failed"))
    {
        live(id)->channel->fail(std::make_exception_ptr(AppError(message)));
    }
    void failWith(const QString &id, std::exception_ptr error) { live(id)->channel->fail(std::move(error)); }

    QList<Transfer> started;
    QStringList paused, resumed, cancelled, sidecarsDeleted;
};

class RecordingTray : public TrayStatus {
public:
    void setTooltip(const QString &text) override { tooltips << text; }
    void resetTooltip() override { ++resets; }
    QStringList tooltips;
    int resets = 0;
};

// Where magnet links would go, in the order they came.
class RecordingMagnets : public MagnetLinkSink {
public:
    void addMagnet(const QString &link) override { links << link; }
    QStringList links;
};

class RecordingMiniWindow : public MiniWindowHost {
public:
    void setItem(const MiniWindowItem &item) override { items << item; }
    void requestLeave() override { ++leaves; }
    QList<MiniWindowItem> items;
    int leaves = 0;
};

struct ControllerHarness {
    TempHome home;
    Preferences preferences{Preferences::defaultFilePath()};
    CookieStore cookies;
    ManualClock clock;
    FakeTransfers transfers;
    FakeKeepAwake keepAwake;
    FakeNotifications notifications;
    RecordingLauncher launcher;
    LinuxShellOperations shell{launcher, QDBusConnection(QStringLiteral("no-bus"))};
    RecordingTray tray;
    RecordingMiniWindow mini;
    std::unique_ptr<DownloadController> controller;
    // The add view the screens build over the controller; gone before it.
    std::unique_ptr<AddFlow> addFlow;

    // started: run the core start-up (settings, history, tick) first; sites:
    // the link analysis's and config what it reads (the controller's own when null).
    explicit ControllerHarness(bool started = true, SiteExtractor *sites = nullptr, ExtractorConfig *config = nullptr)
    {
        DownloadController::Services services = fakes();
        services.sites = sites;
        services.extractorConfig = config;
        controller = std::make_unique<DownloadController>(services);
        addFlow = std::make_unique<AddFlow>(*controller);
        controller->history().setSaveDelay(std::chrono::milliseconds(20));
        if (started)
            QCoro::waitFor(controller->startUp());
        else
            controller->setSetting(&AppSettings::downloadDir, home.root() + QStringLiteral("/dl"));
        QDir().mkpath(controller->settings().downloadDir);
    }

    // The controller's services: this harness's fakes.
    DownloadController::Services fakes()
    {
        DownloadController::Services services;
        services.clock = &clock;
        services.transfers = &transfers;
        services.keepAwake = &keepAwake;
        services.notifications = &notifications;
        services.shell = &shell;
        services.tray = &tray;
        services.miniWindow = &mini;
        services.preferences = &preferences;
        services.cookies = &cookies;
        return services;
    }

    DownloadController &c() { return *controller; }
    AddFlow &flow() { return *addFlow; }
    // A controller of these services in place of the harness's own, with its add view.
    void remake(DownloadController::Services services)
    {
        addFlow.reset();
        controller = std::make_unique<DownloadController>(services);
        addFlow = std::make_unique<AddFlow>(*controller);
    }
    QString dir() const { return controller->settings().downloadDir; }

    static MediaInfo fileInfo(const QString &title, const QString &ext = QStringLiteral("bin"))
    {
        MediaInfo info;
        info.id = title;
        info.title = title;
        info.isDirect = true;
        MediaFormat f;
        f.format_id = QStringLiteral("direct");
        f.ext = ext;
        info.formats = {f};
        return info;
    }

    // A plain HTTP task at the front of the list, not yet scheduled.
    DownloadTaskPtr add(const QString &title, const QString &ext = QStringLiteral("bin"))
    {
        DownloadQueue::NewTask values;
        values.url = QStringLiteral("http://127.0.0.1:9/") + title;
        values.info = fileInfo(title, ext);
        values.formatSelector = QStringLiteral("direct");
        values.outputDir = dir();
        return controller->queue().add(std::move(values));
    }

    void waitForSaves() const
    {
        if (controller)
            QVERIFY(QTest::qWaitFor([this] { return !controller->history().writing(); }));
    }

    // Lets queued resumptions (progress events, ends of streams) run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // What is on disk once the saves handed to it have ended.
    QByteArray historyFile() const
    {
        waitForSaves();
        QFile f(home.documents() + QStringLiteral("/download_history.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace kestro::test
