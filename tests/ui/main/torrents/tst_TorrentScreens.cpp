// The torrent screens' operations over fake overlays, picker, shell and
// clipboard: the add sheet's busy, error and stale-pending rules, the file
// selection's start rule, a torrent already listed, and what a row's menu
// starts (delete with confirmation and its note, reveal with the copy
// fallback, copy magnet, open sheet).

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "tests/support/RunTask.h"
#include "tests/support/TestFiles.h"
#include "torrent/DhtLookup.h"
#include "torrent/TorrentService.h"
#include "ui/main/AddFlow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/torrents/TorrentScreens.h"
#include "ui/main/torrents/TorrentViews.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

namespace {

// Drives the add sheet, the file selection and a row's menu as a user would, then reads the
// outcome from the overlay kinds, the message bar, the fakes' recorded calls and the controller's
// torrent list. Each test builds a fresh Rig, whose real controller, add flow and screens share
// one list and one pending torrent. An add makes a torrent pending and opens its selection;
// starting the selection moves it into the list and clears the pending one. Overlays are answered
// by hand through Rig::answer, so an overlay must already be open when its answer is given.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=Harbour+Pack");

// A .torrent of three files under "Pack", one of them twice as "Pack/a.txt".
QByteArray threeFileTorrent()
{
    // A bencoded info dictionary with no tracker. Each number before a colon is the byte length of
    // the string after it, so changing a name means changing its count too. The files total 3 +
    // 2048 + 5 = 2056 bytes, less than one 16384-byte piece, hence a single 20-byte piece hash.
    return QByteArrayLiteral("d4:infod5:filesl"
                             "d6:lengthi3e4:pathl5:a.txtee"
                             "d6:lengthi2048e4:pathl3:sub5:b.txtee"
                             "d6:lengthi5e4:pathl5:c.txtee"
                             "e4:name4:Pack12:piece lengthi16384e6:pieces20:AAAAAAAAAAAAAAAAAAAAee");
}

// Keeps every copied text in order rather than just the last one, so a test can also prove that
// nothing was copied, by the size staying the same.
class RecordingClipboard : public TextClipboard {
public:
    void setText(const QString &text) override { texts << text; }
    QStringList texts;
};

// Member order matters here. The controller is given pointers to the clock and the service, and
// the screens are given the flow and the fakes, so each must be declared before its user.
// Destruction runs in reverse: the screens go first and the temporary directory last, after the
// service that may write into it.
struct Rig {
    QTemporaryDir dir;
    ManualClock clock;
    TorrentService service;
    // Just the clock and the torrent service are supplied; the other services keep their defaults.
    DownloadController controller{DownloadController::Services{.clock = &clock, .torrentService = &service}};
    WindowOverlays overlays;
    MessageBarModel messages{clock};
    RecordingClipboard clipboard;
    FakeShellOperations shell;
    FakeFilePicker picker;
    AddFlow flow{controller};
    TorrentScreens screens{
        controller,
        flow,
        {.overlays = &overlays, .messages = &messages, .shell = &shell, .clipboard = &clipboard, .files = &picker}};

