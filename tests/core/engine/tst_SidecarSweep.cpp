// The start-up sweep of working files that no listed task owns.
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/SidecarSweep.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;

class TestSidecarSweep : public QObject {
    Q_OBJECT
private slots:
    void sweep_data();
    void sweep();
    void leavesSubfoldersAndMissingFolder();
};

void TestSidecarSweep::sweep_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("plan"); // a plan that names a task, written beside; may be the file itself
    QTest::addColumn<bool>("kept");

    // The listed task writes "x.mp4".
    QTest::newRow("owned data file") << "x.mp4.download"
                                     << "x.mp4.download.meta" << true;
    QTest::newRow("owned plan") << "x.mp4.download.meta"
                                << "x.mp4.download.meta" << true;
    QTest::newRow("orphan data file") << "y.mp4.download"
                                      << "y.mp4.download.meta" << false;
    QTest::newRow("orphan plan") << "y.mp4.download.meta"
                                 << "y.mp4.download.meta" << false;
    // Only a plan of ours proves the data file ours.
    QTest::newRow("data file without a plan") << "y.mp4.download"
                                              << "" << true;
    QTest::newRow("plan naming no task") << "y.mp4.download.meta"
                                         << "" << true;
    QTest::newRow("case differs") << "y.mp4.DOWNLOAD"
                                  << "" << true;
    QTest::newRow("finished file") << "y.mp4"
                                   << "" << true;
    QTest::newRow("browser part file") << "y.zip.part"
                                       << "" << true;
    QTest::newRow("browser part file of a movie") << "movie.mp4.part"
                                                  << "" << true;
    QTest::newRow("numbered part of a stranger") << "y.zip.part.3"
                                                 << "" << true;
    QTest::newRow("second numbered part of a movie") << "movie.mp4.part.2"
                                                     << "" << true;
    QTest::newRow("stranger meta.json") << "y.zip.meta.json"
                                        << "" << true;
    QTest::newRow("stranger assembling") << "y.zip.assembling"
                                         << "" << true;
    QTest::newRow("youtube video part") << "y.mp4.video.part"
                                        << "" << false;
    QTest::newRow("youtube audio part") << "y.mp4.audio.part"
                                        << "" << false;
    QTest::newRow("youtube combined part") << "y.mp4.combined.part"
                                           << "" << false;
    QTest::newRow("youtube part's data file") << "x.mp4.video.part.download"
                                              << "x.mp4.video.part.download.meta" << false;
    QTest::newRow("youtube part's plan") << "x.mp4.audio.part.download.meta"
                                         << "x.mp4.audio.part.download.meta" << false;
    QTest::newRow("older name beside our data file") << "y.mp4.download.part.2"
                                                     << "" << false;
    QTest::newRow("older meta beside a youtube part") << "y.mp4.video.part.meta.json"
                                                      << "" << false;
    QTest::newRow("owned numbered part") << "x.mp4.part.7"
                                         << "" << true;
    QTest::newRow("hidden orphan") << ".z.bin.download"
                                   << ".z.bin.download.meta" << false;
}

void TestSidecarSweep::sweep()
{
    QFETCH(QString, file);
    QFETCH(QString, plan);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QFile f(dir.filePath(file));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (!plan.isEmpty())
        HttpDownloadEngine::writeMeta(dir.filePath(plan), "http://h/x", 10, {{0, 9, 3}}, {}, "task_4");
    // Only names count: the task's own folder may be another one.
    sweepOrphanSidecars(dir.path(), {"/elsewhere/x.mp4", dir.filePath("other.pdf")});
    QCOMPARE(QFile::exists(dir.filePath(file)), kept);
}

void TestSidecarSweep::leavesSubfoldersAndMissingFolder()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("Video"));
    const QString nested = dir.filePath("Video/a.mp4.download");
    QFile f(nested);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    sweepOrphanSidecars(dir.path(), {});
    QVERIFY(QFile::exists(nested));
    sweepOrphanSidecars(dir.filePath("absent"), {}); // nothing happens
}

QTEST_GUILESS_MAIN(TestSidecarSweep)
#include "tst_SidecarSweep.moc"
