// Torrents that arrive from outside the torrents tab, on a display with the
// real window, shell and single-instance socket: a magnet link typed into
// the link bar or taken from the clipboard offer, a .torrent on the first
// launch's command line, and a .torrent or magnet link handed over by a
// second launch of the real program. Each ends in the file selection (then
// the row once started) or in the error card.

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/texts/Localisation.h"
#include "platform/SingleInstance.h"
#include "shell/Shell.h"
#include "shell/ThemeState.h"
#include "tests/core/stores/TempHome.h"
#include "tests/support/ProcessWait.h"
#include "tests/support/QuickItems.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TorrentSwarm.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "torrent/DhtLookup.h"
#include "torrent/TorrentService.h"
#include "ui/main/MainUi.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/torrents/TorrentListModel.h"
#include "ui/main/torrents/TorrentScreens.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=Harbour+Pack");

// Two files under "Pack".
const QByteArray kTorrent = QByteArrayLiteral("d4:infod5:filesl"
                                              "d6:lengthi3e4:pathl5:a.txtee"
                                              "d6:lengthi2048e4:pathl3:sub5:b.txtee"
                                              "e4:name4:Pack12:piece lengthi16384e6:pieces20:AAAAAAAAAAAAAAAAAAAAee");

struct Rig {
    test::TempHome home;
    QString runtime = home.root() + QStringLiteral("/run");
    ThemeState theme;
    TorrentService service;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<MainUi> ui;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<Shell> shell;

    Rig()
    {
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        test::useQuickTimings(service);
        DownloadController::Services services;
        services.torrentService = &service;
        services.preferences = &home.preferences();
        controller = std::make_unique<DownloadController>(services);
        ui = std::make_unique<MainUi>(*controller, theme, LinkBarModel::Actions{});
        ui->linkBar.setActions(addFlowLinkActions(ui->addFlow));
        test::prepareStill(*ui);
        instance = std::make_unique<SingleInstance>(runtime + QStringLiteral("/kestro"));
    }

    // Start-up as the program runs it, with `args` as its command line.
    bool start(const QStringList &args)
    {
        QString error;
        if (instance->claim({}, &error) != SingleInstance::Role::first)
            return false;
        Shell::Services s;
        s.window = &ui->window;
        s.instance = instance.get();
        s.systemLang = [] { return AppLang::en; };
        shell = std::make_unique<Shell>(*controller, theme, s);
        QSignalSpy done(shell.get(), &Shell::startUpDone);
        shell->start(args);
        return (done.count() == 1 || done.wait(20000)) && QTest::qWaitForWindowExposed(&ui->window);
    }

    // The real program, launched a second time.
    bool secondLaunch(const QString &arg)
    {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(qEnvironmentVariable("KESTRO_APP"), {arg});
        // The first instance lives here and confirms on this loop.
        const bool ended = test::waitForEndWhileLooping(second, 20000);
        if (!ended || second.exitCode() != 0)
            qWarning() << second.readAll();
        return ended && second.exitCode() == 0;
    }

    QString torrentFile(const QByteArray &bytes = kTorrent)
    {
        const QString path = home.root() + QStringLiteral("/pack.torrent");
        test::writeFile(path, bytes);
        return path;
    }

    QQuickItem *item(const QString &name) const { return test::findVisibleItem(ui->window.contentItem(), name); }
    void click(const QString &name) { test::clickItem(ui->window, item(name), name); }
    QStringList fileRows() const
    {
        QStringList names;
        if (TorrentFilesSheetModel *sheet = ui->torrentScreens.filesSheet())
            for (const QVariant &f : sheet->files())
                names << f.toMap().value(QStringLiteral("name")).toString();
        return names;
    }
};

} // namespace

