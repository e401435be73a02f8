/*
 * Checks how the controller turns a queued task into a transfer request, and how it copies what
 * the transfer reports back into the task. A test adds a task, calls schedule() and reads the
 * request recorded by the harness, then sends progress, completion or a bare end of stream under
 * the task's id. Drive links take one more step, in which a fake resolver is asked between
 * scheduling and the start. Reports and resolutions arrive asynchronously, so the tests wait with
 * QTRY_COMPARE or settle() before they read the task.
 */
#include "ControllerHarness.h"
#include "core/engine/Await.h"
#include "core/texts/Localisation.h"

using namespace kestro;
using test::ControllerHarness;

namespace {

// Gives a prepared answer and records which file ids were asked for, so a test can choose success,
// failure or a delay.
class FakeDrive : public DriveLinkResolver {
public:
    std::optional<QString> googleDriveFileId(const QString &url) override
    {
        // Other addresses give nullopt, which marks them as not being Drive links.
        if (!url.startsWith("https://drive.test/"))
            return std::nullopt;
        return url.section('/', -1);
    }
    QCoro::Task<std::optional<DriveRedirect>> resolveGoogleDrive(const QString &fileId) override
    {
        // Recorded before the wait, so a test can see that a resolution has begun while the gate
        // still holds it.
        asked << fileId;
        if (gate) {
            auto waiting = gate->wait();
            co_await waiting;
        }
        // Read after the wait, so the answer that counts is the one set when the gate opens.
        co_return answer;
    }
    // Left empty, it stands for a link that could not be resolved.
    std::optional<DriveRedirect> answer;
    QStringList asked;
    std::shared_ptr<engine::AsyncEvent> gate; // when set, the resolution waits for it
};

} // namespace

