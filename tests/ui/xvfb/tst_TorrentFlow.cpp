// The torrents tab end to end on a real display, against real seeds behind
// opentracker on 127.0.0.1: a .torrent chosen through the (injected) picker,
// one file unticked, the row paused and resumed until it completes with its
// peers, then deleted with its files while a foreign file stays; and a
// magnet link typed into the add sheet, started before its metadata.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "shell/ThemeState.h"
#include "tests/support/QuickItems.h"
#include "tests/support/TorrentSwarm.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "torrent/DhtLookup.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

// Takes torrents through the window from the add sheet to a completed row, with real transfers
// from seeds that each test starts first. The test's Rig then joins a real torrent service,
// controller and MainUi to a fake file picker and fake shell operations. The info hash in hex ties
// everything together: it names the row, finds the controller's item and forms the resume file's
// name. Checks compare the row's text with the item's status and finish with the files on disk,
// and the long timeouts leave room for real network traffic on the machine.
Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;
using namespace kestro::test;

namespace {

// The member order matters: each member is built before those that take its address or a reference
// to it, and ui, declared last, is destroyed first. The controller likewise goes before the
// service it points to.
struct Rig {
    QTemporaryDir dir;
    TorrentService service;
    ThemeState theme;
    FakeFilePicker picker;
    FakeShellOperations shell;
    DownloadController controller{DownloadController::Services{.torrentService = &service}};
    MainUi ui{controller, theme, {}, MainUi::Services{.shell = &shell, .files = &picker}};

    Rig()
    {
        // The members, the window's model included, already exist here. The timings and the
        // download folder are set before the window starts, so no torrent can be added under other
        // values.
        useQuickTimings(service);
        controller.setSetting(&AppSettings::downloadDir, dir.path());
        test::startStill(ui);
    }
    QString out() const { return dir.path(); }
    QQuickItem *item(const QString &name, QQuickItem *under = nullptr) const
    {
        // A null `under` searches the whole window. Callers pass a row to reach parts whose names
        // repeat in each row, such as the action button.
        return findVisibleItem(under ? under : ui.window.contentItem(), name);
    }
    void click(const QString &name, QQuickItem *under = nullptr, Qt::MouseButton button = Qt::LeftButton)
    {
        test::clickItem(ui.window, item(name, under), name, button);
    }
    QQuickItem *row(const QString &id) const { return item(QStringLiteral("torrent:") + id); }
    QString chipOf(const QString &id) const
    {
        QQuickItem *r = row(id);
        // Without the test for a missing row, the null would widen the search to the whole window
        // and could return another torrent's chip. A missing row or chip gives an empty text,
        // which lets callers retry.
        QQuickItem *chip = r ? item(QStringLiteral("torrentChip"), r) : nullptr;
        return chip ? chip->property("text").toString() : QString();
    }
    void openAddSheet()
    {
        click(QStringLiteral("tab1"));
        // An empty list offers its own add button in place of the usual one, so the name depends
        // on whether the controller holds any torrents.
        click(controller.torrents().isEmpty() ? QStringLiteral("emptyAddTorrent") : QStringLiteral("addTorrentButton"));
        QTRY_VERIFY(item(QStringLiteral("addTorrentSheet")));
    }
};

} // namespace

class TestTorrentFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setCurrentLang(AppLang::en);
        // With no routers to start from, DHT lookups do not reach out to public ones; the peers
        // are to come from the local swarm.
        DhtLookup::setBootstrapRouters({});
    }

    void torrentFileFromPickerToDeletion()
    {
        // The size and the rate work together: the two files kept hold 1,572,864 + 40,000 bytes,
        // which at 300 KB/s take more than five seconds, time enough to pause midway.
        TrackedSwarm swarm;
        // Slowed, so that the row can be paused half-way.
        KESTRO_START_SWARM(
            swarm,
            {.layout = {{"big.bin", 1536 * 1024}, {"notes.txt", 40000}, {"skip.bin", 300000}}, .uploadKBps = 300});
        const SeedContent &content = swarm.content;

        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.openAddSheet();
        // Set before the click, because the browse button asks the picker for its answer.
        rig.picker.answer = content.torrentFile;
        rig.click(QStringLiteral("addTorrentBrowse"));
        QTRY_VERIFY(rig.item(QStringLiteral("torrentFilesSheet")));
        QCOMPARE(rig.item(QStringLiteral("torrentFilesName"))->property("text").toString(), QStringLiteral("pack"));
        QCOMPARE(rig.item(QStringLiteral("torrentFilesCount"))->property("text").toString(), QStringLiteral("3 files"));
        rig.click(QStringLiteral("file:skip.bin"));
        rig.click(QStringLiteral("filesStart"));
        QTRY_VERIFY(!rig.item(QStringLiteral("torrentFilesSheet")));

        const QString id = content.meta.infoHash.hex();
        QTRY_VERIFY(rig.row(id));
        // The test keeps the item itself, so later reads of its status and progress follow the
        // transfer without another lookup.
        const TorrentItemPtr item = rig.controller.torrentById(id);
        QVERIFY(item);
        // The unticked file stays in the item's list, only marked as not selected, so the count
        // remains three.
        QCOMPARE(item->files.size(), 3);
        for (const TorrentFileEntry &f : item->files)
            QCOMPARE(f.selected, !f.path.endsWith(QLatin1String("skip.bin")));

        // Downloading with its peer on the row; pause and resume from its button.
        QTRY_VERIFY_WITH_TIMEOUT(item->status == TorrentStatus::downloading && item->progress > 0 && item->progress < 90
                                     && rig.item(QStringLiteral("torrentPeers"), rig.row(id)),
                                 45000);
        // The wait above ends only with progress between 0 and 90, so there is still something
        // left to pause.
        QCOMPARE(rig.chipOf(id), QStringLiteral("Downloading"));
        rig.click(QStringLiteral("torrentAction"), rig.row(id));
        QTRY_COMPARE(rig.chipOf(id), QStringLiteral("Paused"));
        QCOMPARE(item->status, TorrentStatus::paused);
        // The same button resumes: its action follows the torrent's state.
        rig.click(QStringLiteral("torrentAction"), rig.row(id));
        QTRY_COMPARE(item->status, TorrentStatus::downloading);
        QTRY_VERIFY_WITH_TIMEOUT(item->status == TorrentStatus::completed, 90000);
        QTRY_COMPARE(rig.chipOf(id), QStringLiteral("Completed"));
        QVERIFY(!rig.item(QStringLiteral("torrentAction"), rig.row(id))); // completed: no button
        QCOMPARE(readFile(rig.out() + "/pack/big.bin"), content.files.value("pack/big.bin"));
        QCOMPARE(readFile(rig.out() + "/pack/notes.txt"), content.files.value("pack/notes.txt"));

        // Delete with files: only the torrent's own files go.
        writeFile(rig.out() + "/pack/mine.txt", "not the torrent's");
        QQuickItem *r = rig.row(id);
        QTest::mouseClick(&rig.ui.window, Qt::RightButton, {}, r->mapToScene(QPointF(60, 20)).toPoint());
        QTRY_VERIFY(rig.item(QStringLiteral("menuPanel")));
        rig.click(QStringLiteral("menu:delete_file"));
        QTRY_VERIFY(rig.item(QStringLiteral("confirmDialog")));
        rig.click(QStringLiteral("dialogConfirm"));
        QTRY_VERIFY(!rig.row(id));
        // Awaited before the disk is looked at, since the file checks below do not retry and need
        // the deletion to be over.
        QTRY_COMPARE(rig.ui.messages.text(), QStringLiteral("File deleted from device"));
        QVERIFY(!QFile::exists(rig.out() + "/pack/big.bin"));
        QVERIFY(!QFile::exists(rig.out() + "/pack/notes.txt"));
        QVERIFY(QFile::exists(rig.out() + "/pack/mine.txt"));
        // The resume file lies beside the torrent's folder, not in it, so it has to be removed
        // separately.
        QVERIFY(!QFile::exists(rig.out() + "/." + id + ".resume"));
        QVERIFY(rig.item(QStringLiteral("torrentsEmptyState")));
    }

    void magnetTypedIntoTheSheet()
    {
        TrackedSwarm swarm;
        KESTRO_START_SWARM(swarm, {.layout = {{"one.bin", 200000}, {"two.bin", 3}}, .seed = SeedKind::libtorrent});
        const SeedContent &content = swarm.content;

        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.openAddSheet();
        rig.click(QStringLiteral("magnetField"));
        for (QChar c : swarm.magnet(content.meta.infoHash.hex(), QStringLiteral("Named")))
            QTest::keyClick(&rig.ui.window, c.toLatin1());
        QTest::keyClick(&rig.ui.window, Qt::Key_Return);
        QTRY_VERIFY(rig.item(QStringLiteral("magnetFetchHint")));
        // Before the metadata arrives, the title can only come from the link, which is why the
        // magnet carries a name of its own.
        QCOMPARE(rig.item(QStringLiteral("torrentFilesName"))->property("text").toString(), QStringLiteral("Named"));
        QVERIFY(!rig.item(QStringLiteral("torrentFileList")));
        rig.click(QStringLiteral("filesStart"));
        QTRY_VERIFY(rig.row(content.meta.infoHash.hex()));
        const TorrentItemPtr item = rig.controller.torrentById(content.meta.infoHash.hex());
        QTRY_VERIFY_WITH_TIMEOUT(item->status == TorrentStatus::completed, 90000);
        QTRY_COMPARE(rig.chipOf(content.meta.infoHash.hex()), QStringLiteral("Completed"));
        // The files are counted only after completion, because a magnet started this early has no
        // file list yet.
        QCOMPARE(item->files.size(), 2);
        QCOMPARE(content.firstDifference(rig.out()), QString());
    }
};

QTEST_MAIN(TestTorrentFlow)
#include "tst_TorrentFlow.moc"
