// The download list on screen: it glides back to the top, in one movement,
// for a task it did not show before, and stays put for other changes;
// thumbnails are decoded at the size they are drawn.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "tests/core/stores/TempHome.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QElapsedTimer>
#include <QImage>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QtTest>
#include <functional>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

QQuickItem *findNamed(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findNamed(child, name))
            return found;
    return nullptr;
}

QQuickItem *findList(QQuickItem *from)
{
    return findNamed(from, QStringLiteral("downloadsList"));
}

// Every item of the scene and the objects each holds (animations, clocks).
QObjectList sceneObjects(QQuickItem *from)
{
    QObjectList out{from};
    out += from->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QQuickItem *child : from->childItems())
        out += sceneObjects(child);
    return out;
}

// The repeating motions that run now: endless animations and the stepping
// clocks of decorations.
QStringList runningLoops(QQuickItem *from)
{
    QStringList out;
    for (QObject *o : sceneObjects(from)) {
        const bool endless = o->inherits("QQuickAbstractAnimation") && o->property("loops").toInt() < 0;
        if ((endless || o->inherits("kestro::DriftClock")) && o->property("running").toBool())
            out << QString::fromLatin1(o->parent() ? o->parent()->metaObject()->className()
                                                   : o->metaObject()->className());
    }
    return out;
}

DownloadTaskPtr finished(int n)
{
    auto t = std::make_shared<DownloadTask>();
    t->id = QStringLiteral("task_%1").arg(n);
    t->status = DownloadStatus::completed;
    t->info.title = QStringLiteral("file %1.zip").arg(n);
    t->info.isDirect = true;
    return t;
}

// `count` finished tasks, newest first.
void addFinished(DownloadController &controller, int count)
{
    for (int n = count; n >= 1; --n)
        controller.queue().tasks().append(finished(n));
}

// Starts the window on the home screen and waits for the list; false when it did not come.
[[nodiscard]] bool showHome(MainUi &ui, bool motion, QSize size = {900, 640})
{
    ui.motion.setEnabled(motion);
    ui.window.setStartScreen(QStringLiteral("home"));
    ui.window.resize(size);
    ui.window.startUi();
    ui.window.show();
    return QTest::qWaitForWindowExposed(&ui.window)
        && QTest::qWaitFor([&ui] { return findList(ui.window.contentItem()) != nullptr; });
}

} // namespace

