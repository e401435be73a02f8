/*
 * Checks how an analysed link becomes a download task: which format is picked, what the task
 * carries, when the add is refused and when the transfer starts. The cases that need a controller
 * build their own ControllerHarness, so no queue or analysis carries over between data rows. Most
 * of them put a hand-made analysis in place with showOutcome and then add from it, which keeps the
 * network out. That order matters, because a successful add uses the analysis up, while a refused
 * one leaves it. Slots ending in _data supply the rows for the slot of the same name.
 */
#include "ControllerHarness.h"

using namespace kestro;
using test::ControllerHarness;

// Lets the enum travel in a QVariant, which QTest::addColumn and QFETCH need. The macro has to
// stand at global scope, ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(kestro::AddOutcome::Kind)

namespace {

// Both codecs are set, so the format counts as having picture and sound. A missing height stays
// missing rather than becoming 0, which one pickFormat row relies on.
MediaFormat video(const QString &id, std::optional<int> height, const QString &stream = {})
{
    MediaFormat f;
    f.format_id = id;
    f.ext = "mp4";
    f.height = height;
    f.vcodec = "h264";
    f.acodec = "aac";
    // Without an address the field keeps its default; the pickFormat rows look at heights and
    // codecs and need no stream.
    if (!stream.isEmpty())
        f.stream_url = stream;
    return f;
}

// The video codec "none" is what marks a format as sound without picture; the height is left
// unset.
MediaFormat audio(const QString &id)
{
    MediaFormat f;
    f.format_id = id;
    f.ext = "m4a";
    f.vcodec = "none";
    f.acodec = "aac";
    return f;
}

// A page with two streams, 1080 before 480. The cookie and referer sit on the first format alone,
// so a test can tell whether a task took them from the format that was picked or from elsewhere.
MediaInfo page(bool youTube, bool social)
{
    MediaInfo info;
    info.id = "v1";
    info.title = "Page";
    info.isYouTube = youTube;
    info.isSocialMedia = social;
    info.formats = {video("hd", 1080, "https://cdn.test/hd.mp4"), video("sd", 480, "https://cdn.test/sd.mp4")};
    info.formats.first().cookie = "c=1";
    info.formats.first().referer = "https://site.test/";
    return info;
}

} // namespace

class TestAddDownloads : public QObject {
    Q_OBJECT

private slots:
    // Labels and error texts are compared as English strings below, so the language is fixed
    // before the first test runs.
    void initTestCase() { setCurrentLang(AppLang::en); }

