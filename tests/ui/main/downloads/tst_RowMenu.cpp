// A download row's menu and what it starts: the entries per task state, the
// folder of a path, the properties lines, delete with its confirmation and
// note, rename, copy and reveal, over fake overlays, clipboard and shell.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/RunTask.h"
#include "tests/ui/UiFixtures.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/downloads/DownloadRow.h"
#include "ui/main/downloads/DownloadRowActions.h"
#include "ui/main/downloads/RowMenu.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

// Checks the row menu at two levels. The table tests call the RowMenu functions and formatDateTime
// on hand-built tasks and compare plain values. The action tests go through DownloadRowActions:
// showMenu opens an overlay, the test finishes it with the value a user would pick, and the action
// goes on to its next overlay, the queue, the disk, the clipboard or the message bar, where the
// result is checked. An overlay must be open before it can be answered, and a finished one has to
// be opened again. The metatype declaration lets a test data column hold a DownloadTaskPtr.
Q_DECLARE_METATYPE(kestro::DownloadTaskPtr)

namespace {

// Keeps each copied text in order, so a test can tell how often something was copied and that
// nothing was copied at all.
class RecordingClipboard : public TextClipboard {
public:
    void setText(const QString &text) override { texts << text; }
    QStringList texts;
};

// Flattens the menu to one word per item by way of RowMenu::view, with "|" for a separator item.
// Joined with spaces, a completed task without a file reads "copy_url | remove | properties", so
// the order and the grouping are compared in one string.
QStringList valuesWithSeparators(const QList<RowMenuEntry> &entries)
{
    QStringList out;
    for (const QVariant &v : RowMenu::view(entries)) {
        const QVariantMap m = v.toMap();
        out << (m.value("separator").toBool() ? QStringLiteral("|") : m.value("value").toString());
    }
    return out;
}

// Member order matters here: controller and messages are built from clock, and actions from
// controller and pointers to the four members above it. Actions must stay last, so that it is
// built after all it refers to and destroyed before them.
struct Rig {
    ManualClock clock;
    DownloadController controller{DownloadController::Services{.clock = &clock}};
    WindowOverlays overlays;
    MessageBarModel messages{clock};
    RecordingClipboard clipboard;
    FakeShellOperations shell;
    DownloadRowActions actions{
        controller, {.overlays = &overlays, .messages = &messages, .shell = &shell, .clipboard = &clipboard}};

    // Appends straight to the queue's task list, so the task enters in the state the test built.
    // The same pointer comes back and the test can go on changing or reading the task.
    DownloadTaskPtr add(DownloadTaskPtr task)
    {
        controller.queue().tasks().append(task);
        return task;
    }
    // Answers the top overlay of `kind`.
    void answer(const QString &kind, const QVariant &result)
    {
        // An id of 0 means no overlay of that kind is open. The check then fails with the kinds
        // that are open, and it returns from this helper only, not from the calling test.
        const int id = overlays.topOf(kind);
        QVERIFY2(id, qPrintable(kind + QStringLiteral(" is not open: ") + overlays.kinds().join(u',')));
        overlays.finish(id, result);
    }
};

} // namespace

