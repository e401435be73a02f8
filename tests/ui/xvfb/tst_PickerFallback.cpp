// "Change" of the save folder and "Browse File" of the add-torrent sheet on a
// desktop without a portal (a session bus of the test's own, with nothing
// on it): the window's own chooser opens, what is chosen in it is used, and
// cancelling it changes nothing.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/FolderPicker.h"
#include "shell/ThemeState.h"
#include "tests/platform/PrivateBus.h"
#include "tests/support/QuickItems.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "torrent/DhtLookup.h"
#include "torrent/TorrentService.h"
#include "ui/main/MainUi.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Drives the running window by mouse and keyboard through both chooser paths, from the sheet that
// opens the chooser to the setting or sheet that results. Each test builds its own Rig, which
// points HOME at a temporary folder, fills it, and wires a private session bus through the two
// portal pickers into a MainUi. The tests then find items by name, click them and wait for the
// outcome in the controller's settings, the item texts or the stack of open overlays. HOME belongs
// to the whole process, so Rigs must live one after another, not side by side.
Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

// A .torrent of three files under "Pack".
QByteArray threeFileTorrent()
{
    // Bencode gives every string its byte length, so a renamed file or folder needs its prefix
    // changed too, and dictionary keys must stay sorted. The three files add up to 3 + 2048 + 5 =
    // 2056 bytes, less than one piece of 16384, which is why "pieces" holds a single 20-byte hash.
    return QByteArrayLiteral("d4:infod5:filesl"
                             "d6:lengthi3e4:pathl5:a.txtee"
                             "d6:lengthi2048e4:pathl3:sub5:b.txtee"
                             "d6:lengthi5e4:pathl5:c.txtee"
                             "e4:name4:Pack12:piece lengthi16384e6:pieces20:AAAAAAAAAAAAAAAAAAAAee");
}

// Member order matters: each member is built from ones above it (bus, connection, pickers, then
// the controller on the clock and torrent service), and destruction runs in reverse, so the window
// goes before what it points to. oldHome is read by its initialiser, before the constructor body
// replaces HOME.
struct Rig {
    QTemporaryDir home; // the chooser starts in the home folder
    QByteArray oldHome = qgetenv("HOME");
    test::PrivateBus bus;
    QDBusConnection connection = bus.connect();
    PortalFolderPicker folders{connection};
    PortalFilePicker files{connection};
    ManualClock clock;
    TorrentService torrents;
    DownloadController controller{DownloadController::Services{.clock = &clock, .torrentService = &torrents}};
    ThemeState theme;
    // Held by pointer so that it can be built at the end of the constructor, once HOME, the files
    // and the settings are in place.
    std::unique_ptr<MainUi> ui;

    Rig()
    {
        qputenv("HOME", home.path().toUtf8());
        QDir(home.path()).mkpath(QStringLiteral("saves/inner"));
        QDir(home.path()).mkpath(QStringLiteral("downloads"));
        test::writeFile(home.filePath(QStringLiteral("pack.torrent")), threeFileTorrent());
        test::writeFile(home.filePath(QStringLiteral("notes.txt")), "not a torrent");
        TorrentSession::Timings t;
        // Port 0 asks the system for a free port, so a run does not collide with another client;
        // with the loopback address the session listens on this machine only.
        t.listenPort = 0;
        t.listenAddress = QHostAddress::LocalHost;
        torrents.setSessionTimings(t);
        MetadataFetcher::Timings fetch;
        fetch.listenAddress = QHostAddress::LocalHost;
        torrents.setFetcherTimings(fetch);
        controller.setSetting(&AppSettings::downloadDir, home.filePath(QStringLiteral("downloads")));
        ui = std::make_unique<MainUi>(controller, theme, LinkBarModel::Actions{},
                                      MainUi::Services{.clock = &clock, .folders = &folders, .files = &files});
        test::startStill(*ui, {900, 760});
    }
    // Runs also when a failed check returns early from a test, so the next Rig saves the real HOME
    // and not a deleted temporary folder.
    ~Rig() { qputenv("HOME", oldHome); }
    // Looks the item up afresh at each call, since lists and sheets are replaced while a test
    // runs; null means that no visible item has the name.
    QQuickItem *item(const QString &name) const { return findVisibleItem(ui->window.contentItem(), name); }
    void click(const QString &name) { test::clickItem(ui->window, item(name), name); }
    // Waits for the named item and its entrance, then clicks it; false when it never came.
    bool clickWhenShown(const QString &name)
    {
        if (!QTest::qWaitFor([&] { return item(name) != nullptr; }))
            return false;
        QTest::qWait(100);
        click(name);
        return true;
    }
    // Settings, then the save folder's "Change".
    bool openFolderChooser()
    {
        // The second click is tried only if the first item came, so a false result means that one
        // of the two never showed.
        return clickWhenShown(QStringLiteral("headerSettings")) && clickWhenShown(QStringLiteral("changeFolder"));
    }
    // The torrents tab, "Add", then "Browse".
    bool openTorrentChooser()
    {
        return clickWhenShown(QStringLiteral("tab1")) && clickWhenShown(QStringLiteral("emptyAddTorrent"))
            && clickWhenShown(QStringLiteral("addTorrentBrowse"));
    }
};

} // namespace