    void customNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("blanks only") << "   "
                                     << "";
        // The two leading blanks and the trailing one go, the double blank inside stays, and the
        // colon turns into an underscore.
        QTest::newRow("colon, inner blanks kept") << "  my  clip: part 1 "
                                                  << "my  clip_ part 1";
        // Nine characters in, nine underscores out: forbidden characters are replaced one for one,
        // not merged or dropped.
        QTest::newRow("all nine") << "<>:\"/\\|?*"
                                  << "_________";
    }
    void customNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        // An absent result and an empty one both compare as "", so the blanks row accepts either.
        // The next check covers a name that was never given, which has to stay absent.
        QCOMPARE(sanitizeCustomName(name).value_or(QString()), clean);
        QVERIFY(!sanitizeCustomName(std::nullopt));
    }

    void pickFormat_data()
    {
        QTest::addColumn<QList<MediaFormat>>("formats");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("audioOnly");
        QTest::addColumn<QString>("picked");
        // Listed from tallest to smallest. With a limit of 720 the 1080 entry is passed over and
        // 720 wins; with 240 nothing fits, so the smallest, 480, is taken instead of nothing.
        const QList<MediaFormat> three{video("1080", 1080), video("720", 720), video("480", 480)};
        QTest::newRow("at most the height") << three << 720 << false << "720";
        QTest::newRow("all taller: smallest") << three << 240 << false << "480";
        // With no sound-only format to be had, the last entry is taken and the height plays no
        // part: 480 is expected although 720 would fit the limit.
        QTest::newRow("audio wanted, none there: last") << three << 720 << true << "480";
        QTest::newRow("audio wanted") << QList<MediaFormat>{video("v", 720), audio("a1"), audio("a2")} << 720 << true
                                      << "a1";
        // Both entries are within 720, but the unknown height ranks as 0 and loses to 360 even
        // though it comes first.
        QTest::newRow("no height counts as 0")
            << QList<MediaFormat>{video("nh", std::nullopt), video("360", 360)} << 720 << false << "360";
        QTest::newRow("no video: first") << QList<MediaFormat>{audio("a1"), audio("a2")} << 720 << false << "a1";
        QTest::newRow("empty") << QList<MediaFormat>{} << 720 << false << "";
    }
    void pickFormat()
    {
        QFETCH(QList<MediaFormat>, formats);
        QFETCH(int, height);
        QFETCH(bool, audioOnly);
        QFETCH(QString, picked);
        const auto f = AddService::pickFormat(formats, height, audioOnly);
        // No pick is folded into an empty id, which is what the row with the empty list expects.
        QCOMPARE(f ? f->format_id : QString(), picked);
    }

    // The selector, label, address and type a preset gives each kind of page.
    void presets_data()
    {
        QTest::addColumn<int>("kind"); // 0 direct, 1 YouTube, 2 social, 3 other
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("audioOnly");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("cookie");
        // The task has to fetch the pending address with its cookie, not the page address the test
        // passes to addWithPreset.
        QTest::newRow("direct with pending address") << 0 << 1080 << false << "direct"
                                                     << "Direct download"
                                                     << "https://mirror.test/f.zip"
                                                     << "sid=9";
        QTest::newRow("youtube 720") << 1 << 720 << false << "best_720"
                                     << "720p HD"
                                     << "https://yt.test/w"
                                     << "";
        QTest::newRow("youtube 360") << 1 << 360 << false << "best_360"
                                     << "360p HD"
                                     << "https://yt.test/w"
                                     << "";
        // The selector still follows the height, but at 2160 the label is no longer the "<height>p
        // HD" form of the two rows above.
        QTest::newRow("youtube 2160") << 1 << 2160 << false << "best_2160"
                                      << "Best Quality (4K)"
                                      << "https://yt.test/w"
                                      << "";
        QTest::newRow("youtube audio") << 1 << 1080 << true << "audio_only"
                                       << "Audio Only"
                                       << "https://yt.test/w"
                                       << "";
        // At 1080 the first stream fits, and its cookie comes along. At 720, in the next row, that
        // stream is too tall, so the 480 one is used and the cookie is empty.
        QTest::newRow("social picks a stream") << 2 << 1080 << false << "direct"
                                               << "1080p"
                                               << "https://cdn.test/hd.mp4"
                                               << "c=1";
        QTest::newRow("social lower") << 2 << 720 << false << "direct"
                                      << "480p"
                                      << "https://cdn.test/sd.mp4"
                                      << "";
        // The page has the same two streams as the social one, yet the task keeps the page address
        // and gets no cookie: streams are picked here for social pages, not for other ones.
        QTest::newRow("other page") << 3 << 1080 << false << "direct"
                                    << "Direct download"
                                    << "https://site.test/p"
                                    << "";
    }
    void presets()
    {
        QFETCH(int, kind);
        QFETCH(int, height);
        QFETCH(bool, audioOnly);
        QFETCH(QString, selector);
        QFETCH(QString, label);
        QFETCH(QString, url);
        QFETCH(QString, cookie);
        ControllerHarness h;
        auto &c = h.c();
        QString address = "https://site.test/p";
        if (kind == 0) {
            h.flow().showOutcome({.info = ControllerHarness::fileInfo("f.zip", "zip"),
                                  .pendingDirectUrl = "https://mirror.test/f.zip",
                                  .pendingDirectCookie = "sid=9"},
                                 {});
            address = "https://site.test/f.zip";
        } else if (kind == 1) {
            h.flow().showOutcome({.info = page(true, false)}, {});
            address = "https://yt.test/w";
        } else {
            h.flow().showOutcome({.info = page(false, kind == 2)}, {});
        }
        h.flow().setPreset(height, audioOnly);
        QStringList toYouTube;
        c.setYouTubeDownloader([&](DownloadTaskPtr task) -> QCoro::Task<void> {
            toYouTube << task->id;
            // The sleep is on the manual clock, which this test does not advance, so the task is
            // still downloading when its status is compared.
            co_await h.clock.sleep(std::chrono::hours(1));
        });
        QCoro::waitFor(h.flow().addWithPreset(address));
        QCOMPARE(c.queue().tasks().size(), 1);
        const auto t = c.queue().tasks().first();
        QCOMPARE(t->formatSelector, selector);
        QCOMPARE(t->qualityLabel, label);
        QCOMPARE(t->url, url);
        QCOMPARE(t->cookie.value_or(QString()), cookie);
        QCOMPARE(t->type, kind == 1 ? DownloadType::youtube : DownloadType::http);
        QCOMPARE(t->isAudioOnly, audioOnly);
        QCOMPARE(t->outputDir, h.dir());
        // A successful add clears the analysis together with the pending address and cookie, so a
        // later add cannot reuse them.
        QVERIFY(!h.flow().analyzedInfo() && !h.flow().pendingDirectUrl() && !h.flow().pendingDirectCookie());
        // Added and started at once, YouTube pages by the YouTube steps.
        QCOMPARE(t->status, DownloadStatus::downloading);
        QCOMPARE(toYouTube.size(), kind == 1 ? 1 : 0);
        QCOMPARE(h.transfers.started.size(), kind == 1 ? 0 : 1);
    }

    // With the rule on, a task that is waiting or running blocks the same address, while one that
    // has ended in whatever way does not. With the rule off even a queued one lets the add
    // through.
    void duplicates_data()
    {
        QTest::addColumn<bool>("prevent");
        QTest::addColumn<DownloadStatus>("existing");
        QTest::addColumn<bool>("added");
        using S = DownloadStatus;
        QTest::newRow("queued") << true << S::queued << false;
        QTest::newRow("scheduled") << true << S::scheduled << false;
        QTest::newRow("running") << true << S::downloading << false;
        QTest::newRow("completed") << true << S::completed << true;
        QTest::newRow("error") << true << S::error << true;
        QTest::newRow("cancelled") << true << S::cancelled << true;
        QTest::newRow("rule off") << false << S::queued << true;
    }
    void duplicates()
    {
        QFETCH(bool, prevent);
        QFETCH(DownloadStatus, existing);
        QFETCH(bool, added);
        ControllerHarness h;
        auto &c = h.c();
        c.setSetting(&AppSettings::preventDuplicates, prevent);
        // The harness adds without scheduling, so the status written by hand on the next line
        // stands when the second add looks at the list.
        auto old = h.add("f");
        old->status = existing;
        h.flow().showOutcome({.info = ControllerHarness::fileInfo("f")}, {});
        QCoro::waitFor(h.flow().addWithPreset(old->url));
        QCOMPARE(c.queue().tasks().size(), added ? 2 : 1);
        QCOMPARE(h.flow().addFailure().value_or(QString()),
                 added ? QString() : QString("This URL is already in the queue"));
        // A refusal leaves the analysis on screen.
        QCOMPARE(h.flow().analyzedInfo().has_value(), !added);
    }

    // The picked format's stream is what the task fetches, so the page address
    // itself is not caught as a duplicate.
    void analyzedSocialFormatUsesItsStream()
    {
        ControllerHarness h;
        auto &c = h.c();
        const MediaInfo info = page(false, true);
        h.flow().showOutcome({.info = info}, {});
        QCoro::waitFor(h.flow().addAnalyzed(info.formats.first(), "https://site.test/p", QString("  my: clip ")));
        // The first add used the analysis up, so it has to be shown again before the second.
        h.flow().showOutcome({.info = info}, {});
        QCoro::waitFor(h.flow().addAnalyzed(info.formats.first(), "https://site.test/p"));
        QCOMPARE(c.queue().tasks().size(), 2);
        // New tasks go to the front, so the last one is the first added, the one given a custom
        // name. "  my: clip " is trimmed and its colon replaced, giving "my_ clip".
        const auto t = c.queue().tasks().last();
        QCOMPARE(t->url, QString("https://cdn.test/hd.mp4"));
        QCOMPARE(*t->referer, QString("https://site.test/"));
        QCOMPARE(*t->customName, QString("my_ clip"));
        // Adding a chosen format keeps that format's own id as the selector, where the social
        // presets above give "direct".
        QCOMPARE(t->formatSelector, QString("hd"));
    }

    void scheduledAddWaitsForItsTime()
    {
        ControllerHarness h;
        auto &c = h.c();
        h.flow().showOutcome({.info = ControllerHarness::fileInfo("f")}, {});
        QCoro::waitFor(h.flow().addWithPreset("https://site.test/f", h.clock.now().addSecs(5)));
        const auto t = c.queue().tasks().first();
        QCOMPARE(t->status, DownloadStatus::scheduled);
        // One jump of 30 seconds passes the start time, 5 seconds ahead, and the task has to be
        // running as soon as advance returns.
        h.clock.advance(std::chrono::seconds(30));
        QCOMPARE(t->status, DownloadStatus::downloading);
    }

    void quickAddOfAnUnreachableLinkAddsNothing()
    {
        ControllerHarness h;
        // Nothing listens there: the analysis fails without leaving the machine.
        QVERIFY(!QCoro::waitFor(h.flow().quickAdd("http://127.0.0.1:9/f.zip")).isAdded());
        QVERIFY(h.c().queue().tasks().isEmpty());
    }

    // Each request gives its own outcome; what added nothing is told on the
    // error card as the add failure, never as the link analysis's error.
    void eachRequestGivesItsOutcome_data()
    {
        using K = AddOutcome::Kind;
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("listed"); // the address is in the list already
        QTest::addColumn<AddOutcome::Kind>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file: added") << "http://127.0.0.1:9/f" << false << K::added << "";
        QTest::newRow("file: duplicate") << "http://127.0.0.1:9/f" << true << K::duplicate
                                         << "This URL is already in the queue";
        QTest::newRow("magnet: failed") << "magnet:?dn=x" << false << K::failed
                                        << "Invalid magnet link: missing info hash";
    }
    void eachRequestGivesItsOutcome()
    {
        QFETCH(QString, link);
        QFETCH(bool, listed);
        QFETCH(AddOutcome::Kind, kind);
        QFETCH(QString, reason);
        ControllerHarness h;
        auto &c = h.c();
        if (listed)
            h.add("f");
        // Counted after the optional task, so the later comparison sees just what this request
        // added: 0 stays 0 or becomes 1, and the duplicate row stays at 1.
        const qsizetype before = c.queue().tasks().size();
        AddOutcome outcome;
        // A magnet link needs no analysis and gives its outcome directly, with nothing to wait
        // for. The one in the table has a name but no hash, so it fails at once.
        if (link.startsWith("magnet:")) {
            outcome = h.flow().addMagnet(link);
        } else {
            h.flow().showOutcome({.info = ControllerHarness::fileInfo("f")}, link);
            outcome = QCoro::waitFor(h.flow().addWithPreset(link));
        }
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(c.queue().tasks().size(), before + (outcome.isAdded() ? 1 : 0));
        // The outcome has to hand back the queued task itself, found at the front because new
        // tasks are placed there.
        if (outcome.isAdded())
            QCOMPARE(outcome.task, c.queue().tasks().first());
        QVERIFY(!outcome.torrent);
        QVERIFY(!h.flow().analyzeError());
        // The reason is empty for an added task, so these two comparisons also prove that success
        // leaves no error on show.
        QCOMPARE(h.flow().addFailure().value_or(QString()), reason);
        QCOMPARE(h.flow().shownError().value_or(QString()), reason);
        // The error card's close forgets it; the next analysis would too.
        h.flow().clearAnalysis();
        QVERIFY(!h.flow().shownError());
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAddDownloads)
#include "tst_AddDownloads.moc"