class TestDownloadDirect : public QObject {
    Q_OBJECT

private slots:
    void requestFollowsTheTask_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("customName");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("extension added") << "movie"
                                         << "mp4"
                                         << ""
                                         << "movie.mp4";
        // The comparison of endings ignores case; otherwise the name would become Holiday.MP4.mp4.
        QTest::newRow("title already ends in it") << "Holiday.MP4"
                                                  << "mp4"
                                                  << ""
                                                  << "Holiday.MP4";
        QTest::newRow("no formats, no extension") << "data"
                                                  << ""
                                                  << ""
                                                  << "data";
        // The one row with a custom name, and so the one where the request must have keepName set.
        // The extension is still added.
        QTest::newRow("custom name keeps its name") << "movie"
                                                    << "mp4"
                                                    << "mine"
                                                    << "mine.mp4";
        // The colon and the question mark each become an underscore while the space stays, so "a:
        // b?" turns into "a_ b_" before .zip is added.
        QTest::newRow("unsafe title") << "a: b?"
                                      << "zip"
                                      << ""
                                      << "a_ b_.zip";
    }
    void requestFollowsTheTask()
    {
        QFETCH(QString, title);
        QFETCH(QString, ext);
        QFETCH(QString, customName);
        QFETCH(QString, fileName);
        ControllerHarness h;
        h.c().setSetting(&AppSettings::connectionsPerDownload, 5);
        // The file name is taken when the task is added, from what it is added with.
        DownloadQueue::NewTask values;
        values.url = QStringLiteral("http://127.0.0.1:9/") + title;
        values.info = ControllerHarness::fileInfo(title, ext);
        // An empty extension stands for a link without formats. The probed size sits in the first
        // format, so that row has no size either.
        if (ext.isEmpty())
            values.info.formats.clear();
        else
            values.info.formats.first().filesize = 12345;
        values.formatSelector = QStringLiteral("direct");
        values.outputDir = h.dir();
        if (!customName.isEmpty())
            values.customName = customName;
        auto t = h.c().queue().add(std::move(values));
        // Set after the task was added and still expected in the request, so these two are read at
        // the start, unlike the file name.
        t->cookie = "k=v";
        t->referer = "https://ref.test/";
        h.c().schedule();
        // Read without waiting: a task that is not a Drive link starts within schedule().
        const DownloadRequest &r = h.transfers.started.first().request;
        QCOMPARE(r.path, h.dir() + "/" + fileName);
        QCOMPARE(r.url, t->url);
        QCOMPARE(r.taskId, t->id);
        QCOMPARE(r.connections, 5);
        QCOMPARE(r.cookie, QString("k=v"));
        QCOMPARE(r.referer, QString("https://ref.test/"));
        QCOMPARE(r.keepName, !customName.isEmpty());
        // The -1 stands for a missing size, so an absent value cannot be mistaken for a size of
        // zero.
        QCOMPARE(r.knownSize.value_or(-1), ext.isEmpty() ? -1 : 12345);
        QVERIFY(!r.maxChunkSize);
    }

    void progressIsCopiedIntoTheTask()
    {
        ControllerHarness h;
        auto t = h.add("f");
        h.c().schedule();
        int changes = 0;
        connect(&h.c(), &DownloadController::progressChanged, [&] { ++changes; });
        h.transfers.progress(t->id, 37.5, 1.5 * 1024 * 1024);
        QTRY_COMPARE(t->progress, 37.5);
        QCOMPARE(t->speedText, QString("1.5 MB/s"));
        QCOMPARE(t->etaText, QString("5s"));
        QCOMPARE(t->totalSize, QString("10 MB"));
        // Samples are in units of 1024 bytes per second: 1.5 * 1024 * 1024 is 1572864 bytes, and
        // divided by 1024 that is 1536.
        QCOMPARE(t->speedSamples, QList<double>{1536});
        QCOMPARE(t->bytesPerSecond, 1.5 * 1024 * 1024);
        QCOMPARE(t->sizeBytes, std::optional<qint64>(10 * 1024 * 1024));
        QCOMPARE(changes, 0); // told once the progress tick has passed
        // The harness's clock moves only when told to, so the test decides when the tick passes.
        // One signal covers all the fields copied above.
        h.clock.advance(DownloadController::progressInterval);
        QCOMPARE(changes, 1);
        h.transfers.progress(t->id, 40, 0);
        QTRY_COMPARE(t->progress, 40.0);
        QCOMPARE(t->speedSamples.size(), 1); // no speed, no sample
        // One sample is already there, so 70 more would make 71; the list is held at 60, with the
        // newest at the end.
        for (int i = 0; i < 70; ++i) {
            h.transfers.progress(t->id, 41, (i + 1) * 1024.0);
            // Progress stays at 41 throughout the loop, so it cannot show when an event has been
            // handled; each one is given time to settle instead.
            ControllerHarness::settle();
        }
        QCOMPARE(t->speedSamples.size(), 60);
        QCOMPARE(t->speedSamples.last(), 70.0);
        h.transfers.complete(t->id);
        QTRY_COMPARE(t->status, DownloadStatus::completed);
    }

    // A sample is the speed the event measured, in whole bytes per second,
    // not its text read back ("1.5 MB/s" stands for 1536 KB/s and more).
    void speedSampleOfTheNumbers_data()
    {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("samples");
        QTest::newRow("1.5 MiB") << 1.5 * 1024 * 1024 << "1.5 MB/s" << QList<double>{1536};
        // 1600000 / 1048576 is about 1.526 and shows as 1.5, while the sample is 1600000 / 1024 =
        // 1562.5. Reading the text back would give 1536.
        QTest::newRow("1.6 MB shows as 1.5") << 1'600'000.0 << "1.5 MB/s" << QList<double>{1562.5};
        QTest::newRow("half a kilobyte") << 512.0 << "512 B/s" << QList<double>{0.5};
        // 0.3 rounds to zero whole bytes, so there is no sample, although the text is still
        // written.
        QTest::newRow("under half a byte") << 0.3 << "0 B/s" << QList<double>{};
        QTest::newRow("none") << 0.0 << "" << QList<double>{};
    }
    void speedSampleOfTheNumbers()
    {
        QFETCH(double, bytesPerSecond);
        QFETCH(QString, text);
        QFETCH(QList<double>, samples);
        ControllerHarness h;
        auto t = h.add("f");
        h.c().schedule();
        h.transfers.progress(t->id, 20, bytesPerSecond);
        // Once progress has arrived the whole event has been copied, so the text and samples can
        // be compared at once.
        QTRY_COMPARE(t->progress, 20.0);
        QCOMPARE(t->speedText, text);
        QCOMPARE(t->speedSamples, samples);
    }

    void cancelStopsListening()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::autoCategorize, false);
        auto t = h.add("f");
        h.c().schedule();
        h.transfers.progress(t->id, 10);
        QTRY_COMPARE(t->progress, 10.0);
        // The status changes without the transfer knowing yet.
        t->status = DownloadStatus::cancelled;
        h.transfers.progress(t->id, 20);
        // No change is expected, so there is no value to wait for: QTRY_COMPARE on 10.0 would pass
        // at once, before the event was handled.
        ControllerHarness::settle();
        QCOMPARE(t->progress, 10.0);
        QVERIFY(!t->filePath);
        // Keeping the old progress is not enough; the listener must also have let go of the
        // channel.
        QVERIFY(h.transfers.started.first().channel->consumerGone());
    }

    // A stream that ends without its last event, neither cancelled nor
    // paused, is a failure: a file at the planned path is no proof it is whole.
    void endWithoutLastEvent_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("no file") << false;
        QTest::newRow("a file at the planned path") << true;
    }
    void endWithoutLastEvent()
    {
        QFETCH(bool, fileThere);
        ControllerHarness h;
        h.c().setSetting(&AppSettings::autoCategorize, false);
        // With automatic retry on, the task might leave the error state before the test reads it.
        h.c().setSetting(&AppSettings::autoRetry, false);
        auto t = h.add("movie", "bin");
        h.c().schedule();
        // The partial file lies exactly where the finished one would, so a check for its existence
        // alone would take the download for complete.
        if (fileThere) {
            QFile f(h.dir() + "/movie.bin");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("part");
        }
        h.transfers.progress(t->id, 40);
        // Closes the stream with no completion event while the task is still downloading.
        h.transfers.live(t->id)->channel->finish();
        QTRY_COMPARE(t->status, DownloadStatus::error);
        QCOMPARE(t->errorMessage.value_or(QString()), uiText("errTransferEndedEarly"));
        QVERIFY(!t->filePath);
    }

    void driveLinksAreResolvedAgain_data()
    {
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("cookie");
        // The redirect brings no cookie, and the request must then have none: the stored cookie is
        // not sent to the new address.
        QTest::newRow("resolved") << true << "https://dl.drive.test/x?confirm=1"
                                  << "";
        // Without an answer the task still starts, with its own address and its own cookie.
        QTest::newRow("none: stored address") << false << "https://drive.test/file123"
                                              << "stored=1";
    }
    void driveLinksAreResolvedAgain()
    {
        QFETCH(bool, resolved);
        QFETCH(QString, url);
        QFETCH(QString, cookie);
        ControllerHarness h;
        FakeDrive drive;
        if (resolved)
            drive.answer = DriveRedirect{"https://dl.drive.test/x?confirm=1", std::nullopt};
        h.c().setDriveResolver(&drive);
        DownloadQueue::NewTask v;
        v.url = "https://drive.test/file123";
        v.info = ControllerHarness::fileInfo("doc", "pdf");
        // Given on purpose, so that the missing size in the request is a decision and not merely a
        // lack of data.
        v.info.formats.first().filesize = 99;
        v.outputDir = h.dir();
        v.cookie = "stored=1";
        auto t = h.c().queue().add(v);
        h.c().schedule();
        // Resolving is a coroutine, so unlike a direct link the start is not finished when
        // schedule() returns.
        QTRY_COMPARE(h.transfers.started.size(), 1);
        QCOMPARE(drive.asked, QStringList{"file123"});
        const DownloadRequest &r = h.transfers.started.first().request;
        QCOMPARE(r.url, url);
        QCOMPARE(r.cookie, cookie);
        QVERIFY(!r.knownSize); // a Drive link's probed size is not trusted
        // The redirect goes into the request alone. The task keeps the Drive link, so a later
        // start can resolve it anew.
        QCOMPARE(t->url, QString("https://drive.test/file123"));
    }

    // A pause while the Drive link is resolved again holds the transfer that follows.
    void pauseDuringDriveResolution()
    {
        ControllerHarness h;
        FakeDrive drive;
        drive.answer = DriveRedirect{"https://dl.drive.test/x?confirm=1", std::nullopt};
        auto gate = std::make_shared<engine::AsyncEvent>();
        drive.gate = gate;
        h.c().setDriveResolver(&drive);
        DownloadQueue::NewTask v;
        v.url = "https://drive.test/file123";
        v.info = ControllerHarness::fileInfo("doc", "pdf");
        v.outputDir = h.dir();
        auto t = h.c().queue().add(v);
        h.c().schedule();
        // The id has been asked for and the gate is closed, so the pause below falls between
        // scheduling and the transfer's start.
        QTRY_COMPARE(drive.asked.size(), 1);
        h.c().pause(t->id);
        QVERIFY(t->isPaused);
        // pause() may already have been passed on for a transfer that does not exist yet, so the
        // test counts from here.
        const qsizetype pausesBefore = h.transfers.paused.size();
        gate->set();
        QTRY_COMPARE(h.transfers.started.size(), 1);
        // The transfer is started although the task is paused, and must then be told to pause once
        // it exists.
        QCOMPARE(h.transfers.paused.size(), pausesBefore + 1);
        QCOMPARE(h.transfers.paused.last(), t->id);
    }
};

QTEST_GUILESS_MAIN(TestDownloadDirect)
#include "tst_DownloadDirect.moc"
