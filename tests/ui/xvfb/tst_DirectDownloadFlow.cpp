// The whole way of a direct link on a real display: typed into the link bar,
// analysed against a local server, shown in the preview card, downloaded by
// the real engine, listed as finished; the file on disk is the served one.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/QuickItems.h"
#include "tests/ui/xvfb/ProgramWindow.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTest>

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
        test::ProgramWindow program;
        QVERIFY(program.open());
        // 5 MiB: above the single-stream size, so the chunked path runs.
        constexpr qint64 size = 5 * 1024 * 1024;
        const QString link = program.serveFile(QStringLiteral("/files/sample-data.bin"), size);
        DownloadController &controller = program.controller;
        MainUi &ui = program.ui;
        QQuickItem *root = ui.window.contentItem();

        // The field holds the link with blanks around it; the task gets the
        // analysed address.
        test::clickItem(ui.window, findVisibleItem(root, QStringLiteral("linkInput")));
        test::typeText(ui.window, QStringLiteral("  ") + link + QStringLiteral(" "));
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
