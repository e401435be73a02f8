/*
 * Runs the controller's start-up against files laid out beforehand: stored task and torrent lists,
 * partial downloads and the .meta plans beside them. The start-up tests build the harness with
 * false, write the files and then call startUp() themselves, since the lists, the sweep and the
 * notices depend on what is on disk at that moment. The last test takes a plain harness and
 * follows one torrent update to the history file, the tray and keep-awake.
 */
#include "ControllerHarness.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/records/FileName.h"
#include "core/texts/Localisation.h"
#include "tests/support/SmallDisk.h"

#include <QSignalSpy>

using namespace kestro;
using test::ControllerHarness;

namespace {

// A failed QVERIFY returns from this helper only: the test is marked failed, but the caller runs
// on without the file.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One record of the download list. The values go into the JSON as they are, so they must hold no
// quotes or backslashes. One arg() call fills all four places in a single pass, so a %1 inside a
// value is not filled again.
QByteArray storedTask(const QString &id, const QString &status, const QString &title, const QString &dir)
{
    return QStringLiteral(
               R"({"id":"%1","url":"http://127.0.0.1:9/%3","info":{"id":"x","title":"%3","isDirect":true,)"
               R"("isYouTube":false,"isSocialMedia":false,"formats":[{"format_id":"direct","ext":"bin"}]},)"
               R"("formatSelector":"direct","qualityLabel":"","isAudioOnly":false,"outputDir":"%4",)"
               R"("addedAt":"2026-01-01T10:00:00.000","status":"%2","progress":10,"totalSize":"","priority":5,"type":"http"})")
        .arg(id, status, title, dir)
        .toUtf8();
}

} // namespace

class TestStartUp : public QObject {
    Q_OBJECT

private slots:
    // The stored list comes back, its ids continue, a download that was
    // interrupted starts again, and working files nobody owns are swept.
    void startUpRestoresTheQueue()
    {
        ControllerHarness h(false);
        const QString dir = h.home.home() + "/Downloads/Kestro";
        // The highest number among the ids is 12 and "odd" has none, so the next added task must
        // be task_13.
        write(h.home.documents() + "/download_history.json",
              "[" + storedTask("task_12", "downloading", "a", dir) + "," + storedTask("task_3", "completed", "b", dir)
                  + "," + storedTask("odd", "completed", "c", dir) + "]");
        // Title a with extension bin makes a.bin, so this partial file is task_12's and has to
        // survive the sweep.
        write(dir + "/a.bin.download", "part");
        write(dir + "/gone.bin.download", "orphan");
        // A piece reads first byte, last byte, bytes done: 0 to 5 is six bytes, all there. Its
        // owner task_2 is not in the list, so file and plan are both swept.
        HttpDownloadEngine::writeMeta(dir + "/gone.bin.download.meta", "http://h/gone.bin", 6, {{0, 5, 6}}, {},
                                      "task_2");
        write(
            h.home.documents() + "/torrent_history.json",
            R"([{"id":"aa","name":"t","totalSize":0,"files":[],"trackers":[],"outputDir":"","addedAt":"2026-01-01T10:00:00.000","status":"seeding","progress":5}])");

        bool notifiedEmpty = false;
        // The |= keeps a hit from an early signal when later ones arrive with started() already
        // true.
        connect(&h.c(), &DownloadController::tasksChanged, [&] { notifiedEmpty |= !h.c().started(); });
        QCoro::waitFor(h.c().startUp());
        QVERIFY(h.c().started());
        QVERIFY(notifiedEmpty); // screens see the loaded lists before anything starts

        QCOMPARE(h.c().queue().tasks().size(), 3);
        const auto a = h.c().taskById("task_12");
        QCOMPARE(a->status, DownloadStatus::downloading);
        // The stored status was downloading too, so it is the recorded start that proves the
        // transfer was begun again.
        QCOMPARE(h.transfers.startOrder(), QStringList{"task_12"});
        QCOMPARE(h.c().torrents().size(), 1);
        QCOMPARE(h.c().torrents().first()->status, TorrentStatus::queued);

        QVERIFY(QFile::exists(dir + "/a.bin.download"));
        QVERIFY(!QFile::exists(dir + "/gone.bin.download"));
        QVERIFY(!QFile::exists(dir + "/gone.bin.download.meta"));

        QCOMPARE(h.add("new")->id, QString("task_13"));
    }

    // A history that could not be read whole sweeps nothing: the downloads
    // whose plans name a task the list lost come back paused, with their data,
    // and a resume carries on from the plan.
    void damagedHistoryGivesTheDownloadsBack_data()
    {
        QTest::addColumn<QByteArray>("history");
        // Cut off in the middle of a record; the next row is valid JSON whose entry is no record.
        QTest::newRow("unreadable") << QByteArray(R"([{"id":"task_1","url":)");
        QTest::newRow("records dropped") << QByteArray("[5]");
    }

