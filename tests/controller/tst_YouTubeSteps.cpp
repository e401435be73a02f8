/*
 * Runs the YouTube download steps inside a real controller with a fake plan source and fake
 * transfers, so no network or stream host is needed. Each test sets the plan first, then adds a
 * task, which is scheduled at once; the steps ask the source for the plan and start a transfer for
 * each part. The test waits for that transfer by file name, then completes, fails or closes it by
 * hand, and checks the task and the folder afterwards. Time moves through the harness clock, so
 * retry delays cost no real waiting.
 */
#include "controller/YouTubeSteps.h"
#include "core/engine/Await.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestFiles.h"
#include "youtube/service/YouTubeService.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

QByteArray mp4Fixture(const char *name)
{
    // The path hangs on KESTRO_SOURCE_DIR; when it is unset the path starts at "/tests" and
    // initTestCase stops the run on the empty result.
    return readFile(qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/core/mp4/fixtures/")
                    + QString::fromLatin1(name));
}

// Plans handed out in order; a held plan waits until release().
class FakeSource : public YouTubeDownloadSource {
public:
    // Notes the request, waits if held, and only then reads `plan`. A test can therefore change
    // the plan while a call is held, and a retry gets whatever was set last.
    QCoro::Task<YouTubeDownloadPlan> resolveDownload(QString selector, bool audioOnly, QString videoId) override
    {
        // Recorded before any waiting, so a non-empty list tells a test that the call has arrived
        // and may be hanging on the event.
        asked << selector + (audioOnly ? QStringLiteral("/audio") : QString());
        if (hold) {
            auto waiting = released->wait();
            co_await std::move(waiting);
        }
        YouTubeDownloadPlan given = plan; // a member is never moved out
        co_return given;
    }
    std::optional<QString> youTubeCookieHeader() const override { return cookie; }

    YouTubeDownloadPlan plan;
    std::optional<QString> cookie;
    bool hold = false;
    // One event serves all calls of a test. Once set it lets later calls through too, even while
    // `hold` stays true, which the retry test relies on.
    std::shared_ptr<engine::AsyncEvent> released = std::make_shared<engine::AsyncEvent>();
    QStringList asked;
};

// A plan with separate video and audio streams, which makes the steps run two transfers and a
// join. The sizes are only what the plan announces: a part of another length on disk counts as
// broken, so tests that want a join pass the real fixture sizes.
YouTubeDownloadPlan pairPlan(qint64 videoSize, qint64 audioSize)
{
    YouTubeDownloadPlan p;
    p.url = QStringLiteral("https://rr1.googlevideo.com/videoplayback/137");
    p.size = videoSize;
    p.audioUrl = QStringLiteral("https://rr1.googlevideo.com/videoplayback/140");
    p.audioSize = audioSize;
    p.ext = QStringLiteral("mp4");
    p.height = 1080;
    return p;
}

} // namespace

