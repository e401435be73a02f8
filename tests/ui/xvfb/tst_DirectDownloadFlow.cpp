// The whole way of a direct link on a real display: typed into the link bar,
// analysed against a local server, shown in the preview card, downloaded by
// the real engine, listed as finished; the file on disk is the served one.

#include "app/services/AppServices.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "tests/core/stores/TempHome.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/QuickItems.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTest>

#include <qcoro/qcorotask.h>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

} // namespace

class TestDirectDownloadFlow : public QObject {
    Q_OBJECT
private slots:
    void pasteAnalyseDownloadAndFinish()
    {
        setCurrentLang(AppLang::en);
        test::TempHome home;

        // 5 MiB: above the single-stream size, so the chunked path runs.
        constexpr qint64 size = 5 * 1024 * 1024;
        test::FixtureServer server;
        QVERIFY(server.listen());
        test::Route route;
        route.path = QStringLiteral("/files/sample-data.bin");
        route.generatedSize = size;
        route.headers = {{"Content-Type", "application/octet-stream"}};
        server.addRoute(route);

        AppServices app;
        DownloadController::Services services;
        services.transfers = &app.transfers;
        services.torrentService = &app.torrents;
        services.preferences = &app.preferences();
        services.cookies = &app.cookies;
        services.sites = &app.sites;
        DownloadController controller(services);
        auto starting = controller.startUp();
        QCoro::waitFor(starting);

        LinkBarModel::Actions actions;
        actions.analyze = [&controller](const QString &link) { controller.addFlow().analyzeLink(link); };
        actions.clearAnalysis = [&controller] { controller.addFlow().clearAnalysis(); };
        ThemeState theme;
        MainUi ui(controller, theme, std::move(actions));
        test::startStill(ui);
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *root = ui.window.contentItem();

        // The field holds the link with blanks around it; the task gets the
        // analysed address.
        const QString link = server.url(QStringLiteral("/files/sample-data.bin")).toString();
        test::clickItem(ui.window, findVisibleItem(root, QStringLiteral("linkInput")));
        for (QChar c : QStringLiteral("  ") + link + QStringLiteral(" "))
            QTest::keyClick(&ui.window, c.toLatin1());
        QTest::keyClick(&ui.window, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(ui.preview.shown(), 10000);
        QCOMPARE(ui.preview.title(), QStringLiteral("sample-data.bin"));
        QVERIFY(ui.preview.isDirect());
        QVERIFY(
            test::waitUntilSettled([root] { return findVisibleItem(root, QStringLiteral("directDownloadButton")); }));
        // The field changes after the analysis; the download still takes the analysed address.
        ui.linkBar.setText(QStringLiteral("https://elsewhere.example/other.bin"));
        test::clickItem(ui.window, findVisibleItem(root, QStringLiteral("directDownloadButton")));

        QTRY_COMPARE_WITH_TIMEOUT(controller.queue().tasks().size(), 1, 5000);
        const DownloadTaskPtr task = controller.queue().tasks().first();
        QCOMPARE(task->url, link);
        QVERIFY(!ui.preview.shown());
        QTRY_VERIFY_WITH_TIMEOUT(task->status == DownloadStatus::completed, 30000);
        // The list shows it finished: a row, no card, with the completed chip.
        QTRY_COMPARE(ui.downloads.list()->keys(), QStringList{QStringLiteral("d") + task->id});
        QTRY_VERIFY(findVisibleItem(root, QStringLiteral("row:") + task->id));

        QVERIFY(task->filePath);
        QFile file(*task->filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), size);
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(test::FixtureServer::patternBytes(0, size), QCryptographicHash::Sha256));
    }
};

QTEST_MAIN(TestDirectDownloadFlow)
#include "tst_DirectDownloadFlow.moc"
