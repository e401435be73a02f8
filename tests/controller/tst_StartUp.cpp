#include "ControllerHarness.h"
#include "core/engine/HttpDownloadEngine.h"

using namespace kestro;
using test::ControllerHarness;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray storedTask(const QString &id, const QString &status, const QString &title, const QString &dir)
{
    return QStringLiteral(R"({"id":"%1","url":"http://127.0.0.1:9/%3","info":{"id":"x","title":"%3","isDirect":true,)"
                          R"("isYouTube":false,"isSocialMedia":false,"formats":[{"format_id":"direct","ext":"bin"}]},)"
                          R"("formatSelector":"direct","qualityLabel":"","isAudioOnly":false,"outputDir":"%4",)"
                          R"("addedAt":"2026-01-01T10:00:00.000","status":"%2","progress":10,"totalSize":"","priority":5,"type":"http"})")
        .arg(id, status, title, dir)
        .toUtf8();
}

} // namespace

class TestStartUp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The stored list comes back, its ids continue, a download that was
    // interrupted starts again, and working files nobody owns are swept.
    void startUpRestoresTheQueue()
    {
        ControllerHarness h(false);
        const QString dir = h.home.home() + "/Downloads/Kestro";
        write(h.home.documents() + "/download_history.json",
              "[" + storedTask("task_12", "downloading", "a", dir) + "," + storedTask("task_3", "completed", "b", dir)
                  + "," + storedTask("odd", "completed", "c", dir) + "]");
        write(dir + "/a.bin.download", "part");
        write(dir + "/gone.bin.download", "orphan");
        HttpDownloadEngine::writeMeta(dir + "/gone.bin.download.meta", "http://h/gone.bin", 6, {{0, 5, 6}}, {}, "task_2");
        write(h.home.documents() + "/torrent_history.json",
              R"([{"id":"aa","name":"t","totalSize":0,"files":[],"trackers":[],"outputDir":"","addedAt":"2026-01-01T10:00:00.000","status":"seeding","progress":5}])");

        bool notifiedEmpty = false;
        connect(&h.c(), &DownloadController::tasksChanged, [&] { notifiedEmpty |= !h.c().started(); });
        QCoro::waitFor(h.c().startUp());
        QVERIFY(h.c().started());
        QVERIFY(notifiedEmpty); // screens see the loaded lists before anything starts

        QCOMPARE(h.c().queue().tasks().size(), 3);
        const auto a = h.c().taskById("task_12");
        QCOMPARE(a->status, DownloadStatus::downloading);
        QCOMPARE(h.transfers.startOrder(), QStringList{"task_12"});
        QCOMPARE(h.c().torrents().size(), 1);
        QCOMPARE(h.c().torrents().first()->status, TorrentStatus::queued);

        QVERIFY(QFile::exists(dir + "/a.bin.download"));
        QVERIFY(!QFile::exists(dir + "/gone.bin.download"));
        QVERIFY(!QFile::exists(dir + "/gone.bin.download.meta"));

        QCOMPARE(h.add("new")->id, QString("task_13"));
    }

    void torrentUpdatesRewriteTheirHistory()
    {
        ControllerHarness h;
        auto t = std::make_shared<TorrentItem>();
        t->id = QString(40, 'a');
        t->name = "linux.iso";
        t->status = TorrentStatus::downloading;
        t->progress = 30;
        h.c().torrents() << t;
        h.c().onTorrentUpdate(t);
        QFile f(h.home.documents() + "/torrent_history.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("linux.iso"));
        QVERIFY(h.keepAwake.held);
        QCOMPARE(h.tray.tooltips.last(), QString("Downloading 1 · 30%"));
    }
};

QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_StartUp.moc"