// A slot with a matching _data slot runs once per row, with a new Rig for each row. Only what
// initTestCase sets is shared between them.
class TestPickerFallback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setCurrentLang(AppLang::en);
        // Set once, before any Rig starts its torrent service, so that lookups have no outside
        // routers to begin from.
        DhtLookup::setBootstrapRouters({});
    }

    void saveFolder_data()
    {
        QTest::addColumn<QStringList>("clicks"); // in the chooser
        QTest::addColumn<QString>("expected");   // below the home folder; "" for unchanged
        QTest::newRow("into a folder and chosen") << QStringList{"chooserEntry:saves", "chooserAccept"} << "saves";
        // Goes home, saves, saves/inner and back to saves. Accept takes the folder being shown, so
        // the answer is saves and not inner.
        QTest::newRow("down, up again and chosen")
            << QStringList{"chooserEntry:saves", "chooserEntry:inner", "chooserUp", "chooserAccept"} << "saves";
        QTest::newRow("cancelled") << QStringList{"chooserEntry:saves", "chooserCancel"} << "";
    }
    void saveFolder()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, expected);
        Rig rig;
        QVERIFY(rig.bus.isUp());
        // This is the downloads folder set by the Rig, which differs from the saves folder the
        // rows choose.
        const QString old = rig.controller.settings().downloadDir;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui->window));
        QVERIFY(rig.openFolderChooser());
        QTRY_VERIFY(rig.item(QStringLiteral("fileChooser")));
        QCOMPARE(rig.item(QStringLiteral("chooserTitle"))->property("text").toString(),
                 kestro::uiText("chooseSaveFolder"));
        QVERIFY(!rig.item(QStringLiteral("chooserEntry:pack.torrent"))); // folders only
        for (const QString &name : clicks) {
            QTRY_VERIFY2(rig.item(name), qPrintable(name));
            rig.click(name);
        }
        QTRY_VERIFY(!rig.item(QStringLiteral("fileChooser")));
        if (expected.isEmpty()) {
            // The setting already equals the old value, so a retrying compare would pass at once;
            // the fixed wait gives a late, wrong change time to show.
            QTest::qWait(100);
            QCOMPARE(rig.controller.settings().downloadDir, old);
        } else {
            QTRY_COMPARE(rig.controller.settings().downloadDir, rig.home.filePath(expected));
            QTRY_COMPARE(rig.item(QStringLiteral("downloadDir"))->property("text").toString(),
                         rig.home.filePath(expected));
        }
        QVERIFY(!rig.item(QStringLiteral("messageText"))); // no failure said
        QVERIFY(rig.item(QStringLiteral("settingsList"))); // the sheet stays
    }

    // Presses in the chooser stay in it. Each entry of a full list is
    // entered (the list is replaced while the press is on it) and left with
    // "up", then the chooser is cancelled: nothing of the settings sheet or
    // the downloads tab beneath acts.
    void pressesStayInTheChooser()
    {
        Rig rig;
        // With saves and downloads this makes eleven folders in the home folder, enough rows to
        // click down the height of the list.
        for (int i = 0; i < 9; ++i)
            QDir(rig.home.path()).mkpath(QStringLiteral("folder %1/inner").arg(i));
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui->window));
        QTRY_VERIFY(rig.item(QStringLiteral("headerSettings")));
        rig.click(QStringLiteral("headerSettings"));
        QTRY_VERIFY(rig.item(QStringLiteral("changeFolder")));
        QTest::qWait(100);
        // Created after the Rig has stored its own settings, so only changes from here on count.
        // The spy is not cleared, so one stray change fails every later check.
        QSignalSpy settingsChanged(&rig.controller, &DownloadController::settingsChanged);
        const int filter = rig.ui->downloads.filterIndex();
        const auto nothingBeneathActed = [&] {
            return settingsChanged.isEmpty() && rig.ui->downloads.filterIndex() == filter
                && rig.ui->home.tabIndex() == 0;
        };
        rig.click(QStringLiteral("changeFolder"));
        QTRY_VERIFY(rig.item(QStringLiteral("chooserEntry:folder 8")));
        QTest::qWait(100);
        // Compared in order: the sheet lies beneath and the chooser on top of it.
        const QStringList kinds{QStringLiteral("SettingsSheet"), QStringLiteral("FileChooser")};
        QCOMPARE(rig.ui->overlays.kinds(), kinds);

        QQuickItem *list = rig.item(QStringLiteral("chooserList"));
        QVERIFY(list);
        const QPointF top = list->mapToScene(QPointF(list->width() / 2, 0));
        // Rows are taken as 38 high, so 19 is the middle of the first. In a list 300 high the last
        // row clicked is 7, at 7 * 38 + 19 = 285; row 8 would be at 323, outside. A change of the
        // row height in the chooser must be followed here.
        for (int row = 0; row * 38 + 19 < list->height(); ++row) {
            const QPoint at = (top + QPointF(0, row * 38 + 19)).toPoint();
            const QString before = rig.item(QStringLiteral("chooserPath"))->property("text").toString();
            // Clicks a point, not a named item, so the press goes to whatever lies there,
            // including something beneath the chooser if it let the press through.
            QTest::mouseClick(&rig.ui->window, Qt::LeftButton, {}, at);
            QTRY_VERIFY2(rig.item(QStringLiteral("chooserPath"))->property("text").toString() != before,
                         qPrintable(QStringLiteral("row %1").arg(row)));
            QTest::qWait(100);
            QVERIFY2(nothingBeneathActed(), qPrintable(QStringLiteral("row %1").arg(row)));
            QCOMPARE(rig.ui->overlays.kinds(), kinds);
            // Returns to the same folder, so every row starts from the same list and the points
            // worked out above still fit.
            rig.click(QStringLiteral("chooserUp"));
            QTRY_COMPARE(rig.item(QStringLiteral("chooserPath"))->property("text").toString(), before);
            QTest::qWait(100);
        }
        // Goes one step above the home folder, so the chooser is cancelled away from where it
        // opened.
        rig.click(QStringLiteral("chooserUp"));
        QTest::qWait(100);
        rig.click(QStringLiteral("chooserCancel"));
        QTRY_COMPARE(rig.ui->overlays.kinds(), QStringList{QStringLiteral("SettingsSheet")});
        QTest::qWait(200);
        QVERIFY(nothingBeneathActed());
    }

    // However the chooser closed, Escape then closes the sheet it came from.
    void escapeAfterTheChooser_data()
    {
        QTest::addColumn<QStringList>("clicks"); // in the chooser; "" for Escape
        QTest::newRow("cancelled") << QStringList{"chooserCancel"};
        QTest::newRow("up, then cancelled") << QStringList{"chooserUp", "chooserCancel"};
        // Accepts the parent of the home folder; which folder gets stored is not checked here,
        // only where the keyboard goes afterwards.
        QTest::newRow("up, then chosen") << QStringList{"chooserUp", "chooserAccept"};
        QTest::newRow("escaped") << QStringList{""};
    }
    void escapeAfterTheChooser()
    {
        QFETCH(QStringList, clicks);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui->window));
        QVERIFY(rig.openFolderChooser());
        QTRY_VERIFY(rig.item(QStringLiteral("chooserEntry:saves")));
        QTest::qWait(100);
        for (const QString &name : clicks) {
            if (name.isEmpty())
                QTest::keyClick(&rig.ui->window, Qt::Key_Escape);
            else
                rig.click(name);
            QTest::qWait(100);
        }
        QTRY_VERIFY(!rig.item(QStringLiteral("fileChooser")));
        QTest::qWait(100);
        // In the "escaped" row this shows that one Escape closes the chooser alone; had it reached
        // the sheet as well, the list would be empty.
        QCOMPARE(rig.ui->overlays.kinds(), QStringList{QStringLiteral("SettingsSheet")});
        QTest::keyClick(&rig.ui->window, Qt::Key_Escape);
        QTRY_VERIFY(rig.ui->overlays.kinds().isEmpty());
    }

    // A double click on a file chooses it, as a user's mouse gives it.
    void doubleClickChoosesAFile()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui->window));
        QVERIFY(rig.openTorrentChooser());
        QTRY_VERIFY(rig.item(QStringLiteral("chooserEntry:pack.torrent")));
        QTest::qWait(100);
        // Sends the two clicks through xdotool, from outside the process, where the other tests
        // use QTest's own events. Accept is not pressed, so the double click alone must load the
        // file.
        QVERIFY2(
            test::realClick(rig.ui->window, test::centreOf(rig.item(QStringLiteral("chooserEntry:pack.torrent"))), 2),
            "xdotool is needed (scripts/deps.sh)");
        QTRY_VERIFY(rig.item(QStringLiteral("torrentFilesSheet")));
        QCOMPARE(rig.ui->overlays.kinds(), QStringList{"TorrentFilesSheet"});
    }

    void torrentFile_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("chosen and opened") << QStringList{"chooserEntry:pack.torrent", "chooserAccept"} << true;
        // Accept with nothing chosen must leave the chooser open: if it closed, the wait for
        // chooserCancel would time out.
        QTest::newRow("open before a choice, then cancel") << QStringList{"chooserAccept", "chooserCancel"} << false;
        QTest::newRow("a folder entered, cancelled") << QStringList{"chooserEntry:saves", "chooserCancel"} << false;
    }
    void torrentFile()
    {
        QFETCH(QStringList, clicks);
        QFETCH(bool, loaded);
        Rig rig;
        QVERIFY(rig.bus.isUp());
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui->window));
        QVERIFY(rig.openTorrentChooser());
        QTRY_VERIFY(rig.item(QStringLiteral("fileChooser")));
        // Once a folder's entry shows, the list is filled, so the missing notes.txt checked next,
        // which lies in the same folder, was left out by the filter.
        QTRY_VERIFY2(rig.item(QStringLiteral("chooserEntry:saves")),
                     qPrintable(rig.item(QStringLiteral("chooserPath"))->property("text").toString()));
        QVERIFY(!rig.item(QStringLiteral("chooserEntry:notes.txt"))); // .torrent files only
        for (const QString &name : clicks) {
            QTRY_VERIFY2(rig.item(name), qPrintable(name));
            rig.click(name);
            QTest::qWait(50);
        }
        QTRY_VERIFY(!rig.item(QStringLiteral("fileChooser")));
        if (loaded) {
            QTRY_VERIFY(rig.item(QStringLiteral("torrentFilesSheet")));
            // "Pack" is the name inside the torrent, not the file name pack.torrent, so a match
            // shows that the content was read.
            QCOMPARE(rig.item(QStringLiteral("torrentFilesName"))->property("text").toString(), QStringLiteral("Pack"));
            QCOMPARE(rig.ui->overlays.kinds(), QStringList{"TorrentFilesSheet"});
        } else {
            QTest::qWait(100);
            // After a cancel the sheet that opened the chooser is still there; after a load, the
            // file sheet has taken its place.
            QCOMPARE(rig.ui->overlays.kinds(), QStringList{"AddTorrentSheet"});
        }
        QVERIFY(!rig.item(QStringLiteral("messageText")));
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPickerFallback)
#include "tst_PickerFallback.moc"
