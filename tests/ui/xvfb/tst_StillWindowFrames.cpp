// The frames a real window draws, on an X display with the pointer where a
// user leaves it: a window whose tasks stand still (a paused, a queued and a
// failed download among finished ones) draws none once the pointer is away;
// the decorations move again while the pointer is over it; a running
// download makes the window draw once per progress event, the live dot and
// the backdrop stepping in the same frames.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "tests/core/stores/TempHome.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"

#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

DownloadTaskPtr taskOf(int n, DownloadStatus status)
{
    auto t = std::make_shared<DownloadTask>();
    t->id = QStringLiteral("task_%1").arg(n);
    t->url = QStringLiteral("http://127.0.0.1:9/file-%1.zip").arg(n);
    t->info.title = QStringLiteral("file-%1.zip").arg(n);
    t->info.isDirect = true;
    t->status = status;
    t->totalSize = QStringLiteral("12.5 MB");
    t->progress = status == DownloadStatus::completed ? 100 : 40;
    t->isPaused = status == DownloadStatus::paused;
    if (status == DownloadStatus::error)
        t->errorMessage = QStringLiteral("Connection refused");
    return t;
}

// A paused, a queued and a failed download above `finished` finished ones.
// The controller never starts, so the queued one keeps waiting.
void addStillTasks(DownloadController &controller, int finished)
{
    auto &tasks = controller.queue().tasks();
    tasks.append(taskOf(9001, DownloadStatus::paused));
    tasks.append(taskOf(9002, DownloadStatus::queued));
    tasks.append(taskOf(9003, DownloadStatus::error));
    for (int n = finished; n >= 1; --n)
        tasks.append(taskOf(n, DownloadStatus::completed));
}

// The window at its default size, away from the screen's corner, with motion.
[[nodiscard]] bool showHome(MainUi &ui)
{
    ui.motion.setEnabled(true);
    ui.window.setStartScreen(QStringLiteral("home"));
    ui.window.setPosition(200, 150);
    ui.window.resize(860, 600);
    ui.window.startUi();
    ui.window.show();
    return QTest::qWaitForWindowExposed(&ui.window);
}

// The pointer at the screen's corner, outside the window.
[[nodiscard]] bool pointerAway()
{
    return test::runXdotool({QStringLiteral("mousemove"), QStringLiteral("2"), QStringLiteral("2")});
}

class FrameCount : public QObject {
public:
    explicit FrameCount(QQuickWindow &window)
    {
        connect(&window, &QQuickWindow::frameSwapped, this, [this] { ++frames; });
    }
    // Frames drawn while `during` runs.
    int over(const std::function<void()> &during)
    {
        frames = 0;
        during();
        return frames;
    }
    int overIdle(int ms)
    {
        return over([ms] { QTest::qWait(ms); });
    }
    // Until a second passes without frames beyond `allowed` (the entrances,
    // the first layouts and the pointer's leave draw for a while).
    bool settle(int allowed = 0)
    {
        QElapsedTimer span;
        span.start();
        while (span.elapsed() < 30000)
            if (overIdle(1000) <= allowed)
                return true;
        return false;
    }
    int frames = 0;
};

} // namespace

class TestStillWindowFrames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void stillTasksDrawNoFrames_data()
    {
        QTest::addColumn<int>("finished");
        QTest::newRow("among 20") << 17;
        QTest::newRow("among 200") << 197;
    }
    void stillTasksDrawNoFrames()
    {
        QFETCH(int, finished);
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{});
        addStillTasks(controller, finished);
        MainUi ui(controller, theme, {});
        QVERIFY(showHome(ui));
        QVERIFY2(pointerAway(), "xdotool is needed (scripts/deps.sh)");
        FrameCount count(ui.window);
        QVERIFY2(count.settle(), "the window never came to rest");

        const int frames = count.overIdle(3000);
        QVERIFY2(frames == 0, qPrintable(QStringLiteral("%1 frames in 3 s with nothing changing").arg(frames)));

        // The pointer over the window: the backdrop drifts again.
        QVERIFY(test::realMove(ui.window, QPointF(430, 50)));
        QVERIFY2(count.overIdle(8000) > 0, "the backdrop stood still under the pointer");
        // And away again: it rests.
        QVERIFY(pointerAway());
        QVERIFY2(count.settle(), "the window did not come to rest after the pointer left");
    }

    // One download moving: one frame per progress event, whatever the dot
    // and the backdrop do between them.
    void runningDownloadDrawsAtItsTicks()
    {
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{});
        auto running = taskOf(9000, DownloadStatus::downloading);
        running->progress = 10;
        controller.queue().tasks().append(running);
        addStillTasks(controller, 197);
        MainUi ui(controller, theme, {});
        QVERIFY(showHome(ui));
        QVERIFY2(pointerAway(), "xdotool is needed (scripts/deps.sh)");
        FrameCount count(ui.window);
        // Between events the decorations step on their own beat.
        QVERIFY2(count.settle(8), "the window never came to rest");

        constexpr int ticks = 12;
        const int frames = count.over([&] {
            for (int tick = 0; tick < ticks; ++tick) {
                running->progress += 1;
                running->speedText = QStringLiteral("2.0 MB/s");
                Q_EMIT controller.progressChanged();
                QTest::qWait(250);
            }
        });
        // A few to spare for a loaded machine, where a wait overruns the
        // beat; the decorations on a timer of their own drew twice a tick.
        QVERIFY2(frames <= ticks + 4,
                 qPrintable(QStringLiteral("%1 frames for %2 progress events").arg(frames).arg(ticks)));
    }
};

QTEST_MAIN(TestStillWindowFrames)
#include "tst_StillWindowFrames.moc"
