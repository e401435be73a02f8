// The download list on screen: it glides back to the top for a task it did
// not show before, and stays put for other changes.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "tests/core/stores/TempHome.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

QQuickItem *findList(QQuickItem *from)
{
    if (from->objectName() == QLatin1String("downloadsList"))
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findList(child))
            return found;
    return nullptr;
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

} // namespace

class TestDownloadListView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setCurrentLang(AppLang::en);
    }

    void glidesToTopOnlyForNewTasks()
    {
        test::TempHome home;
        ThemeState theme;
        DownloadController controller(DownloadController::Services{});
        for (int n = 30; n >= 1; --n)
            controller.queue().tasks().append(finished(n));
        MainUi ui(controller, theme, {});
        ui.motion.setEnabled(false);
        ui.window.setStartScreen(QStringLiteral("home"));
        ui.window.resize(900, 640);
        ui.window.startUi();
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QTRY_VERIFY(findList(ui.window.contentItem()));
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
};

QTEST_MAIN(TestDownloadListView)
#include "tst_downloadlistview.moc"
