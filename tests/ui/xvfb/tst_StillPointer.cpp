// What lies under a resting pointer stays where it is, on a real display: a
// clipboard offer that comes while the pointer rests on the link bar waits
// until the pointer leaves the page; the row under the pointer keeps its
// place when a card above it goes; and once the offer is fetched and the
// preview used, the link bar is back where it stood, with no band above.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "tests/core/stores/TempHome.h"
#include "tests/support/QuickItems.h"
#include "tests/ui/UiFixtures.h"
#include "tests/ui/xvfb/ProgramWindow.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"

#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

qreal sceneTop(QQuickItem *item)
{
    return item->mapToScene(QPointF(0, 0)).y();
}

DownloadTaskPtr taskOf(int n, DownloadStatus status)
{
    return test::directTask(QStringLiteral("task_%1").arg(n), QStringLiteral("file-%1.zip").arg(n), status);
}

} // namespace

class TestStillPointer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    // The offer, fetched and used: the clipboard card comes only once the
    // pointer has left the page, and the link bar ends where it began.
    void clipboardOfferKeepsTheLinkBarStill()
    {
        test::ProgramWindow program;
        QVERIFY(program.open());
        const QString link = program.serveFile(QStringLiteral("/files/offered.bin"), 64 * 1024);
        DownloadController &controller = program.controller;
        MainUi &ui = program.ui;
        QQuickItem *root = ui.window.contentItem();
        const auto field = [root] { return findVisibleItem(root, QStringLiteral("linkInput")); };
        QVERIFY(test::waitUntilSettled(field));
        const qreal start = sceneTop(field());

        // Resting on the link bar: the offer waits, the bar stays.
        if (!test::realMove(ui.window, test::centreOf(field())))
            QSKIP("needs xdotool");
        QTest::qWait(100);
        controller.onClipboardLink(link);
        QTest::qWait(400);
        QVERIFY(!findVisibleItem(root, QStringLiteral("clipboardBanner")));
        QCOMPARE(sceneTop(field()), start);

        // The pointer goes up to the header: now it shows.
        QVERIFY(test::realMove(ui.window, test::centreOf(findVisibleItem(root, QStringLiteral("headerTitle")))));
        QTRY_VERIFY(findVisibleItem(root, QStringLiteral("clipboardBanner")));
        QVERIFY(test::waitUntilSettled([root] { return findVisibleItem(root, QStringLiteral("clipboardAccept")); }));

        QVERIFY(test::realClick(ui.window, test::centreOf(findVisibleItem(root, QStringLiteral("clipboardAccept")))));
        QTRY_VERIFY_WITH_TIMEOUT(ui.preview.shown(), 10000);
        const auto download = [root] { return findVisibleItem(root, QStringLiteral("directDownloadButton")); };
        QVERIFY(test::waitUntilSettled(download));
        QVERIFY(test::realClick(ui.window, test::centreOf(download())));
        QTRY_COMPARE_WITH_TIMEOUT(controller.queue().tasks().size(), 1, 5000);
        QTRY_VERIFY(!ui.preview.shown());
        QVERIFY(test::waitUntilSettled(field, 400));
        QCOMPARE(sceneTop(field()), start);
    }

    // A card above the pointer goes (cancelled), and a task is added above
    // it: the row under the pointer stays put while the pointer rests, and
    // the list takes back its bounds once the pointer leaves.
    void rowUnderThePointerStays()
    {
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{}); // never started: nothing runs
        controller.queue().tasks().append(taskOf(20, DownloadStatus::queued));
        for (int n = 10; n >= 1; --n)
            controller.queue().tasks().append(taskOf(n, DownloadStatus::completed));
        MainUi ui(controller, theme, {});
        test::startStill(ui, {900, 900});
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *root = ui.window.contentItem();
        const auto row = [root] { return findVisibleItem(root, QStringLiteral("row:task_8")); };
        QVERIFY(test::waitUntilSettled(row));
        if (!test::realMove(ui.window, test::centreOf(row())))
            QSKIP("needs xdotool");
        QVERIFY(test::waitUntilSettled(row)); // lifted under the pointer
        const qreal at = sceneTop(row());

        controller.cancel(QStringLiteral("task_20"));
        QTRY_COMPARE(ui.downloads.list()->keys().first(), QStringLiteral("dtask_20"));
        QTest::qWait(200);
        QCOMPARE(sceneTop(row()), at);

        controller.queue().tasks().prepend(taskOf(21, DownloadStatus::completed));
        controller.notifyAll();
        QTRY_COMPARE(ui.downloads.list()->keys().first(), QStringLiteral("dtask_21"));
        QTest::qWait(200);
        QCOMPARE(sceneTop(row()), at);

        // Away from the list: it is laid out from its top again.
        QVERIFY(test::realMove(ui.window, test::centreOf(findVisibleItem(root, QStringLiteral("headerTitle")))));
        QTRY_VERIFY(sceneTop(row()) != at);
        QQuickItem *list = findVisibleItem(root, QStringLiteral("downloadsList"));
        QTRY_COMPARE(list->property("contentY").toReal(),
                     list->property("originY").toReal() - list->property("topMargin").toReal());
    }
};

QTEST_MAIN(TestStillPointer)
#include "tst_StillPointer.moc"
