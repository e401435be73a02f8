/*
 * Checks what the controller does with a download once its transfer has ended: the move into a
 * category folder, the saved list, the notification and the offer to run an installer. Most tests
 * go through finish(), which adds a task, starts it, lets the harness's transfer complete and then
 * waits for the later steps in their order. That order matters, since the move comes only after
 * the list that says completed, and checks made too early would see the file in its first place.
 * The category table is tested apart from this, by calling categoryForFile() directly.
 */
#include "ControllerHarness.h"

#include "controller/FileCategory.h"

using namespace kestro;
using test::ControllerHarness;

class TestFinishTask : public QObject {
    Q_OBJECT

    // Runs one task to completion with a file of the given name.
    static DownloadTaskPtr finish(ControllerHarness &h, const QString &title, const QString &ext)
    {
        auto t = h.add(title, ext);
        h.c().schedule();
        h.transfers.complete(t->id, title.toUtf8());
        // The QVERIFY macros return without a value, so they do not fit a helper that returns the
        // task. A timeout only warns here, and the caller's own checks are left to fail.
        if (!QTest::qWaitFor([&] { return t->status == DownloadStatus::completed; }, 2000))
            qWarning("task did not complete");
        // The move into a category waits for the list that says completed;
        // the task names its category once the move is done.
        if (h.c().settings().autoCategorize && !QTest::qWaitFor([&] { return t->category.has_value(); }, 3000))
            qWarning("the file was not moved into a category");
        if (!QTest::qWaitFor([&] { return !h.c().history().savePending(); }, 3000))
            qWarning("the list was not saved");
        test::ControllerHarness::settle();
        return t;
    }

private slots:
    void categories_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("category");
        QTest::newRow("video") << "/d/a.MKV"
                               << "Videos";
        // The ending is taken as an MPEG transport stream, so a TypeScript source of that name
        // would land in Videos as well.
        QTest::newRow("ts") << "/d/a.ts"
                            << "Videos";
        QTest::newRow("audio") << "/d/a.weba"
                               << "Audio";
        QTest::newRow("document") << "/d/a.epub"
                                  << "Documents";
        QTest::newRow("app") << "/d/a.xapk"
                             << "Apps";
        QTest::newRow("unknown") << "/d/a.iso"
                                 << "Other";
        QTest::newRow("no dot") << "/d/README"
                                << "Other";
    }
    void categories()
    {
        QFETCH(QString, path);
        QFETCH(QString, category);
        // Only the text of the path counts; none of the files in the table has to exist.
        QCOMPARE(categoryForFile(path), category);
    }

    void finishedFileMovesIntoItsCategory()
    {
        ControllerHarness h;
        auto t = finish(h, "clip", "mp4");
        QCOMPARE(*t->filePath, h.dir() + "/Videos/clip.mp4");
        QCOMPARE(*t->category, QString("Videos"));
        QVERIFY(QFile::exists(*t->filePath));
        // The file was moved and not copied: nothing stays at the first place.
        QVERIFY(!QFile::exists(h.dir() + "/clip.mp4"));
        QTRY_VERIFY(h.historyFile().contains("\"category\":\"Videos\""));
    }

    // A file of the same name already in the category folder stays as it is.
    void moveNeverReplacesAFile()
    {
        ControllerHarness h;
        QDir().mkpath(h.dir() + "/Audio");
        // With both names taken, the search for a free one has to go past its first number:
        // "song.mp3" and "song (1).mp3" exist, so the new file becomes "song (2).mp3".
        for (const char *name : {"song.mp3", "song (1).mp3"}) {
            QFile f(h.dir() + "/Audio/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("older");
        }
        auto t = finish(h, "song", "mp3");
        QCOMPARE(*t->filePath, h.dir() + "/Audio/song (2).mp3");
        QFile older(h.dir() + "/Audio/song.mp3");
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("older"));
    }

    void withoutCategoriesTheFileStays()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::autoCategorize, false);
        auto t = finish(h, "clip", "mp4");
        QCOMPARE(*t->filePath, h.dir() + "/clip.mp4");
        QVERIFY(!t->category);
    }

    void installerIsOffered()
    {
        ControllerHarness h;
        // Capitals check that the ending is matched without regard to case while the file keeps
        // its name as written.
        auto t = finish(h, "SETUP", "EXE");
        QCOMPARE(*t->filePath, h.dir() + "/Apps/SETUP.EXE");
        QCOMPARE(h.flow().pendingInstaller(), t);
    }

    void notificationAnnouncesTheTitle()
    {
        ControllerHarness h;
        finish(h, "clip", "mp4");
        QCOMPARE(h.notifications.shown.size(), 1);
        QCOMPARE(h.notifications.shown[0].first, QString("Kestro Download"));
        QCOMPARE(h.notifications.shown[0].second, QString("clip"));
        h.c().setSetting(&AppSettings::toastNotif, false);
        finish(h, "quiet", "mp4");
        // The count stays at 1 because the second download finished with the setting off. finish()
        // has already waited for its end, so a late notification would have shown.
        QCOMPARE(h.notifications.shown.size(), 1);
    }

    // A desktop that refuses the notification: the download is still done,
    // the refusal goes to the log, and the next task starts.
    void failedNotificationKeepsTheDownloadDone()
    {
        ControllerHarness h;
        test::LogCapture log;
        h.notifications.fail = true;
        h.c().setSetting(&AppSettings::maxConcurrent, 1);
        // With one slot and the newest task first, "clip" runs before "next" although it is added
        // later. "next" can start only if the refused notification does not keep the slot from
        // being freed.
        auto next = h.add("next");
        auto t = finish(h, "clip", "mp4");
        QCOMPARE(t->status, DownloadStatus::completed);
        QVERIFY(!t->errorMessage);
        // Exactly one line: the refusal is neither swallowed nor reported twice.
        QCOMPARE(log.startingWith("DownloadController.finishTask: ").size(), 1);
        QCOMPARE(next->status, DownloadStatus::downloading);
        QTRY_VERIFY(h.historyFile().contains("\"status\":\"completed\""));
    }
};

QTEST_GUILESS_MAIN(TestFinishTask)
#include "tst_FinishTask.moc"