class TestIncomingTorrents : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("KESTRO_APP")), "KESTRO_APP names the program");
        setCurrentLang(AppLang::en);
        DhtLookup::setBootstrapRouters({});
    }

    void eachWayEndsInTheFileSelection_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("name"); // the torrent's name on the sheet and the row
        QTest::addColumn<QStringList>("files");
        QTest::newRow("magnet in the link bar") << "linkBar"
                                                << "Harbour Pack" << QStringList();
        QTest::newRow("magnet from the clipboard offer") << "clipboard"
                                                         << "Harbour Pack" << QStringList();
        QTest::newRow(".torrent on the command line") << "argument"
                                                      << "Pack" << QStringList{"a.txt", "b.txt"};
        QTest::newRow(".torrent from a second launch") << "secondLaunch"
                                                       << "Pack" << QStringList{"a.txt", "b.txt"};
    }
    void eachWayEndsInTheFileSelection()
    {
        QFETCH(QString, way);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        Rig rig;
        const QString path = rig.torrentFile();
        QVERIFY(rig.start(way == QLatin1String("argument") ? QStringList{path} : QStringList{}));
        if (way == QLatin1String("linkBar")) {
            rig.click(QStringLiteral("linkInput"));
            rig.ui->linkBar.setText(kMagnet);
            QTest::keyClick(&rig.ui->window, Qt::Key_Return);
        } else if (way == QLatin1String("clipboard")) {
            rig.controller->onClipboardLink(kMagnet);
            QTRY_VERIFY(rig.item(QStringLiteral("clipboardAccept")));
            QTest::qWait(300); // the banner's row settles in the layout
            rig.click(QStringLiteral("clipboardAccept"));
            QTRY_VERIFY(!rig.controller->clipboardLink());
        } else if (way == QLatin1String("secondLaunch")) {
            QVERIFY(rig.secondLaunch(path));
        }

        // The sheet is drawn with the torrent and its files, over the torrents tab.
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(QStringLiteral("torrentFilesSheet")), 10000);
        QCOMPARE(rig.item(QStringLiteral("torrentFilesName"))->property("text").toString(), name);
        QCOMPARE(rig.fileRows(), files);
        if (files.isEmpty())
            QVERIFY(rig.item(QStringLiteral("magnetFetchHint")));
        QTRY_COMPARE(rig.ui->home.tabIndex(), 1);

        // Started, it is a row of the list.
        rig.click(QStringLiteral("filesStart"));
        QTRY_COMPARE(rig.ui->torrentList.count(), 1);
        QVERIFY(!rig.item(QStringLiteral("torrentFilesSheet")));
        QCOMPARE(rig.controller->torrents().first()->name, name);
        QTRY_VERIFY(rig.item(QStringLiteral("torrent:") + rig.controller->torrents().first()->id));
    }

    // A magnet link of a second launch is added and started at once.
    void secondLaunchMagnetBecomesARow()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        QVERIFY(rig.secondLaunch(kMagnet));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(QStringLiteral("torrent:") + kHash), 10000);
        QCOMPARE(rig.controller->torrents().first()->name, QStringLiteral("Harbour Pack"));
        QCOMPARE(rig.ui->home.tabIndex(), 1);
    }

    // What cannot be read says so on the error card; no sheet, no row.
    void badInputShowsItsError_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("unreadable .torrent on the command line") << "argument";
        QTest::newRow("unreadable .torrent from a second launch") << "secondLaunch";
        QTest::newRow("magnet without a hash in the link bar") << "linkBar";
    }
    void badInputShowsItsError()
    {
        QFETCH(QString, way);
        Rig rig;
        const QString path = rig.torrentFile("not bencode");
        QVERIFY(rig.start(way == QLatin1String("argument") ? QStringList{path} : QStringList{}));
        if (way == QLatin1String("secondLaunch")) {
            QVERIFY(rig.secondLaunch(path));
        } else if (way == QLatin1String("linkBar")) {
            rig.ui->linkBar.setText(QStringLiteral("magnet:?dn=x"));
            rig.click(QStringLiteral("fetchButton"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(QStringLiteral("errorCard")), 10000);
        QVERIFY(!rig.ui->addFlow.shownError().value_or(QString()).isEmpty());
        QVERIFY(!rig.item(QStringLiteral("torrentFilesSheet")));
        QCOMPARE(rig.ui->torrentList.count(), 0);
    }
};

QTEST_MAIN(TestIncomingTorrents)
#include "tst_IncomingTorrents.moc"