// As a Q_OBJECT class defined in a .cpp file, it needs the .moc include at the end of the file.
// QTest runs each private slot as a test and pairs a slot with the one of the same name plus
// "_data" for its rows.
class TestRowMenu : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots. Expected texts such as "Paused" and "Audio Only" are
    // written out in English, so the language has to be fixed first.
    void initTestCase() { setCurrentLang(AppLang::en); }

    // The status picks the basic entries and the optional third argument of test::task, the paused
    // flag, changes them: a downloading task gets resume in place of pause, and a cancelled one
    // gains resume beside retry. For a completed task, the file entries depend on filePath being
    // set.
    void entriesPerTaskState_data()
    {
        QTest::addColumn<DownloadTaskPtr>("task");
        QTest::addColumn<QString>("entries");
        using S = DownloadStatus;
        auto done = test::task(QStringLiteral("t"), S::completed);
        done->filePath = QStringLiteral("/tmp/a.zip");
        QTest::newRow("completed with a file")
            << done << "open_file open_with open_location rename | copy_url | remove delete_file | properties";
        QTest::newRow("completed without a file") << test::task("t", S::completed) << "copy_url | remove | properties";
        QTest::newRow("cancelled") << test::task("t", S::cancelled) << "copy_url | retry | remove | properties";
        QTest::newRow("scheduled") << test::task("t", S::scheduled) << "copy_url | properties";
        QTest::newRow("cancelled while paused")
            << test::task("t", S::cancelled, true) << "copy_url | resume | retry | remove | properties";
        QTest::newRow("queued") << test::task("t", S::queued) << "copy_url | priority_up priority_down | properties";
        QTest::newRow("retried while paused") // queued again with the flag: a cancel still acts
            << test::task("t", S::queued, true)
            << "copy_url | resume | priority_up priority_down | cancel | properties";
        QTest::newRow("downloading") << test::task("t", S::downloading) << "copy_url | pause | cancel | properties";
        QTest::newRow("paused by the user")
            << test::task("t", S::downloading, true) << "copy_url | resume | cancel | properties";
        QTest::newRow("error") << test::task("t", S::error) << "copy_url | retry | remove | properties";
    }
    void entriesPerTaskState()
    {
        QFETCH(DownloadTaskPtr, task);
        QFETCH(QString, entries);
        QCOMPARE(valuesWithSeparators(RowMenu::entries(*task)).join(u' '), entries);
    }

    // Indexes here count entries without separators, which only the view adds. A completed task
    // with a file has eight, so size - 3 is 5, the remove entry, and size - 2 is 6, delete_file.
    void entriesCarryTheirGlyphsAndColours()
    {
        auto done = test::task(QStringLiteral("t"), DownloadStatus::completed);
        done->filePath = QStringLiteral("/tmp/a.zip");
        const QList<RowMenuEntry> e = RowMenu::entries(*done);
        QCOMPARE(e[0], (RowMenuEntry{"open_file", "openFile", 0xF00A2, {"#14B8A6", "#14B8A6"}, 0}));
        QCOMPARE(e[2].color, (ThemedColor{"#5EEAD4", "#5EEAD4"}));
        QCOMPARE(e[3].color, ThemedColor{}); // secondary text
        const RowMenuEntry remove = e[e.size() - 3];
        QCOMPARE(remove.value, QStringLiteral("remove"));
        QCOMPARE(remove.color, (ThemedColor{"#5C6B69", "#56645F"}));
        QCOMPARE(e[e.size() - 2].glyph, char32_t(0xF696));
    }

    // The path is cut as text, with no look at the disk and the same way on each platform, so
    // Windows paths can be tested anywhere.
    void folderOfAPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("windows") << "C:\\Downloads\\a.zip"
                                 << "C:\\Downloads";
        QTest::newRow("posix") << "/home/u/Downloads/a.zip"
                               << "/home/u/Downloads";
        // The cut is at the last slash if there is one, even when a backslash comes later:
        // "C:\x/y\a.zip" gives "C:\x", not "C:\x/y".
        QTest::newRow("slash wins over backslash") << "C:\\x/y\\a.zip"
                                                   << "C:\\x";
        // The only slash is at index 0, and cutting there would leave an empty folder, so the path
        // comes back unchanged, as it does with no separator.
        QTest::newRow("root file") << "/a.zip"
                                   << "/a.zip";
        QTest::newRow("no separator") << "a.zip"
                                      << "a.zip";
    }
    void folderOfAPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QCOMPARE(RowMenu::folderOf(path), folder);
    }

    void dateTimeText_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("text");
        QTest::newRow("padded") << QDateTime(QDate(2025, 3, 7), QTime(9, 5)) << "2025-03-07 09:05";
        // Seconds are dropped, not rounded: 23:59:59 stays 23:59 and does not roll over to the
        // next day.
        QTest::newRow("evening") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << "2026-12-31 23:59";
        QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 1), QTime(0, 0)) << "2026-01-01 00:00";
    }
    void dateTimeText()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, text);
        QCOMPARE(formatDateTime(when), text);
    }

    // The type alone does not settle the text: an http task is "Direct download" or "Video"
    // depending on isDirect, and a youtube task is "Audio Only" or "YouTube" depending on
    // isAudioOnly. The type travels as an int column and is cast back in the test.
    void kindText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("kind");
        QTest::newRow("torrent") << int(DownloadType::torrent) << false << false << "Torrent";
        QTest::newRow("direct") << int(DownloadType::http) << true << false << "Direct download";
        QTest::newRow("audio") << int(DownloadType::youtube) << false << true << "Audio Only";
        QTest::newRow("youtube") << int(DownloadType::youtube) << false << false << "YouTube";
        QTest::newRow("another site's video") << int(DownloadType::http) << false << false << "Video";
    }
    void kindText()
    {
        QFETCH(int, type);
        QFETCH(bool, direct);
        QFETCH(bool, audio);
        QFETCH(QString, kind);
        auto t = test::task(QStringLiteral("t"), DownloadStatus::completed);
        t->type = DownloadType(type);
        t->info.isDirect = direct;
        t->isAudioOnly = audio;
        QCOMPARE(RowMenu::kindText(*t), kind);
    }

    // Lines for values that are not set are left out, so positions shift. With no size and no path
    // there are five lines and the URL is at index 3; once both are set, the size takes index 3
    // and the path is at 5.
    void propertiesLines()
    {
        auto t = test::task(QStringLiteral("t"), DownloadStatus::downloading, true);
        t->info.title = QStringLiteral("Harbour");
        t->info.isDirect = true;
        t->url = QStringLiteral("https://a.example/h.mp4");
        t->addedAt = QDateTime(QDate(2025, 3, 7), QTime(9, 5));
        QList<PropertyLine> lines = RowMenu::properties(*t);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], (PropertyLine{"propName", "Harbour", false}));
        QCOMPARE(lines[1], (PropertyLine{"propType", "Direct download", false})); // no quality: no separator
        // The paused flag decides this text, although the status is still downloading.
        QCOMPARE(lines[2], (PropertyLine{"propStatus", "Paused", false}));
        QCOMPARE(lines[3], (PropertyLine{"propUrl", "https://a.example/h.mp4", true}));
        QCOMPARE(lines[4], (PropertyLine{"propAdded", "2025-03-07 09:05", false}));
        // A quality label that equals the kind is not repeated, so the line stays "Direct
        // download" instead of showing the same words on both sides of the dot.
        t->qualityLabel = kestro::uiText("directDownload"); // what adding a plain file gives it
        QCOMPARE(RowMenu::properties(*t)[1].value, QStringLiteral("Direct download"));

        // A custom name takes the place of the media title, so "mine" is shown and "Harbour" is
        // not.
        t->customName = QStringLiteral("mine");
        t->qualityLabel = QStringLiteral("1080p HD");
        t->totalSize = QStringLiteral("1.8 GB");
        t->filePath = QStringLiteral("/tmp/mine.mp4");
        lines = RowMenu::properties(*t);
        QCOMPARE(lines[0].value, QStringLiteral("mine"));
        QCOMPARE(lines[1].value, QStringLiteral("Direct download · 1080p HD"));
        QCOMPARE(lines[3], (PropertyLine{"colSize", "1.8 GB", false}));
        QCOMPARE(lines[5], (PropertyLine{"propPath", "/tmp/mine.mp4", true}));
    }

    // The confirmed delete removes the task's own file and says so; a file
    // of the same name elsewhere survives; a refusal keeps everything.
    void deleteWithConfirmation()
    {
        QTemporaryDir dir;
        // Two files share one name: the task's own in done/ and another directly in the download
        // folder. A delete that rebuilt the path from outputDir and the title, instead of using
        // filePath, would hit the second one.
        const QString own = dir.filePath(QStringLiteral("done/report.pdf"));
        const QString alike = dir.filePath(QStringLiteral("report.pdf"));
        QDir().mkpath(dir.filePath(QStringLiteral("done")));
        for (const QString &p : {own, alike}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("pdf");
        }
        Rig rig;
        rig.controller.setSetting(&AppSettings::downloadDir, dir.path());
        auto t = test::task(QStringLiteral("task_1"), DownloadStatus::completed);
        t->info.title = QStringLiteral("report.pdf");
        t->outputDir = dir.path(); // the look-alike sits at the computed path
        t->filePath = own;
        rig.add(t);

        rig.actions.showMenu(t->id, 10, 10);
        QCOMPARE(rig.overlays.kinds(), QStringList{"PopupMenu"});
        // Finishing the menu carries the action on at once, so the confirmation is already open
        // when the next line looks for it, with no event loop turn between.
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("delete_file"));
        rig.answer(QStringLiteral("ConfirmDialog"), false);
        QVERIFY(rig.controller.taskById(t->id));
        QVERIFY(QFile::exists(own));

        // The refused round closed both overlays, so the second round starts again from the menu.
        rig.actions.showMenu(t->id, 10, 10);
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("delete_file"));
        rig.answer(QStringLiteral("ConfirmDialog"), true);
        QVERIFY(!rig.controller.taskById(t->id));
        QVERIFY(!QFile::exists(own));
        QVERIFY(QFile::exists(alike));
        QCOMPARE(rig.messages.text(), kestro::uiText("fileDeleted"));
    }

    void deleteOfAMissingFileSaysSo()
    {
        Rig rig;
        auto t = test::task(QStringLiteral("task_1"), DownloadStatus::completed);
        t->filePath = QStringLiteral("/nonexistent/kestro/gone.pdf");
        rig.add(t);
        // The delete task runs as far as its dialog when it is called, so the dialog can be
        // answered before the co_await. Awaiting first would suspend this coroutine with nobody
        // left to give the answer.
        test::runTask([&]() -> QCoro::Task<void> {
            auto deleting = rig.actions.showDeleteDialog(t->id);
            rig.answer(QStringLiteral("ConfirmDialog"), true);
            co_await std::move(deleting);
        }());
        // A file that is already gone does not keep the row: the task is still removed, and only
        // the note differs.
        QVERIFY(!rig.controller.taskById(t->id));
        QCOMPARE(rig.messages.text(), kestro::uiText("fileAlreadyGone"));
        // The key for a failed deletion is checked on the mapping itself, with no need to make a
        // real deletion fail.
        QCOMPARE(deletionNoteKey(FileDeletion::failed), QStringLiteral("fileDeleteFailed"));
    }

    void renameFromTheMenu()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        Rig rig;
        auto t = test::task(QStringLiteral("task_1"), DownloadStatus::completed);
        t->info.title = QStringLiteral("old");
        t->filePath = path;
        rig.add(t);

        rig.actions.showMenu(t->id, 0, 0);
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("rename"));
        const int dialog = rig.overlays.topOf(QStringLiteral("RenameDialog"));
        // The dialog starts from the shown title, not from the file name "old.txt". Its properties
        // are read while it is still open.
        QCOMPARE(rig.overlays.propsOf(dialog).value("initialName").toString(), QStringLiteral("old"));
        QCOMPARE(rig.overlays.propsOf(dialog).value("titleKey").toString(), QStringLiteral("renameFile"));
        // Finishing without a result counts as cancel: the file keeps its name and no message
        // appears.
        rig.overlays.finish(dialog); // cancelled
        QVERIFY(QFile::exists(path));
        QVERIFY(!rig.messages.shown());

        rig.actions.showMenu(t->id, 0, 0);
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("rename"));
        rig.answer(QStringLiteral("RenameDialog"), QStringLiteral("new"));
        // The typed name has no extension and the old one is kept, so "new" gives new.txt. The
        // rename may end after the overlay is answered, so the file and the message are waited
        // for.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("new.txt"))));
        QVERIFY(!QFile::exists(path));
        QTRY_COMPARE(rig.messages.text(), kestro::uiText("renamed"));
    }

    // The row, its properties and the saved list follow a rename, and a name
    // typed before adding is the one shown.
    void renamedNameIsShownAndKept()
    {
        test::ControllerHarness h;
        WindowOverlays overlays;
        MessageBarModel messages{h.clock};
        DownloadRowActions actions{h.c(), {.overlays = &overlays, .messages = &messages}};
        auto t = h.add(QStringLiteral("Old clip"), QStringLiteral("mp4"));
        auto typed = h.add(QStringLiteral("Media title"), QStringLiteral("mp4"));
        // This task is never renamed. It shows that a custom name wins over the media title, both
        // before and after the reload.
        typed->customName = QStringLiteral("Typed name");
        const QString oldPath = h.dir() + QStringLiteral("/Old clip.mp4");
        QFile f(oldPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The rename entry appears for a completed task that has a file path, so both are set
        // before the menu is opened.
        t->status = DownloadStatus::completed;
        t->filePath = oldPath;

        actions.showMenu(t->id, 0, 0);
        overlays.finish(overlays.topOf(QStringLiteral("PopupMenu")), QStringLiteral("rename"));
        overlays.finish(overlays.topOf(QStringLiteral("RenameDialog")), QStringLiteral("New clip"));
        QTRY_COMPARE(messages.text(), kestro::uiText("renamed"));
        const QString newPath = h.dir() + QStringLiteral("/New clip.mp4");
        QVERIFY(QFile::exists(newPath));

        // Gives an empty string when no line has the key, so a missing line fails the comparison
        // that follows.
        const auto propertyOf = [](const DownloadTask &task, const QString &key) {
            for (const PropertyLine &line : RowMenu::properties(task))
                if (line.labelKey == key)
                    return line.value;
            return QString();
        };
        // Runs twice, on the live tasks and on those read back from the saved list, so both must
        // show the same names and path. The null check comes first because a task that was not
        // restored would otherwise be dereferenced.
        const auto check = [&](const DownloadTaskPtr &renamed, const DownloadTaskPtr &withTypedName) {
            QVERIFY(renamed && withTypedName);
            QCOMPARE(DownloadRow::view(*renamed).title, QStringLiteral("New clip"));
            QCOMPARE(propertyOf(*renamed, QStringLiteral("propName")), QStringLiteral("New clip"));
            QCOMPARE(propertyOf(*renamed, QStringLiteral("propPath")), newPath);
            QCOMPARE(DownloadRow::view(*withTypedName).title, QStringLiteral("Typed name"));
        };
        check(t, typed);

        // The order is fixed: dispose writes the list, remake sets up the controller anew, and
        // startUp reads the list back. From here on t and typed serve only for their ids, and the
        // tasks themselves are looked up again.
        h.c().dispose(); // writes the list
        h.remake(h.fakes());
        QCoro::waitFor(h.c().startUp());
        check(h.c().taskById(t->id), h.c().taskById(typed->id));
        const Json saved = Json::parse(h.historyFile().toStdString());
        // The loop skips entries with other ids, so without this flag a list that lacks the task
        // would pass with nothing compared. A missing key reads as an empty string and fails its
        // comparison.
        bool found = false;
        for (const Json &entry : saved) {
            if (entry.value("id", std::string()) != t->id.toStdString())
                continue;
            found = true;
            QCOMPARE(QString::fromStdString(entry.value("customName", std::string())), QStringLiteral("New clip"));
            QCOMPARE(QString::fromStdString(entry.value("filePath", std::string())), newPath);
        }
        QVERIFY(found);
    }

    void copyAndLocation()
    {
        Rig rig;
        auto t = test::task(QStringLiteral("task_1"), DownloadStatus::completed);
        t->url = QStringLiteral("https://a.example/a.zip");
        t->filePath = QStringLiteral("C:\\Downloads\\a.zip");
        rig.add(t);
        rig.actions.showMenu(t->id, 0, 0);
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("copy_url"));
        QCOMPARE(rig.clipboard.texts, QStringList{t->url});
        QCOMPARE(rig.messages.text(), kestro::uiText("urlCopied"));

        test::runTask(rig.actions.copyLocation(t->id)); // the file manager shows it
        QCOMPARE(rig.shell.revealed, QStringList{*t->filePath});
        // Still the one text from copy_url: a successful reveal leaves the clipboard alone.
        QCOMPARE(rig.clipboard.texts.size(), 1);

        rig.shell.reveals = false; // no file manager: the folder is copied
        test::runTask(rig.actions.copyLocation(t->id));
        // The fallback copies the folder, not the file path, and the message repeats it on a
        // second line.
        QCOMPARE(rig.clipboard.texts.last(), QStringLiteral("C:\\Downloads"));
        QCOMPARE(rig.messages.text(), kestro::uiText("locationCopied") + QStringLiteral("\nC:\\Downloads"));
    }

    void propertiesSheetCopiesWhileShown()
    {
        Rig rig;
        auto t = test::task(QStringLiteral("task_1"), DownloadStatus::completed);
        rig.add(t);
        rig.actions.showMenu(t->id, 0, 0);
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("properties"));
        const int sheet = rig.overlays.topOf(QStringLiteral("PropertiesSheet"));
        QVERIFY(sheet);
        rig.actions.copyProperty(sheet, QStringLiteral("https://a.example"));
        QCOMPARE(rig.messages.text(), kestro::uiText("copied"));
        rig.overlays.finish(sheet);
        // Clears the note from the first copy, so that the last check can only see one raised by
        // the second.
        rig.messages.hide();
        // The clipboard is written whether or not the sheet is open; the sheet id decides only
        // whether the note is shown.
        rig.actions.copyProperty(sheet, QStringLiteral("x")); // the sheet has gone: copied, no note
        QCOMPARE(rig.clipboard.texts.size(), 2);
        QVERIFY(!rig.messages.shown());
    }

    void dismissingOrALeavingRowDoesNothing()
    {
        Rig rig;
        auto t = test::task(QStringLiteral("task_1"), DownloadStatus::queued);
        rig.add(t);
        rig.actions.showMenu(t->id, 0, 0);
        // Dismissing differs from answering: no value is chosen, so the priority stays at 5.
        rig.overlays.dismissTop();
        QCOMPARE(t->priority, 5);
        rig.actions.showMenu(t->id, 0, 0);
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("priority_up"));
        // A smaller number ranks higher, so moving up takes 5 to 4.
        QCOMPARE(t->priority, 4);
        rig.actions.showMenu(t->id, 0, 0);
        // Removing the task does not close its menu, so the menu can still be answered. By then
        // the id finds no task, and the URL must not reach the clipboard.
        rig.controller.remove(t->id); // the row leaves while the menu is open
        rig.answer(QStringLiteral("PopupMenu"), QStringLiteral("copy_url"));
        QVERIFY(rig.clipboard.texts.isEmpty());
    }
};

// Starts a QCoreApplication only, so nothing here may need a window or the system clipboard, which
// require a QGuiApplication. The event loop is still there for the QTRY checks and the coroutines.
QTEST_GUILESS_MAIN(TestRowMenu)
#include "tst_RowMenu.moc"