    // Binds the session and the metadata fetcher to the loopback address before any test adds a
    // torrent, and points downloads at the temporary directory, which is why the expected paths
    // are built from dir.path().
    Rig()
    {
        TorrentSession::Timings t;
        // By socket convention port 0 lets the system choose a free port, so test programs running
        // side by side don't compete for a fixed one.
        t.listenPort = 0;
        t.listenAddress = QHostAddress::LocalHost;
        service.setSessionTimings(t);
        MetadataFetcher::Timings fetch;
        fetch.listenAddress = QHostAddress::LocalHost;
        service.setFetcherTimings(fetch);
        controller.setSetting(&AppSettings::downloadDir, dir.path());
    }
    // Writes the file anew on each call and returns its path, ready to serve as the picker's
    // answer or as a program argument.
    QString torrentFile()
    {
        const QString path = dir.filePath(QStringLiteral("pack.torrent"));
        test::writeFile(path, threeFileTorrent());
        return path;
    }
    // A torrent already in the list, as a finished multi-file one.
    TorrentItemPtr listed(const QString &id, QStringList paths)
    {
        // The returned pointer shares the item with the controller's list, so a test can change
        // the status, progress or magnet link afterwards and the screens see it. The item is
        // appended without emitting torrentsChanged.
        auto t = std::make_shared<TorrentItem>();
        t->id = id;
        t->name = QStringLiteral("Pack");
        t->outputDir = dir.path();
        t->status = TorrentStatus::completed;
        t->progress = 100;
        for (const QString &p : paths)
            t->files << TorrentFileEntry{p, 1, true};
        controller.torrents().append(t);
        return t;
    }
    // Finishes the topmost overlay of a kind with the result the user would give: an empty
    // QVariant for a dismissal, a bool for a confirmation, an entry's value for a menu sheet.
    void answer(const QString &kind, const QVariant &result)
    {
        const int id = overlays.topOf(kind);
        // An id of 0 means no such overlay is open. QVERIFY2 returns from this helper alone, so
        // after a failure the calling test still runs on, and later failures may merely follow
        // from this one.
        QVERIFY2(id, qPrintable(kind + QStringLiteral(" is not open: ") + overlays.kinds().join(u',')));
        overlays.finish(id, result);
    }
};

} // namespace

class TestTorrentScreens : public QObject {
    Q_OBJECT

private slots:
    // The expected texts are written out in English, so the language is fixed first. Emptying the
    // bootstrap routers leaves the DHT lookup no public routers to start from, which keeps the
    // tests off the network.
    void initTestCase()
    {
        setCurrentLang(AppLang::en);
        DhtLookup::setBootstrapRouters({});
    }