    void damagedHistoryGivesTheDownloadsBack()
    {
        QFETCH(QByteArray, history);
        ControllerHarness h(false);
        const QString dir = h.home.home() + "/Downloads/Kestro";
        write(h.home.documents() + "/download_history.json", history);
        write(dir + "/movie.mp4.download", QByteArray(100, 'm'));
        // 50 of 50 bytes and 25 of 50 are done, 75 of 100 in all, so the task returns at 75 %. The
        // partial file already has all 100 bytes, so its size could not tell that.
        HttpDownloadEngine::writeMeta(dir + "/movie.mp4.download.meta", "http://127.0.0.1:9/movie.mp4", 100,
                                      {{0, 49, 50}, {50, 99, 25}}, {}, "task_7");
        // No plan names an owner for this one, so no task is made from it, yet it must stay on
        // disk.
        write(dir + "/song.mp3.download", "s");
        write(dir + "/other.part", "a browser's");

        QCoro::waitFor(h.c().startUp());
        QCOMPARE(h.c().queue().tasks().size(), 1);
        const auto movie = h.c().taskById("task_7");
        QVERIFY(movie);
        QCOMPARE(movie->url, QString("http://127.0.0.1:9/movie.mp4"));
        QCOMPARE(movie->status, DownloadStatus::paused);
        QVERIFY(movie->isPaused);
        QCOMPARE(movie->progress, 75.0);
        QCOMPARE(taskFilePath(*movie), dir + "/movie.mp4");
        QVERIFY(h.transfers.started.isEmpty());
        for (const char *name : {"movie.mp4.download", "movie.mp4.download.meta", "song.mp3.download", "other.part"})
            QVERIFY2(QFile::exists(dir + "/" + name), name);
        // Nothing was started at start-up, so the resume shows up as a start, not as the resume of
        // a live transfer.
        h.c().queue().resume("task_7");
        h.settle();
        QCOMPARE(h.transfers.startOrder(), (QStringList{"task_7"}));
        QCOMPARE(h.transfers.started.first().request.path, dir + "/movie.mp4");
        QTRY_VERIFY(h.historyFile().contains("task_7"));
        QCOMPARE(h.add("next")->id, QString("task_8"));

        // The user is told, once, with where the old list went.
        const QString copy = h.home.documents() + "/download_history.json.bad";
        QCOMPARE(readFileBytes(copy), history);
        QCOMPARE(h.c().stateNotices().size(), 1);
        QVERIFY2(h.c().stateNotices().first().contains(copy), qPrintable(h.c().stateNotices().first()));
        h.c().dismissStateNotices();
        QVERIFY(h.c().stateNotices().isEmpty());
    }

    // Saves that fail and a download folder that cannot be written are told
    // on screen once, not only in the log.
    void failingStateIsToldOnce()
    {
        ControllerHarness h(false);
        // A regular file where the folder should be: no one, root included, can make it.
        write(h.home.root() + "/blocker", "x");
        h.preferences.setString("downloadDir", h.home.root() + "/blocker/downloads");
        h.preferences.flush();
        QSignalSpy told(&h.c(), &DownloadController::stateNoticesChanged);
        QCoro::waitFor(h.c().startUp());
        QCOMPARE(h.c().stateNotices().size(), 1);
        QVERIFY(h.c().stateNotices().first().contains(h.home.root() + "/blocker/downloads"));
        QVERIFY(h.c().stateNotices().first().contains(h.c().settings().downloadDir));

        {
            // Both adds and their saves have to happen inside this block, while the limit stands.
            // Waiting for savePending() to clear after each gives two separate failed saves, which
            // together add one notice.
            test::FileSizeLimit full(0);
            h.add("a");
            QTRY_VERIFY(!h.c().history().savePending());
            h.add("b");
            QTRY_VERIFY(!h.c().history().savePending());
        }
        QCOMPARE(h.c().stateNotices().size(), 2);
        QVERIFY(h.c().stateNotices().last().contains(h.home.documents() + "/download_history.json"));
        QCOMPARE(told.size(), 2);
        // The notice was raised in English and must now read in French, so its text has to follow
        // the current language. English is set back because other tests compare English texts.
        setCurrentLang(AppLang::fr);
        QVERIFY(h.c().stateNotices().last().startsWith(QString::fromUtf8("La liste des téléchargements")));
        setCurrentLang(AppLang::en);
    }

    void torrentUpdatesRewriteTheirHistory()
    {
        ControllerHarness h;
        auto t = std::make_shared<TorrentItem>();
        t->id = QString(40, 'a');
        t->name = "linux.iso";
        t->status = TorrentStatus::downloading;
        t->progress = 30;
        // torrents() hands out the live list, so this only puts the item in; the onTorrentUpdate()
        // call is what leads to the save, the tooltip and the hold.
        h.c().torrents() << t;
        h.c().onTorrentUpdate(t);
        h.waitForSaves();
        QFile f(h.home.documents() + "/torrent_history.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("linux.iso"));
        QVERIFY(h.keepAwake.held);
        QCOMPARE(h.tray.tooltips.last(), QString("Downloading 1 · 30%"));
    }
};

QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_StartUp.moc"
