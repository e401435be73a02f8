// The real QML home screen on a display, driven by mouse and keyboard: the
// link bar, the tabs and the title bar reach the view models and the shell.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

struct Rig {
    ThemeState theme;
    DownloadController controller{DownloadController::Services{}};
    QStringList analysed;
    int cleared = 0;
    int closes = 0;
    MainUi ui{controller, theme, {[this](const QString &url) { analysed << url; }, [this] { ++cleared; }}};

    // `finishedTasks` completed downloads fill the list, newest first.
    explicit Rig(int finishedTasks = 0, QSize size = {900, 640})
    {
        for (int n = finishedTasks; n >= 1; --n) {
            auto task = std::make_shared<DownloadTask>();
            task->id = QStringLiteral("task_%1").arg(n);
            task->status = DownloadStatus::completed;
            task->info.title = QStringLiteral("file %1.zip").arg(n);
            task->info.isDirect = true;
            controller.queue().tasks().append(task);
        }
        controller.notifyAll();
        ui.motion.setEnabled(false);
        ui.window.setStartScreen(QStringLiteral("home"));
        ui.window.resize(size);
        ui.window.interceptClose([this] { ++closes; });
        ui.window.startUi();
        ui.window.show();
    }

    // By object name, through the visual tree (repeated delegates included).
    QQuickItem *item(const char *name) const { return find(ui.window.contentItem(), QLatin1String(name)); }
    static QQuickItem *find(QQuickItem *from, QLatin1String name)
    {
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *found = find(child, name))
                return found;
        return nullptr;
    }
    void type(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(&ui.window, c.toLatin1());
    }
    // A tooltip with `text` shown in the window's overlay.
    bool showsToolTip(const QString &text) const { return toolTipIn(ui.window.contentItem(), text, false); }
    static bool toolTipIn(QQuickItem *from, const QString &text, bool inPopup)
    {
        if (!from->isVisible() || from->opacity() <= 0)
            return false;
        inPopup = inPopup || QByteArray(from->metaObject()->className()).startsWith("QQuickPopupItem");
        if (inPopup && from->property("text").toString() == text
            && QByteArray(from->metaObject()->className()).startsWith("QQuickText"))
            return true;
        for (QQuickItem *child : from->childItems())
            if (toolTipIn(child, text, inPopup))
                return true;
        return false;
    }
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&ui.window, Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestHomeInteraction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void typingEnterAndFetchAnalyseTheTrimmedLink()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QQuickItem *input = rig.item("linkInput");
        QVERIFY(input);
        QVERIFY(!rig.item("linkClear")->isVisible());

        rig.click(input);
        rig.type(QStringLiteral("  https://a.example/f.zip "));
        QCOMPARE(rig.ui.linkBar.text(), QStringLiteral("  https://a.example/f.zip "));
        QTRY_VERIFY(rig.item("linkClear")->isVisible());
        QTest::keyClick(&rig.ui.window, Qt::Key_Return);
        QCOMPARE(rig.analysed, QStringList{QStringLiteral("https://a.example/f.zip")});

        rig.click(rig.item("fetchButton"));
        QCOMPARE(rig.analysed.size(), 2); // not disabled while analysing

        rig.click(rig.item("linkClear"));
        QCOMPARE(rig.ui.linkBar.text(), QString());
        QCOMPARE(rig.cleared, 1);
        QCOMPARE(input->property("text").toString(), QString());
    }

    void spacesOnlyDoNothing()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.click(rig.item("linkInput"));
        rig.type(QStringLiteral("   "));
        QTest::keyClick(&rig.ui.window, Qt::Key_Return);
        rig.click(rig.item("fetchButton"));
        QVERIFY(rig.analysed.isEmpty());
    }

    void tabsSwitchAndKeepTheLinkField()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.ui.linkBar.setText(QStringLiteral("kept"));
        rig.click(rig.item("tab1"));
        QCOMPARE(rig.ui.home.tabIndex(), 1);
        rig.click(rig.item("tab0"));
        QCOMPARE(rig.ui.home.tabIndex(), 0);
        QCOMPARE(rig.item("linkInput")->property("text").toString(), QStringLiteral("kept"));
    }

    void titleBarCloseGoesThroughTheShell()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.click(rig.item("window_close"));
        QCOMPARE(rig.closes, 1);
        QVERIFY(rig.ui.window.isVisible()); // the handler decides; nothing closed by itself
    }

    void themeSwitchRepaintsTheTitleBarAtOnce()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QCOMPARE(rig.ui.window.grabWindow().pixelColor(10, 10), QColor(0x111316));
        rig.theme.setDark(false);
        QCOMPARE(rig.ui.window.grabWindow().pixelColor(10, 10), QColor(Qt::white));
    }

    // The header's drift and the empty list's floating logo move a few
    // pixels a second on one beat of four steps a second: an idle window
    // draws at most a frame a step, not one per display refresh, also once
    // the rows of a list are built.
    void idleWindowDrawsAFewFramesASecond_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("settleMs"); // after show: the entrances end, the rows are built
        QTest::newRow("empty list") << 0 << 800;
        QTest::newRow("20 rows") << 20 << 2000;
    }
    void idleWindowDrawsAFewFramesASecond()
    {
        QFETCH(int, tasks);
        QFETCH(int, settleMs);
        Rig rig(tasks, {1400, 640});
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.ui.motion.setEnabled(true);
        QTest::qWait(settleMs);
        // Counted on the render thread, into a counter that outlives the test.
        auto swapped = std::make_shared<std::atomic<int>>(0);
        const auto counting = connect(
            &rig.ui.window, &QQuickWindow::frameSwapped, &rig.ui.window, [swapped] { ++*swapped; },
            Qt::DirectConnection);
        QTest::qWait(3000);
        disconnect(counting);
        const int frames = *swapped;
        QVERIFY2(frames > 0, "the decorations stand still");
        // 12 steps in 3 s, one more where the span straddles a step.
        QVERIFY2(frames <= 13, qPrintable(QString::number(frames) + QStringLiteral(" frames in 3 s")));
    }

    // With motion off nothing moves by itself: once shown and built, and
    // once resized, a window of finished rows draws the few frames its
    // layout needs and then stands still. The lists keep no moving highlight (an empty item
    // gliding at 400 px a second after the first row kept the window
    // drawing for seconds after each show or resize).
    void stillWindowDrawsOnlyForItsLayout_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<QSize>("resizeTo"); // empty: no resize
        QTest::newRow("empty list, shown") << 0 << QSize();
        QTest::newRow("20 rows, shown") << 20 << QSize();
        QTest::newRow("20 rows, made narrower") << 20 << QSize(900, 640);
        QTest::newRow("20 rows, made wider") << 20 << QSize(1800, 640);
    }
    void stillWindowDrawsOnlyForItsLayout()
    {
        QFETCH(int, tasks);
        QFETCH(QSize, resizeTo);
        Rig rig(tasks, {1400, 640});
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(tasks > 0 ? "downloadsList" : "downloadsEmptyState"));
        // Counted on the render thread, into a counter that outlives the test.
        auto swapped = std::make_shared<std::atomic<int>>(0);
        const auto counting = connect(
            &rig.ui.window, &QQuickWindow::frameSwapped, &rig.ui.window, [swapped] { ++*swapped; },
            Qt::DirectConnection);
        // The list builds the rows below the visible ones a frame each; then
        // nothing should draw for a while (at most 3 s to get there).
        QElapsedTimer quiet;
        quiet.start();
        int seen = -1;
        (void)QTest::qWaitFor(
            [&] {
                if (*swapped != seen) {
                    seen = *swapped;
                    quiet.start();
                }
                return quiet.elapsed() >= 300;
            },
            3000);
        *swapped = 0;
        if (resizeTo.isValid())
            rig.ui.window.resize(resizeTo);
        QTest::qWait(2000);
        disconnect(counting);
        const int frames = *swapped;
        QVERIFY2(frames <= 6, qPrintable(QString::number(frames) + QStringLiteral(" frames in 2 s")));
    }

    // A header button's tooltip goes once the button is pressed: it does not
    // stay over the page the button opened.
    void headerTooltipLeavesWithTheTap()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QQuickItem *help = rig.item("headerHelp");
        QVERIFY(help);
        const QPoint centre = help->mapToScene(QPointF(help->width() / 2, help->height() / 2)).toPoint();
        QTest::mouseMove(&rig.ui.window, centre);
        QTRY_VERIFY(rig.showsToolTip(QStringLiteral("How to use")));
        QTest::mouseClick(&rig.ui.window, Qt::LeftButton, {}, centre);
        QTest::qWait(300);
        QVERIFY(!rig.showsToolTip(QStringLiteral("How to use")));
        QTest::mouseMove(&rig.ui.window, centre + QPoint(1, 0)); // the pointer rests on it still
        QTest::qWait(300);
        QVERIFY(!rig.showsToolTip(QStringLiteral("How to use")));
    }

    void themeChangeFadesTheScreenOver200ms()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.ui.motion.setEnabled(true);
        QTest::qWait(50);
        const QPoint page(450, 500);
        QVERIFY(rig.ui.window.grabWindow().pixelColor(page).lightness() < 40);
        rig.theme.setDark(false);
        const QImage during = rig.ui.window.grabWindow();
        QCOMPARE(during.pixelColor(10, 10), QColor(Qt::white)); // the title bar at once
        QVERIFY(during.pixelColor(page).lightness() < 120);     // the old look still covers the screen
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.grabWindow().pixelColor(page).lightness() > 200, 1000);
    }
};

QTEST_MAIN(TestHomeInteraction)
#include "tst_HomeInteraction.moc"