    // Blank input is no error: the sheet stays open with no message. A magnet scheme alone isn't
    // enough either, since "magnet:?dn=x" has a name but no info hash and fails with a message.
    void addSheetTakesAMagnetLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opens"); // the overlays after the add
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "AddTorrentSheet"
                               << "";
        QTest::newRow("blanks") << "   "
                                << "AddTorrentSheet"
                                << "";
        QTest::newRow("trimmed link") << "  " + kMagnet + " \n"
                                      << "TorrentFilesSheet"
                                      << "";
        QTest::newRow("not a magnet link") << "magnet:?dn=x"
                                           << "AddTorrentSheet"
                                           << "Invalid magnet link: missing info hash";
    }
    void addSheetTakesAMagnetLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, opens);
        QFETCH(QString, error);
        Rig rig;
        rig.screens.openAddSheet();
        AddTorrentSheetModel *sheet = rig.screens.addSheet();
        QVERIFY(sheet);
        bool busyDuringAdd = false;
        // Busy is true just while the add runs, so it has to be sampled from inside the flow's
        // signal; after add() returns it would be too late. Passing the sheet as context drops the
        // connection if the sheet is destroyed.
        connect(&rig.flow, &AddFlow::changed, sheet, [&] { busyDuringAdd = sheet->busy(); });
        sheet->add(text);
        QCOMPARE(rig.overlays.kinds().join(u','), opens);
        // Blank text must not show the sheet as busy, while any other text must, including the
        // link that is then refused.
        QCOMPARE(busyDuringAdd, !text.trimmed().isEmpty());
        // The sheet pointer is used again just where the add sheet stayed open. After a successful
        // add the file selection has taken its place, so that path looks up the new sheet instead.
        if (opens == QLatin1String("AddTorrentSheet")) {
            QVERIFY(!sheet->busy());
            QCOMPARE(sheet->errorText(), error);
            // The next edit clears the failure.
            sheet->edited();
            QCOMPARE(sheet->errorText(), QString());
            return;
        }
        TorrentFilesSheetModel *files = rig.screens.filesSheet();
        QVERIFY(files);
        // The link carries "dn=Harbour+Pack"; the plus sign is decoded to a space.
        QCOMPARE(files->name(), QStringLiteral("Harbour Pack"));
        QCOMPARE(files->sizeText(), QStringLiteral("0 B"));
        QCOMPARE(files->fileCount(), 0);
        QVERIFY(files->metadataPending());
        // A magnet link without metadata has 0 files yet can still be started, unlike a known file
        // list with everything deselected, which cannot.
        QVERIFY(files->canStart());
        // The add was given blanks around the link and a line break after it; the pending torrent
        // holds the link without them.
        QCOMPARE(rig.flow.pendingTorrent()->magnetUri, std::optional<QString>(kMagnet));
        // Started whole: no list of paths, the torrent joins the list.
        files->start();
        QCOMPARE(rig.overlays.kinds(), QStringList());
        QCOMPARE(rig.controller.torrents().size(), 1);
        QVERIFY(!rig.flow.pendingTorrent());
    }

    // Dismissing the selection leaves its torrent pending. A later add that fails must therefore
    // not take that leftover for its own result and open a selection for it: the add sheet stays,
    // and for a bad link it shows an error.
    void aFailedAddNeverReopensAnEarlierTorrent()
    {
        Rig rig;
        rig.screens.openAddSheet();
        rig.screens.addSheet()->add(kMagnet);
        rig.answer(QStringLiteral("TorrentFilesSheet"), {}); // dismissed: still pending
        QVERIFY(rig.flow.pendingTorrent());
        rig.screens.openAddSheet();
        // "zz" is no info hash: it is far too short and not hexadecimal, so this add fails while
        // the earlier torrent is still pending.
        rig.screens.addSheet()->add(QStringLiteral("magnet:?xt=urn:btih:zz"));
        QCOMPARE(rig.overlays.kinds(), QStringList{"AddTorrentSheet"});
        QVERIFY(!rig.screens.addSheet()->errorText().isEmpty());
        // A .torrent that cannot be read does not either.
        rig.picker.answer = rig.dir.filePath(QStringLiteral("missing.torrent"));
        test::runTask(rig.screens.addSheet()->browseFile());
        QCOMPARE(rig.overlays.kinds(), QStringList{"AddTorrentSheet"});
        QVERIFY(!rig.screens.addSheet()->busy());
    }

    // A picker that fails to open differs from one the user cancels: a failure puts a text in the
    // message bar. In both cases the add sheet stays open and must not be left busy, or the user
    // could not try again.
    void aPickerThatCannotOpenSaysSo()
    {
        Rig rig;
        rig.screens.openAddSheet();
        rig.picker.fails = true;
        test::runTask(rig.screens.addSheet()->browseFile());
        QCOMPARE(rig.messages.text(), kestro::uiText("pickerFailed"));
        QCOMPARE(rig.overlays.kinds(), QStringList{"AddTorrentSheet"});
        QVERIFY(!rig.screens.addSheet()->busy());
    }

    // Takes one add sheet through a cancelled pick, then a real file, then the selection rules up
    // to the start. The same sheet pointer serves both picks because a cancelled one leaves the
    // sheet open.
    void browseParsesTheChosenFile()
    {
        Rig rig;
        rig.screens.openAddSheet();
        AddTorrentSheetModel *sheet = rig.screens.addSheet();
        // Cancelled: nothing changes.
        test::runTask(sheet->browseFile());
        QCOMPARE(rig.picker.asked, QStringList{"Browse File|Torrent files|torrent"});
        QCOMPARE(rig.overlays.kinds(), QStringList{"AddTorrentSheet"});
        QVERIFY(!sheet->busy());

        rig.picker.answer = rig.torrentFile();
        test::runTask(sheet->browseFile());
        QCOMPARE(rig.overlays.kinds(), QStringList{"TorrentFilesSheet"});
        TorrentFilesSheetModel *files = rig.screens.filesSheet();
        QCOMPARE(files->name(), QStringLiteral("Pack"));
        // 2056 bytes divided by 1024 is just over 2, shown without decimals.
        QCOMPARE(files->sizeText(), QStringLiteral("2 KB"));
        QCOMPARE(files->fileCount(), 3);
        QVERIFY(!files->metadataPending());
        // Collects the names of the ticked files in the torrent's own order. The name is the last
        // part of the path, so "Pack/sub/b.txt" appears as "b.txt".
        const auto selectedNames = [&] {
            QStringList out;
            for (const QVariant &f : files->files())
                if (f.toMap().value("selected").toBool())
                    out << f.toMap().value("name").toString();
            return out;
        };
        QCOMPARE(selectedNames(), (QStringList{"a.txt", "b.txt", "c.txt"}));
        QCOMPARE(files->files().at(1).toMap().value("sizeText").toString(), QStringLiteral("2 KB"));
        files->deselectAll();
        QVERIFY(!files->canStart());
        files->start(); // disabled: nothing happens
        QCOMPARE(rig.overlays.kinds(), QStringList{"TorrentFilesSheet"});
        // Files are toggled by their full path, including the torrent's folder, not by the shown
        // name, which could occur in several folders.
        files->toggle(QStringLiteral("Pack/sub/b.txt"));
        QVERIFY(files->canStart());
        files->selectAll();
        files->toggle(QStringLiteral("Pack/a.txt"));
        QCOMPARE(selectedNames(), (QStringList{"b.txt", "c.txt"}));
        files->start();
        QCOMPARE(rig.overlays.kinds(), QStringList());
        const TorrentItemPtr item = rig.controller.torrents().value(0);
        QVERIFY(item);
        // A deselected file stays in the item with its flag off, so the positions still match the
        // torrent's file list.
        QCOMPARE(item->files.at(0).selected, false);
        QCOMPARE(item->files.at(1).selected, true);
        QCOMPARE(item->files.at(2).selected, true);
    }

    // Torrents handed over outside the add sheet get the same selection,
    // over the torrents tab; one arriving while another's selection (or the
    // add sheet) is open takes its place.
    void torrentsFromElsewhereOpenTheirSelection_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("files");
        QTest::newRow("link analysis of a magnet link") << "analyze"
                                                        << "Harbour Pack" << 0;
        QTest::newRow("clipboard offer of a magnet link") << "clipboard"
                                                          << "Harbour Pack" << 0;
        QTest::newRow(".torrent argument") << "args"
                                           << "Pack" << 3;
        QTest::newRow(".torrent argument over an open add sheet") << "argsOverAddSheet"
                                                                  << "Pack" << 3;
        QTest::newRow("magnet link over an open selection") << "analyzeOverSelection"
                                                            << "Harbour Pack" << 0;
    }
    // Each way in must end at the same state: one selection open, for the pending torrent, with
    // the torrents tab requested. Starting it then lists exactly that torrent.
    void torrentsFromElsewhereOpenTheirSelection()
    {
        QFETCH(QString, way);
        QFETCH(QString, name);
        QFETCH(int, files);
        Rig rig;
        DownloadController &c = rig.controller;
        if (way == QLatin1String("analyze")) {
            test::runTask(rig.flow.analyzeLink(kMagnet));
        } else if (way == QLatin1String("clipboard")) {
            c.onClipboardLink(kMagnet);
            c.useClipboardLink();
        } else if (way.startsWith(QLatin1String("args"))) {
            if (way == QLatin1String("argsOverAddSheet"))
                rig.screens.openAddSheet();
            QVERIFY(c.handleArgs({rig.torrentFile()}));
            // handleArgs returns before the file has been taken in, so the check keeps the event
            // loop running until the torrent is pending.
            QTRY_VERIFY(rig.flow.pendingTorrent());
        } else {
            QVERIFY(c.handleArgs({rig.torrentFile()}));
            // The first selection must really be open before the magnet link arrives; otherwise
            // this row would not test the replacement.
            QTRY_VERIFY(rig.screens.filesSheet());
            test::runTask(rig.flow.analyzeLink(kMagnet));
        }
        QCOMPARE(rig.overlays.kinds(), QStringList{"TorrentFilesSheet"});
        TorrentFilesSheetModel *sheet = rig.screens.filesSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->name(), name);
        QCOMPARE(sheet->fileCount(), files);
        // Compares the item itself, not its name: the sheet must edit the same torrent that the
        // flow will start.
        QCOMPARE(sheet->item(), rig.flow.pendingTorrent());
        QCOMPARE(c.takeRequestedTab(), std::optional(1));
        sheet->start();
        // One entry, also where a second torrent replaced the first: the replaced one was not
        // started and must not reach the list.
        QCOMPARE(c.torrents().size(), 1);
        QCOMPARE(c.torrents().first()->name, name);
    }

    // The listed torrent and the magnet link share kHash but differ in name, "Pack" against
    // "Harbour Pack", so the match rests on the info hash. The pending torrent is cleared even
    // though nothing was added.
    void startingATorrentAlreadyListedAddsNothing()
    {
        Rig rig;
        rig.listed(kHash, {QStringLiteral("Pack/a")});
        rig.screens.openAddSheet();
        rig.screens.addSheet()->add(kMagnet);
        rig.screens.filesSheet()->start();
        QCOMPARE(rig.controller.torrents().size(), 1);
        QVERIFY(!rig.flow.pendingTorrent());
        QCOMPARE(rig.messages.text(), QStringLiteral("This torrent is already in the list"));
    }

    // The note depends on what was found on disk, not just on the answer: confirming with no files
    // present still removes the entry but says that there was nothing to delete.
    void deleteAsksAndSaysWhatWasDeleted_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("filesThere");
        QTest::addColumn<QString>("note");
        QTest::newRow("cancelled") << false << true << "";
        QTest::newRow("deleted") << true << true << "File deleted from device";
        QTest::newRow("nothing there") << true << false << "Removed from the list — there was no file to delete";
    }
    void deleteAsksAndSaysWhatWasDeleted()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, filesThere);
        QFETCH(QString, note);
        Rig rig;
        rig.listed(kHash, {QStringLiteral("Pack/a.txt"), QStringLiteral("Pack/sub/b.txt")});
        const QDir out(rig.dir.path());
        if (filesThere) {
            test::writeFile(out.filePath(QStringLiteral("Pack/a.txt")), "a");
            test::writeFile(out.filePath(QStringLiteral("Pack/sub/b.txt")), "b");
        }
        // This file shares the torrent's folder, so deleting the whole folder instead of the
        // torrent's own files would be caught at the end.
        test::writeFile(out.filePath(QStringLiteral("Pack/mine.txt")), "foreign"); // not the torrent's
        // The task is started but not yet waited for: it pauses at the confirmation, which must be
        // answered before runTask can bring it to its end. Waiting first would hang on the open
        // dialog.
        auto deleting = rig.screens.carryOut(kHash, QStringLiteral("delete_file"));
        rig.answer(QStringLiteral("ConfirmDialog"), confirm);
        test::runTask(std::move(deleting));
        QCOMPARE(rig.controller.torrents().isEmpty(), confirm);
        QCOMPARE(rig.messages.text(), note);
        // The file is left just when it was there and the user cancelled: true for "cancelled",
        // false for "deleted" and for "nothing there".
        QCOMPARE(QFile::exists(out.filePath(QStringLiteral("Pack/a.txt"))), filesThere && !confirm);
        // After a confirmed delete the emptied subfolder must be gone too. For the cancelled row
        // this check has nothing to say.
        QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("Pack/sub"))) || !confirm);
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("Pack/mine.txt"))));
    }

    // Works through one torrent in a fixed order, and later counts rely on earlier steps: the
    // clipboard already holds the folder path when the magnet link is copied, and the shell has
    // recorded two reveals before the open sheet asks for a third.
    void menuEntriesDoTheirWork()
    {
        Rig rig;
        const TorrentItemPtr t = rig.listed(kHash, {QStringLiteral("Pack/a"), QStringLiteral("Pack/b")});
        // Reveal: the torrent's own folder; when nothing can show it, copied.
        test::runTask(rig.screens.carryOut(kHash, QStringLiteral("open_location")));
        QCOMPARE(rig.shell.revealed, QStringList{rig.dir.path() + "/Pack"});
        QCOMPARE(rig.messages.text(), QString());
        rig.shell.reveals = false;
        test::runTask(rig.screens.carryOut(kHash, QStringLiteral("open_location")));
        QCOMPARE(rig.clipboard.texts, QStringList{rig.dir.path() + "/Pack"});
        QCOMPARE(rig.messages.text(), uiText("locationCopied") + "\n" + rig.dir.path() + "/Pack");
        // Copy magnet: nothing without one.
        rig.messages.hide();
        rig.screens.copyMagnet(kHash);
        // Still the one folder path from before: with no magnet link nothing is copied.
        QCOMPARE(rig.clipboard.texts.size(), 1);
        t->magnetUri = kMagnet;
        rig.screens.copyMagnet(kHash);
        QCOMPARE(rig.clipboard.texts.last(), kMagnet);
        QCOMPARE(rig.messages.text(), QStringLiteral("URL copied"));
        // Open sheet of a completed multi-file torrent: the folder only.
        rig.screens.click(kHash);
        const QVariantMap sheet = rig.overlays.propsOf(rig.overlays.topOf(QStringLiteral("TorrentOpenSheet")));
        QCOMPARE(sheet.value("name").toString(), QStringLiteral("Pack"));
        QCOMPARE(sheet.value("entries").toList().size(), 1);
        rig.answer(QStringLiteral("TorrentOpenSheet"), QStringLiteral("open_location"));
        // The fake records a reveal even when it is told to fail, so the two earlier calls count
        // and this is the third. The click gives no task to wait for, hence the retrying check.
        QTRY_COMPARE(rig.shell.revealed.size(), 3);
        // Remove keeps the files and asks nothing.
        test::runTask(rig.screens.carryOut(kHash, QStringLiteral("remove")));
        QVERIFY(rig.controller.torrents().isEmpty());
        QCOMPARE(rig.overlays.kinds(), QStringList());
    }

    // With no progress there is nothing on disk to open, so the click does nothing. The completed
    // single file then offers three entries, where a multi-file torrent offers just its folder.
    void clickOpensOnlyWhatHasProgress()
    {
        Rig rig;
        const TorrentItemPtr t = rig.listed(kHash, {QStringLiteral("movie.mkv")});
        t->status = TorrentStatus::fetching;
        t->progress = 0;
        rig.screens.click(kHash);
        QCOMPARE(rig.overlays.kinds(), QStringList());
        t->status = TorrentStatus::completed;
        t->progress = 100;
        rig.screens.click(kHash);
        const QVariantList entries =
            rig.overlays.propsOf(rig.overlays.topOf(QStringLiteral("TorrentOpenSheet"))).value("entries").toList();
        QCOMPARE(entries.size(), 3);
        // Open with falls back to the default opener when it cannot start.
        rig.shell.withOk = false;
        rig.answer(QStringLiteral("TorrentOpenSheet"), QStringLiteral("open_with"));
        QTRY_COMPARE(rig.shell.opened, QStringList{rig.dir.path() + "/movie.mkv"});
        // Both lists hold the path: the "open with" dialog was tried first and failed, and the
        // default opener got the same file.
        QCOMPARE(rig.shell.withDialog, QStringList{rig.dir.path() + "/movie.mkv"});
    }
};

// Runs on a core application without a GUI. The .moc include below is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTorrentScreens)
#include "tst_TorrentScreens.moc"
