// The update banner and panel per stage of the updater's progress.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "shell/UpdateFakes.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "ui/main/AddFlow.h"
#include "ui/main/home/HomeScreenModel.h"
#include "ui/main/settings/SettingsScreenModel.h"
#include "ui/secondary/UpdateViews.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

namespace {

// Follows an update from bare progress values up to a real download. The table tests turn an
// UpdateProgress into banner and panel contents with no updater involved. The model test then
// drives UpdateProgressModel through a fake downloader and counts its signals. The last two tests
// join a real Updater, a local fixture server and the screen models, and wait on the event loop
// while the download stalls or completes. Expected texts are mostly literal English, so a test
// that switches the language has to switch it back.
constexpr qint64 kMiB = 1024 * 1024;
// No test creates this file. The banner is given the path as text and must hand it back unchanged
// in the ready stage.
const QString kPackage = QStringLiteral("/home/u/.cache/kestro-download/updates/kestro-2.4.0.deb");

class RecordingBrowser : public BrowserPage {
public:
    QCoro::Task<std::optional<Link>> open(QString startUrl) override
    {
        // Notes the address and finishes at once with no link, so a caller awaiting the page is
        // not held up and the test can check what was opened.
        opened << startUrl;
        co_return std::nullopt;
    }
    QStringList opened;
};

} // namespace