class TestDownloadListView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void glidesToTopOnlyForNewTasks()
    {
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{});
        addFinished(controller, 30);
        MainUi ui(controller, theme, {});
        QVERIFY(showHome(ui, false));
        QQuickItem *list = findList(ui.window.contentItem());
        const auto top = [list] { return list->property("originY").toReal() - list->property("topMargin").toReal(); };
        const auto offset = [list] { return list->property("contentY").toReal(); };

        // A change of section or status while scrolled down: the list stays.
        list->setProperty("contentY", top() + 600);
        controller.queue().tasks()[5]->status = DownloadStatus::error;
        controller.notifyAll();
        QTest::qWait(50);
        QCOMPARE(offset(), top() + 600);

        // A task the list did not show: back to the top after the frame.
        controller.queue().tasks().prepend(finished(31));
        controller.notifyAll();
        QTRY_COMPARE(offset(), top());

        // Already at the top: a new task changes nothing.
        controller.queue().tasks().prepend(finished(32));
        controller.notifyAll();
        QTest::qWait(50);
        QCOMPARE(offset(), top());
    }

    // Adding a task while scrolled down asks the list to the top twice (the
    // home screen's hook and the list's own glide for an id it did not show);
    // the list makes one movement of it, always towards the top.
    void addedTaskMovesTheListOnce()
    {
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{});
        addFinished(controller, 30);
        MainUi ui(controller, theme, {});
        QVERIFY(showHome(ui, true));
        QQuickItem *list = findList(ui.window.contentItem());
        QTest::qWait(1500); // entrances end
        const auto fromTop = [list] {
            return list->property("contentY").toReal() - list->property("originY").toReal()
                + list->property("topMargin").toReal();
        };
        list->setProperty("contentY", list->property("contentY").toReal() + 600);
        QTRY_COMPARE(fromTop(), 600.0);

        QList<qreal> path;
        int mostAtOnce = 0;
        auto sample = connect(&ui.window, &QQuickWindow::afterAnimating, this, [&] {
            int moving = 0;
            for (QObject *o : sceneObjects(ui.window.contentItem()))
                if (o->inherits("QQuickPropertyAnimation") && o->property("running").toBool()
                    && o->property("property").toString() == QLatin1String("contentY"))
                    ++moving;
            mostAtOnce = std::max(mostAtOnce, moving);
            path << fromTop();
        });
        DownloadQueue::NewTask v;
        v.url = QStringLiteral("http://127.0.0.1:9/new.zip");
        v.info.title = QStringLiteral("new.zip");
        v.info.isDirect = true;
        v.scheduledAt = QDateTime::currentDateTime().addDays(1); // a row that does not start
        controller.queue().add(v);
        QTRY_COMPARE(fromTop(), 0.0);
        QTest::qWait(800); // nothing moves it again
        disconnect(sample);
        QCOMPARE(fromTop(), 0.0);

        QCOMPARE(mostAtOnce, 1);
        QVERIFY2(path.size() > 3, "the list glided rather than jumped");
        for (qsizetype i = 1; i < path.size(); ++i)
            QVERIFY2(path[i] <= path[i - 1] + 0.5,
                     qPrintable(QStringLiteral("moved away from the top: %1 after %2").arg(path[i]).arg(path[i - 1])));
    }

    // A download under way: the window draws at most at the progress rate
    // (the ring and the figures step with each event, the live dot and the
    // backdrop together on one beat of the same rate, nothing glides at the
    // display's rate); with nothing moving only the beat draws; and while
    // the window is hidden no repeating motion runs at all.
    void downloadingDrawsAtTheProgressRate()
    {
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{});
        auto running = finished(2);
        running->status = DownloadStatus::downloading;
        running->progress = 10;
        controller.queue().tasks().append(running);
        controller.queue().tasks().append(finished(1));
        MainUi ui(controller, theme, {});
        QVERIFY(showHome(ui, true));

        int frames = 0;
        connect(&ui.window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        const auto rate = [&frames](const std::function<void()> &during, int spanMs) {
            frames = 0;
            QElapsedTimer span;
            span.start();
            during();
            return frames * 1000.0 / double(span.elapsed());
        };
        const auto idle = [](int ms) { return [ms] { QTest::qWait(ms); }; };
        // The start draws at the display's rate for a few seconds (the
        // entrances, the first layouts); the steady state comes after.
        QElapsedTimer settling;
        settling.start();
        while (rate(idle(500), 500) > 12 && settling.elapsed() < 20000) {
        }

        const double downloading = rate(
            [&] {
                for (int tick = 0; tick < 8; ++tick) {
                    running->progress += 3;
                    running->speedText = QStringLiteral("2.0 MB/s");
                    Q_EMIT controller.progressChanged();
                    QTest::qWait(250);
                }
            },
            2000);
        const double still = rate(idle(2000), 2000);
        // 4 progress events and 4 decoration steps a second; the dot's glow
        // drew twice a step and each decoration had its own timer before.
        QVERIFY2(downloading <= 10,
                 qPrintable(QStringLiteral("%1 frames a second while downloading").arg(downloading)));
        QVERIFY2(still <= 5, qPrintable(QStringLiteral("%1 frames a second with nothing new").arg(still)));

        ui.window.hide();
        QTRY_COMPARE(runningLoops(ui.window.contentItem()), QStringList());
    }

    // Downloads that do not move (paused, waiting, failed), beside finished
    // ones, short list or long: nothing repeats and the window draws nothing.
    void stillTasksDrawNothing_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // the unfinished and failed tasks, newest first
        QTest::addColumn<int>("finishedRows");
        const auto s = [](DownloadStatus status) { return int(status); };
        QTest::newRow("paused card") << QList<int>{s(DownloadStatus::paused)} << 3;
        QTest::newRow("queued card") << QList<int>{s(DownloadStatus::queued)} << 3;
        QTest::newRow("failed row") << QList<int>{s(DownloadStatus::error)} << 3;
        QTest::newRow("paused, queued and failed among 200")
            << QList<int>{s(DownloadStatus::paused), s(DownloadStatus::queued), s(DownloadStatus::error)} << 197;
    }
    void stillTasksDrawNothing()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, finishedRows);
        test::TempHome home;
        ThemeState theme;
        // Never started: the queued task stays queued.
        DownloadController controller(DownloadController::Services{});
        for (int i = 0; i < statuses.size(); ++i) {
            auto t = finished(1000 + i);
            t->status = DownloadStatus(statuses[i]);
            t->isPaused = t->status == DownloadStatus::paused;
            t->progress = 40;
            if (t->status == DownloadStatus::error)
                t->errorMessage = QStringLiteral("Connection refused");
            controller.queue().tasks().append(t);
        }
        addFinished(controller, finishedRows);
        MainUi ui(controller, theme, {});
        QVERIFY(showHome(ui, true));
        // The pointer leaves the window, as a user's does.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&ui.window, &leave);

        int frames = 0;
        connect(&ui.window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        // The entrances and first layouts draw at the display's rate.
        QElapsedTimer settling;
        settling.start();
        do {
            frames = 0;
            QTest::qWait(500);
        } while (frames > 2 && settling.elapsed() < 20000);

        frames = 0;
        QTest::qWait(2000);
        // With no pointer over the window even the backdrop rests.
        const QStringList loops = runningLoops(ui.window.contentItem());
        QVERIFY2(frames == 0 && loops.isEmpty(),
                 qPrintable(QStringLiteral("%1 frames in 2 s with nothing changing; running: %2")
                                .arg(frames)
                                .arg(loops.join(QLatin1String(", ")))));
    }

    // Ten rows and the preview card whose thumbnails are far larger than
    // drawn: each is decoded at the size it is drawn (at the screen's scale).
    void thumbnailsDecodeAtTheDrawnSize()
    {
        test::TempHome home;
        ThemeState theme;
        QImage big(1600, 1600, QImage::Format_RGB32);
        big.fill(Qt::darkCyan);
        const QString file = home.root() + QStringLiteral("/thumb.png");
        QVERIFY(big.save(file));
        const QString url = QUrl::fromLocalFile(file).toString();
        DownloadController controller(DownloadController::Services{});
        for (int n = 10; n >= 1; --n) {
            auto t = finished(n);
            t->info.isDirect = false;
            t->info.thumbnail = url + QStringLiteral("?%1").arg(n);
            controller.queue().tasks().append(t);
        }
        MediaInfo shown;
        shown.title = QStringLiteral("clip");
        shown.thumbnail = url + QStringLiteral("?card");
        MainUi ui(controller, theme, {});
        ui.addFlow.showOutcome({.info = shown}, QStringLiteral("http://127.0.0.1:9/page"));
        QVERIFY(showHome(ui, false, {900, 900}));

        const qreal scale = ui.window.effectiveDevicePixelRatio();
        QList<QQuickItem *> thumbs;
        for (QObject *o : sceneObjects(ui.window.contentItem()))
            if (o->objectName() == QLatin1String("thumbnail"))
                thumbs << qobject_cast<QQuickItem *>(o);
        QVERIFY2(thumbs.size() >= 3, "the card's and the visible rows' thumbnails");
        for (QQuickItem *thumb : std::as_const(thumbs)) {
            QTRY_COMPARE(thumb->property("status").toInt(), 1); // Image.Ready
            // Cropped to fill: the side that fits is decoded at the drawn size.
            const QSize decoded = thumb->property("sourceSize").toSize();
            const qreal fit = std::min(decoded.width() / thumb->width(), decoded.height() / thumb->height());
            QVERIFY2(decoded.width() > 0 && fit <= scale * 1.05,
                     qPrintable(QStringLiteral("%1x%2 for %3x%4")
                                    .arg(decoded.width())
                                    .arg(decoded.height())
                                    .arg(thumb->width())
                                    .arg(thumb->height())));
        }
    }
};

QTEST_MAIN(TestDownloadListView)
#include "tst_DownloadListView.moc"