// The harness, source and steps are made anew for each test; the fixture bytes are read once and
// shared.
class TestYouTubeSteps : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerHarness> h;
    FakeSource source;
    // Built on the harness and the source, so it is declared after both and goes before them.
    std::unique_ptr<YouTubeDownloadSteps> steps;
    QByteArray video, audio, plain;

    // Adds a task and lets it run up to its first wait, so `source.plan`, `source.hold` and the
    // settings must be in place before the call. The title becomes the file name: "Clip" gives
    // "Clip.mp4". The label "Best" is a marker that shows later whether the plan's height replaced
    // it.
    DownloadTaskPtr addYouTube(const QString &title, bool audioOnly = false)
    {
        DownloadQueue::NewTask values;
        values.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
        values.info.id = QStringLiteral("dQw4w9WgXcQ");
        values.info.title = title;
        values.info.isYouTube = true;
        values.info.duration = 3;
        MediaFormat f;
        f.format_id = QStringLiteral("18");
        f.ext = QStringLiteral("mp4");
        values.info.formats = {f};
        values.formatSelector = audioOnly ? QStringLiteral("audio_only") : QStringLiteral("best_1080");
        values.isAudioOnly = audioOnly;
        values.qualityLabel = QStringLiteral("Best");
        values.outputDir = h->dir();
        values.type = DownloadType::youtube;
        auto task = h->c().queue().add(std::move(values));
        h->c().schedule();
        ControllerHarness::settle();
        return task;
    }
    QString path(const QString &name) const { return h->dir() + QLatin1Char('/') + name; }
    bool waitFor(const std::function<bool()> &pred) { return waitUntil(pred, 5000); }
    // Waits until the task's running transfer writes to a path with this ending. The ending
    // matters: just after the video part completes, asking for any live transfer could still find
    // the old one. On success live() is not null and callers use it directly; on a timeout the
    // transfers started so far are printed.
    bool transferOf(const QString &id, const QString &suffix)
    {
        const bool found = waitFor([&] {
            auto *t = h->transfers.live(id);
            return t && t->request.path.endsWith(suffix);
        });
        if (!found)
            for (const auto &t : h->transfers.started)
                qWarning() << t.request.taskId << t.request.path << t.channel->isClosed();
        return found;
    }
    // Hidden files are listed too, so a forgotten working file shows up, and the order by name
    // lets tests compare whole lists.
    QStringList dirEntries() const { return QDir(h->dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private slots:
    void initTestCase()
    {
        // Labels are compared with English words, so the language cannot be left to the machine's
        // locale.
        setCurrentLang(AppLang::en);
        video = mp4Fixture("video_frag.mp4");
        audio = mp4Fixture("audio_frag.mp4");
        plain = mp4Fixture("plain_av.mp4");
        QVERIFY(!video.isEmpty() && !audio.isEmpty() && !plain.isEmpty());
    }
    void init()
    {
        h = std::make_unique<ControllerHarness>();
        // The tests look for files directly in the harness folder, so nothing may be sorted into
        // subfolders.
        h->c().setSetting(&AppSettings::autoCategorize, false);
        // Assigned in place: the steps work with this one object, and each test begins with an
        // empty plan, no requests and an event that is not set.
        source = FakeSource();
        steps = std::make_unique<YouTubeDownloadSteps>(h->c(), h->transfers, source);
        // `steps` is looked up at each call, not captured, so the controller must not start a
        // YouTube task once it is reset.
        h->c().setYouTubeDownloader([this](DownloadTaskPtr t) { return steps->downloadYouTube(t); });
    }
    void cleanup()
    {
        // The order matters: the controller is shut down while its downloader can still reach
        // `steps`, and `steps` goes before the harness whose controller and transfers it uses.
        h->c().dispose();
        steps.reset();
        h.reset();
    }

    void qualityLabels_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("label");
        QTest::newRow("480") << 480 << "480p";
        QTest::newRow("720") << 720 << "720p HD";
        QTest::newRow("1080") << 1080 << "1080p HD";
        QTest::newRow("2160") << 2160 << "Best Quality (4K)";
    }
    void qualityLabels()
    {
        QFETCH(int, height);
        QFETCH(QString, label);
        QCOMPARE(youTubeQualityLabel(height), label);
    }

    void progressShares()
    {
        // The video takes its part of 92 points by size: 92 × 90 / (90 + 10) = 82.8. With neither
        // size known the share is a fixed 85, and an unknown audio size counts as nothing, which
        // gives the full 92.
        QCOMPARE(youTubeVideoShare(90'000'000, 10'000'000), 82.8);
        QCOMPARE(youTubeVideoShare(std::nullopt, std::nullopt), 85.0);
        QCOMPARE(youTubeVideoShare(1000, std::nullopt), 92.0);
    }

    void connectionsClamped_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("used");
        QTest::newRow("16 → 4") << 16 << 4;
        QTest::newRow("1 → 1") << 1 << 1;
    }
    void connectionsClamped()
    {
        QFETCH(int, setting);
        QFETCH(int, used);
        // Set before the task is added, because adding it already starts the transfer that takes
        // the setting.
        h->c().setSetting(&AppSettings::connectionsPerDownload, setting);
        source.plan = pairPlan(video.size(), audio.size());
        auto task = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        const DownloadRequest &r = h->transfers.live(task->id)->request;
        QCOMPARE(r.connections, used);
        QCOMPARE(r.maxChunkSize, 8 * 1024 * 1024);
        QVERIFY(r.keepName);
        QCOMPARE(r.knownSize, video.size());
    }

    void pairIsFetchedAndJoined()
    {
        source.plan = pairPlan(90'000'000, 10'000'000);
        source.cookie = QStringLiteral("SID=1");
        auto task = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        QCOMPARE(task->qualityLabel, QStringLiteral("1080p HD"));
        QCOMPARE(source.asked, QStringList{"best_1080"});
        QCOMPARE(h->transfers.live(task->id)->request.cookie, QString()); // a stream host gets no YouTube cookie
        h->transfers.progress(task->id, 50);
        ControllerHarness::settle();
        // Half of the video part is half of its share: 82.8 × 0.5 = 41.4. The total shown is that
        // of both parts, though only one is running.
        QCOMPARE(task->progress, 41.4);
        QCOMPARE(task->totalSize, formatSize(100'000'000, SizeStyle::compact));
        // The sizes the parts really have, so that the join accepts them.
        source.plan = pairPlan(video.size(), audio.size());
        // The running attempt still has its own copy of the first plan, so these 10 bytes are
        // measured against 90,000,000; the plan set just above is for the retry.
        h->transfers.complete(task->id, QByteArray(10, 'x')); // of another length than announced
        QVERIFY(
            waitFor([&] { return task->status == DownloadStatus::queued || task->status == DownloadStatus::error; }));
        // A part of the wrong size is never joined: the attempt fails for a retry.
        QCOMPARE(task->errorMessage.value_or(QString()).left(8), uiText("retryingProgress").left(8));
        QVERIFY(!QFile::exists(path(QStringLiteral("Clip.mp4"))));

        // Carries the clock past the delay before the retry, which then asks for a new plan.
        h->clock.advance(std::chrono::minutes(5));
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        QVERIFY(!QFile::exists(path(QStringLiteral("Clip.mp4.video.part")))); // the stale part went
        h->transfers.complete(task->id, video);
        QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
        h->transfers.progress(task->id, 0);
        ControllerHarness::settle();
        const double split = youTubeVideoShare(video.size(), audio.size());
        // The audio part at 0 % stands exactly where the video part ended, so progress does not
        // jump back between the parts.
        QCOMPARE(task->progress, split);
        h->transfers.complete(task->id, audio);
        QVERIFY(waitFor([&] { return task->status == DownloadStatus::completed; }));
        QCOMPARE(task->filePath, path(QStringLiteral("Clip.mp4")));
        QCOMPARE(task->progress, 100.0);
        QCOMPARE(dirEntries(), QStringList{"Clip.mp4"});
    }

    void pausedPartIsReusedAfterARestartOfTheTask()
    {
        source.plan = pairPlan(video.size(), audio.size());
        auto task = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        h->transfers.complete(task->id, video);
        QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
        h->c().pause(task->id);
        QCOMPARE(h->transfers.paused, QStringList{task->id});
        h->transfers.fail(task->id); // the connection dropped while paused
        QVERIFY(waitFor([&] { return task->status == DownloadStatus::queued; }));
        // Counted before the resume, so that exactly one more start proves the video was not
        // fetched again.
        const int starts = h->transfers.startsOf(task->id);
        h->c().resume(task->id);
        h->clock.advance(std::chrono::minutes(5));
        // The video part is complete on disk: straight to the audio part.
        QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
        QCOMPARE(h->transfers.startsOf(task->id), starts + 1);
        QCOMPARE(task->progress, youTubeVideoShare(video.size(), audio.size()));
        h->transfers.complete(task->id, audio);
        QVERIFY(waitFor([&] { return task->status == DownloadStatus::completed; }));
    }

    void pauseDuringThePlanHoldsTheFirstTransfer()
    {
        source.plan = pairPlan(video.size(), audio.size());
        source.hold = true;
        auto task = addYouTube(QStringLiteral("Clip"));
        // Makes sure the steps are hanging in resolveDownload; a pause before that would test a
        // task that has not begun.
        QVERIFY(waitFor([&] { return !source.asked.isEmpty(); }));
        h->c().pause(task->id);
        source.released->set();
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        // The pause found no transfer then; the one that starts is held.
        QCOMPARE(h->transfers.paused, QStringList{task->id});
        QVERIFY(task->status != DownloadStatus::cancelled);
    }

    // Cancel and Retry while the plan is still resolved: the first run ends
    // when its plan comes, and only the retry's run transfers the parts.
    void retryDuringThePlanRunsOnce()
    {
        source.plan = pairPlan(video.size(), audio.size());
        source.hold = true;
        auto task = addYouTube(QStringLiteral("Clip"));
        QVERIFY(waitFor([&] { return !source.asked.isEmpty(); }));
        h->c().cancel(task->id);
        h->c().retry(task->id);
        ControllerHarness::settle();
        QCOMPARE(source.asked.size(), 1); // the retry waits for the first run's end
        source.released->set();
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        h->transfers.complete(task->id, video);
        QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
        h->transfers.complete(task->id, audio);
        QVERIFY(waitFor([&] { return task->status == DownloadStatus::completed; }));
        ControllerHarness::settle();
        QCOMPARE(task->status, DownloadStatus::completed);
        QCOMPARE(source.asked.size(), 2);
        // Had the cancelled run gone on after its plan came, its transfers would be counted here
        // as well.
        QCOMPARE(h->transfers.started.size(), 2); // one video part, one audio part
        QCOMPARE(dirEntries(), QStringList{"Clip.mp4"});
    }

    void cancelDuringTheJoinLeavesNothing()
    {
        source.plan = pairPlan(video.size(), audio.size());
        auto task = addYouTube(QStringLiteral("Clip"));
        // The merging state is short and polling could miss it, so the cancel is given from within
        // the signal that announces it.
        QObject::connect(&h->c(), &DownloadController::tasksChanged, this, [&] {
            if (task->status == DownloadStatus::merging)
                h->c().cancel(task->id);
        });
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        h->transfers.complete(task->id, video);
        QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
        h->transfers.complete(task->id, audio);
        QVERIFY(waitFor([&] { return h->transfers.live(task->id) == nullptr && dirEntries().isEmpty(); }));
        ControllerHarness::settle();
        // Checked after settling, so a join that finishes late cannot turn the cancelled task into
        // a completed one unnoticed.
        QCOMPARE(task->status, DownloadStatus::cancelled);
        QCOMPARE(dirEntries(), QStringList{});
    }

    void streamEndingWithoutItsLastEventFailsTheAttempt()
    {
        // No audio address, so there is one transfer, straight to the final name with no part file
        // and no join.
        YouTubeDownloadPlan single;
        single.url = QStringLiteral("https://rr1.googlevideo.com/videoplayback/18");
        single.size = 100;
        single.ext = QStringLiteral("mp4");
        single.height = 360;
        source.plan = single;
        auto task = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(task->id, QStringLiteral("Clip.mp4")));
        QCOMPARE(task->qualityLabel, QStringLiteral("360p"));
        // Closes the channel with neither a completion nor a failure sent. The steps must take
        // this as a failed attempt, queued again with one retry counted, and not as a finished
        // file.
        h->transfers.live(task->id)->channel->finish();
        QVERIFY(waitFor([&] { return task->status == DownloadStatus::queued; }));
        QCOMPARE(task->retryCount, 1);
    }

    void audioExtraction_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("extracted") << true << QStringList{"Song.m4a"};
        QTest::newRow("kept as video") << false << QStringList{"Song.mp4"};
    }
    void audioExtraction()
    {
        QFETCH(bool, valid);
        QFETCH(QStringList, files);
        YouTubeDownloadPlan p;
        p.url = QStringLiteral("https://rr1.googlevideo.com/videoplayback/18");
        p.size = plain.size();
        p.ext = QStringLiteral("m4a");
        p.extractAudio = true;
        source.plan = p;
        auto task = addYouTube(QStringLiteral("Song"), true);
        QVERIFY(transferOf(task->id, QStringLiteral("Song.m4a.combined.part")));
        // With a single stream there is no share to apply: 99 % of the transfer is 99 % of the
        // task.
        h->transfers.progress(task->id, 99);
        ControllerHarness::settle();
        QCOMPARE(task->progress, 99.0);
        QCOMPARE(task->qualityLabel, QStringLiteral("Best")); // audio-only keeps its label
        // The bad bytes have the announced length, so they pass the size check and fail only in
        // the extraction. The download is then kept as "Song.mp4" and the task still completes,
        // with a message.
        h->transfers.complete(task->id, valid ? plain : QByteArray(plain.size(), 'z'));
        QVERIFY(waitFor([&] { return task->status == DownloadStatus::completed; }));
        QCOMPARE(dirEntries(), files);
        QCOMPARE(task->filePath, path(files.first()));
        QCOMPARE(task->errorMessage.has_value(), !valid);
        if (!valid)
            QCOMPARE(*task->errorMessage, uiText("audioExtractFailed"));
    }

    void joinAndExtractionNeverReplaceAFile()
    {
        // A file of the user's and a running task already hold "Clip.mp4" and "Clip (1).mp4".
        QFile mine(path(QStringLiteral("Clip.mp4")));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
        mine.close();
        source.plan = pairPlan(video.size(), audio.size());
        auto first = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(first->id, QStringLiteral("Clip (1).mp4.video.part")));
        // The first task has not joined anything yet, so "Clip (1).mp4" is taken only by its claim
        // on the name, and the second must move on to (2).
        auto second = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(second->id, QStringLiteral("Clip (2).mp4.video.part")));
        for (const auto &task : {first, second}) {
            h->transfers.complete(task->id, video);
            QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
            h->transfers.complete(task->id, audio);
            QVERIFY(waitFor([&] { return task->status == DownloadStatus::completed; }));
        }
        // A space sorts before a dot, so the numbered names come first.
        QCOMPARE(dirEntries(), (QStringList{"Clip (1).mp4", "Clip (2).mp4", "Clip.mp4"}));
        QCOMPARE(readFile(path(QStringLiteral("Clip.mp4"))), QByteArray("mine"));
    }

    void removeDeletesTheTasksWorkingFiles()
    {
        source.plan = pairPlan(video.size(), audio.size());
        auto task = addYouTube(QStringLiteral("Clip"));
        QVERIFY(transferOf(task->id, QStringLiteral(".video.part")));
        h->transfers.complete(task->id, video);
        QVERIFY(transferOf(task->id, QStringLiteral(".audio.part")));
        // Made by hand, as a working file beside the running audio part. Removal must take it
        // along with the finished video part.
        QFile sidecar(path(QStringLiteral("Clip.mp4.audio.part.download")));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.close();
        h->c().remove(task->id);
        ControllerHarness::settle();
        QCOMPARE(dirEntries(), QStringList{});
    }
};

// Runs without a GUI; the moc include below is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestYouTubeSteps)
#include "tst_YouTubeSteps.moc"