class TestUpdateViews : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test; the tables below compare against English wording.
    void initTestCase() { setCurrentLang(AppLang::en); }

    void banner_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("fraction"); // -1: no bar or an indeterminate one
        QTest::addColumn<bool>("closable");
        // clang-format off
        QTest::newRow("idle") << int(UpdateStage::idle) << qint64(0) << qint64(0)
            << "Update available · v2.4.0" << "Update" << -1.0 << true;
        // Sizes are divided by 1024 · 1024 although the text says MB: 5 · 1 048 576 bytes reads as
        // 5.0. The fraction is 5 / 50 = 0.1.
        QTest::newRow("5 of 50 MiB") << int(UpdateStage::downloading) << 5 * kMiB << 50 * kMiB
            << "Downloading the update · 5.0 / 50.0 MB" << "" << 0.1 << false;
        // A total of 0 means the size is not known, so the title drops its numbers and there is no
        // fraction to divide out.
        QTest::newRow("size unknown") << int(UpdateStage::downloading) << 5 * kMiB << qint64(0)
            << "Downloading the update" << "" << -1.0 << false;
        // 60 / 50 would be 1.2; the bar stops at 1.0 while the title still shows the true count.
        QTest::newRow("more than stated is clamped") << int(UpdateStage::downloading) << 60 * kMiB << 50 * kMiB
            << "Downloading the update · 60.0 / 50.0 MB" << "" << 1.0 << false;
        QTest::newRow("verifying keeps the fraction") << int(UpdateStage::verifying) << 50 * kMiB << 50 * kMiB
            << "Checking the file" << "" << 1.0 << false;
        // All bytes are in, yet there is no fraction: the stage decides whether a bar shows, not
        // the counts.
        QTest::newRow("ready: shown, and can be closed") << int(UpdateStage::ready) << 50 * kMiB << 50 * kMiB
            << "Update verified and shown in its folder" << "" << -1.0 << true;
        QTest::newRow("failed can be closed") << int(UpdateStage::failed) << qint64(0) << qint64(0)
            << "Could not download the update" << "Open the download page" << -1.0 << true;
        // clang-format on
    }
    void banner()
    {
        QFETCH(int, stage);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(double, fraction);
        QFETCH(bool, closable);
        const UpdateProgress progress{UpdateStage(stage), received, total, std::nullopt};
        const UpdateBannerView v = UpdateBannerView::of(progress, QStringLiteral("2.4.0"), kPackage);
        QCOMPARE(v.title, title);
        QCOMPARE(v.buttonText, button);
        // A missing fraction becomes -1, which no real fraction between 0 and 1 can equal.
        QCOMPARE(v.fraction.value_or(-1), fraction);
        QCOMPARE(v.closable, closable);
        // Busy and closable are exact opposites in every stage, and a detail text appears exactly
        // when the banner is not busy. A new stage has to keep both rules.
        QCOMPARE(v.busy, !closable);
        QCOMPARE(v.detail.isEmpty(), v.busy);
        if (UpdateStage(stage) == UpdateStage::ready)
            QCOMPARE(v.detail, kPackage); // found even when no file manager came up
    }

    // The panel's bar follows the download only; checking and opening are indeterminate.
    void panel_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("shown"); // the package's folder was opened
        // clang-format off
        QTest::newRow("idle") << int(UpdateStage::idle) << "" << -1.0 << true;
        QTest::newRow("downloading") << int(UpdateStage::downloading) << "Downloading the update · 5.0 / 50.0 MB" << 0.1 << true;
        QTest::newRow("verifying") << int(UpdateStage::verifying) << "Checking the file" << -1.0 << true;
        QTest::newRow("ready") << int(UpdateStage::ready) << "Update verified and shown in its folder" << -1.0 << true;
        // Differs from the row above only in the shown flag, so that flag alone has to change the
        // wording.
        QTest::newRow("ready, no folder opened") << int(UpdateStage::ready) << "Update verified; its folder could not be opened" << -1.0 << false;
        QTest::newRow("failed") << int(UpdateStage::failed) << "Could not download the update" << -1.0 << true;
        // clang-format on
    }
    void panel()
    {
        QFETCH(int, stage);
        QFETCH(QString, line);
        QFETCH(double, fraction);
        QFETCH(bool, shown);
        // Every row gets the same 5 of 50 MiB. The verifying row expecting no fraction therefore
        // shows that the panel goes by stage, where the banner keeps its bar.
        const UpdateProgress progress{UpdateStage(stage), 5 * kMiB, 50 * kMiB, std::nullopt, shown};
        QCOMPARE(updateDownloadLine(progress), line);
        QCOMPARE(updatePanelFraction(progress).value_or(-1), fraction);
    }

    void modelFollowsTheDownloaderAndTheLanguage()
    {
        // Declared before the model, so the downloader whose pointer the model is given outlives
        // it.
        FakeUpdateSource updates;
        UpdateProgressModel model;
        int changes = 0;
        // Connected before the first setter, so the count below includes the signals from
        // setDownloader() and setLatest().
        connect(&model, &UpdateProgressModel::changed, this, [&] { ++changes; });
        model.setDownloader(&updates.downloader());
        model.setLatest(QStringLiteral("2.4.0"));
        QCOMPARE(model.stage(), QStringLiteral("idle"));
        updates.downloader().setProgress(UpdateStage::downloading, kMiB, 4 * kMiB);
        QCOMPARE(model.bannerFraction(), 0.25);
        QVERIFY(!model.closable());
        updates.downloader().fail(QStringLiteral("network"));
        QVERIFY(model.failed() && model.closable());
        // Two setters, one progress step and one failure: four calls and four signals in all. A
        // duplicate or a lost notification changes the total.
        QCOMPARE(changes, 4);
        setCurrentLang(AppLang::fr);
        model.refresh();
        // uiText() is read after the switch, so both sides must be French; a title kept from
        // before refresh() would still be English.
        QCOMPARE(model.bannerTitle(), uiText("updateFailed"));
        // Later tests compare literal English texts.
        setCurrentLang(AppLang::en);
    }

    // A download that stalls ends in the failed stage, which shows the close
    // icon again; the banner is never stuck in its busy stages.
    void stalledDownloadFreesTheBanner()
    {
        using namespace std::chrono_literals;
        QTemporaryDir dir;
        test::FixtureServer server;
        QVERIFY(server.listen());
        const QByteArray body = test::FixtureServer::patternBytes(0, 100 * 1024, 1);
        test::Route route;
        route.path = QStringLiteral("/kestro.deb");
        route.body = body;
        // Far less than the body's 102 400 bytes, so the transfer stops partway and not at its
        // end.
        route.stallAfterBytes = 2000;
        server.addRoute(route);
        Updater::Options options;
        options.currentVersion = QStringLiteral("1.0.0");
        // Requests for the host in the offer go to the fixture server instead. Removing the path
        // keeps only the server's scheme, host and port, so the offer's own path can be applied.
        options.standIns.insert(QStringLiteral("kestro.app"), server.url().adjusted(QUrl::RemovePath));
        options.downloads.folder = dir.filePath(QStringLiteral("updates"));
        // Short, so that the stall is noticed well within the 20 s allowed below.
        options.downloads.stall = 300ms;
        Updater updater(options);
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        RecordingBrowser browser;
        // Declared after the controller, flow, browser and updater it uses, so it is destroyed
        // before them.
        HomeScreenModel home(controller, flow, {.browser = &browser, .updates = &updater});
        // The hash and the size in the offer match the whole body, so a mismatch is not what makes
        // this download fail.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        home.setUpdateOffer(UpdateInfo{QStringLiteral("2.0.0"), QStringLiteral("https://kestro.app/apps/kestro/"),
                                       UpdateFile{QStringLiteral("https://kestro.app/kestro.deb"), body.size(), sha}});
        UpdateProgressModel &banner = *home.updateProgress();
        QVERIFY(banner.closable());
        home.startUpdate();
        // The download runs on the event loop, which the QTRY macros keep turning while they wait.
        // The timeouts are upper limits, not fixed delays.
        QTRY_VERIFY_WITH_TIMEOUT(banner.busy(), 10000);
        QVERIFY(!banner.closable());
        QTRY_VERIFY_WITH_TIMEOUT(banner.failed(), 20000);
        QVERIFY(banner.closable());
        QCOMPARE(banner.bannerButton(), uiText("updateOpenPage"));
        // No button is pressed here: after the failure the home model opens the offer's page by
        // itself. Comparing the whole list also catches a second opening.
        QTRY_COMPARE(browser.opened, QStringList{QStringLiteral("https://kestro.app/apps/kestro/")});
        home.dismissUpdate();
        QVERIFY(!home.updateOffer());
    }

    // A verified package is shown in its folder; the banner and the about
    // card's panel then say so and can both be closed.
    void verifiedPackageLeavesBothViewsClosable()
    {
        QTemporaryDir dir;
        test::FixtureServer server;
        QVERIFY(server.listen());
        const QByteArray body = test::FixtureServer::patternBytes(0, 64 * 1024, 2);
        server.get(QStringLiteral("/kestro.deb"), body);
        FakeShellOperations shell;
        Updater::Options options;
        options.currentVersion = QStringLiteral("1.0.0");
        options.standIns.insert(QStringLiteral("kestro.app"), server.url().adjusted(QUrl::RemovePath));
        options.downloads.folder = dir.filePath(QStringLiteral("updates"));
        // The fake shell records which paths are revealed, so no file manager has to start.
        options.downloads.shell = &shell;
        Updater updater(options);
        DownloadController controller(DownloadController::Services{});
        AddFlow flow(controller);
        RecordingBrowser browser;
        HomeScreenModel home(controller, flow, {.browser = &browser, .updates = &updater});
        SettingsScreenModel settings(controller, {.updates = &updater});
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        const UpdateInfo offer{QStringLiteral("2.0.0"), QStringLiteral("https://kestro.app/apps/kestro/"),
                               UpdateFile{QStringLiteral("https://kestro.app/kestro.deb"), body.size(), sha}};
        home.setUpdateOffer(offer);
        settings.showAboutState(false, false, offer);
        // The download is started from the settings model but watched through the home model,
        // which works because both were given the same updater.
        settings.updateNow();
        UpdateProgressModel &views = *home.updateProgress();
        QTRY_COMPARE_WITH_TIMEOUT(views.stage(), QStringLiteral("ready"), 20000);
        // Waited for separately, so the reveal need not have happened by the time the stage turns
        // ready. The size of 1 also rules out showing the folder twice.
        QTRY_COMPARE(shell.revealed.size(), 1);
        // The path is optional and is dereferenced only after the ready stage has been reached; a
        // failed wait above returns first.
        const QString package = *updater.downloader().packagePath();
        QCOMPARE(shell.revealed.first(), package);
        QCOMPARE(views.bannerTitle(), QStringLiteral("Update verified and shown in its folder"));
        QCOMPARE(views.bannerDetail(), package);
        QCOMPARE(views.packagePath(), package);
        QCOMPARE(views.bannerButton(), QString());
        QVERIFY(!views.busy());
        QVERIFY(views.closable());
        QCOMPARE(views.panelLine(), QStringLiteral("Update verified and shown in its folder"));
        QVERIFY(browser.opened.isEmpty()); // no way round to the product page
        // Both close.
        settings.closeUpdate();
        // The settings view and the home banner are each closed by their own call and checked on
        // their own model.
        QCOMPARE(settings.updateVersion(), QString());
        home.dismissUpdate();
        QVERIFY(!home.updateOffer());
    }
};

// These tests draw nothing, so a core application with its event loop is enough.
QTEST_GUILESS_MAIN(TestUpdateViews)
#include "tst_UpdateViews.moc"
