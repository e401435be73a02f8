/*
 * Runs chooseStreams() and its helpers over small hand-built manifests and compares each resulting
 * plan as one line of text. describe() makes that line, so a table row can state the chosen tags,
 * the extension and the height together. The tables follow Qt Test's pattern: a function ending in
 * _data fills the rows, and the function of the same name runs once for each.
 */
#include "tests/youtube/service/StreamFixtures.h"
#include "youtube/service/StreamChoice.h"

#include <QTest>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

// addColumn() and QFETCH need the manifest type known to Qt's meta-type system.
Q_DECLARE_METATYPE(kestro::clipforge::StreamManifest)

namespace {

// "tag" for one stream, "video+audio" for a pair, "x" for an extraction, "-" for none.
QString describe(const std::optional<YouTubeDownloadPlan> &plan)
{
    if (!plan)
        return QStringLiteral("-");
    // Takes what follows the last slash, which in the fixture addresses is the tag:
    // ".../videoplayback/137" gives "137".
    auto tagOf = [](const QString &url) { return url.section(QLatin1Char('/'), -1); };
    QString text = tagOf(plan->url);
    if (plan->audioUrl)
        text += QLatin1Char('+') + tagOf(*plan->audioUrl);
    if (plan->extractAudio)
        text += QStringLiteral(" x");
    // Extension and height close the line, so the pair of 137 and 140 reads "137+140 mp4 1080". A
    // plan without a height ends in "-".
    return text + QLatin1Char(' ') + plan->ext + QLatin1Char(' ')
        + (plan->height ? QString::number(*plan->height) : QStringLiteral("-"));
}

} // namespace

class TestStreamChoice : public QObject {
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<StreamManifest>("manifest");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<bool>("audioOnly");
        QTest::addColumn<QString>("plan");
        const StreamManifest full({muxed(18, 360), muxed(22, 720), videoOnly(137, 1080), videoOnly(136, 720),
                                   videoOnly(134, 360), audioOnly(140, 131072)});
        // The 1080p stream is WebM here, so a search for MP4 video has to go down to 136 at 720.
        const StreamManifest no137(
            {muxed(18, 360), videoOnly(136, 720), videoOnly(299, 1080, "webm", "vp9"), audioOnly(140, 131072)});
        // clang-format off
        QTest::newRow("muxed tag") << full << "18" << false << "18 mp4 360";
        QTest::newRow("video tag pair") << full << "137_video" << false << "137+140 mp4 1080";
        QTest::newRow("tag missing: table height") << no137 << "137_video" << false << "136+140 mp4 720";
        // A tag that no stream has is treated as a wish for 1080, not as a failure.
        QTest::newRow("unknown tag: 1080") << full << "999" << false << "137+140 mp4 1080";
        // The muxed 18 and the MP4 video 134 both have 360 lines; the single stream is preferred
        // to a pair.
        QTest::newRow("preset 360: muxed wins") << full << "best_360" << false << "18 mp4 360";
        // The 480p video is WebM and is passed over, which leaves the muxed stream below the
        // wanted height.
        QTest::newRow("preset 480: only muxed 360") << StreamManifest({muxed(18, 360), videoOnly(244, 480, "webm", "vp9"), audioOnly(140, 131072)}) << "best_480" << false << "18 mp4 360";
        QTest::newRow("preset 240: no muxed that low") << StreamManifest({muxed(18, 360), videoOnly(133, 240), audioOnly(140, 131072)}) << "best_240" << false << "133+140 mp4 240";
        QTest::newRow("no audio to join: muxed") << StreamManifest({muxed(22, 720), videoOnly(137, 1080)}) << "best_1080" << false << "22 mp4 720";
        // The one stream is taller than asked, and it is still preferred to having no plan.
        QTest::newRow("nothing below: tallest muxed") << StreamManifest({muxed(22, 720)}) << "best_480" << false << "22 mp4 720";
        QTest::newRow("nothing at all") << StreamManifest({videoOnly(137, 1080)}) << "best_1080" << false << "-";
        // The codec counts before the bitrate: av01 loses although it has 9,000,000 bits per
        // second against 4,000,000.
        QTest::newRow("avc1 over av01") << StreamManifest({videoOnly(399, 1080, "mp4", "av01.0.08M.08", 9'000'000), videoOnly(137, 1080), audioOnly(140, 131072)}) << "best_1080" << false << "137+140 mp4 1080";
        // Tag 1 loses with 100; tags 2 and 3 tie at 300, and manifest order decides for 2.
        QTest::newRow("higher bitrate, earlier on a tie") << StreamManifest({videoOnly(1, 1080, "mp4", "avc1", 100), videoOnly(2, 1080, "mp4", "avc1", 300), videoOnly(3, 1080, "mp4", "avc1", 300), audioOnly(140, 131072)}) << "best_1080" << false << "2+140 mp4 1080";
        // By bitrate alone 258 would win, with 393,216 bits per second against 131,072.
        QTest::newRow("avoided audio tag") << StreamManifest({videoOnly(137, 1080), audioOnly(258, 384 * 1024), audioOnly(140, 131072)}) << "best_1080" << false << "137+140 mp4 1080";
        // An avoided tag is a last resort, not a forbidden one.
        QTest::newRow("only avoided audio") << StreamManifest({videoOnly(137, 1080), audioOnly(258, 384 * 1024)}) << "best_1080" << false << "137+258 mp4 1080";
        QTest::newRow("4k label") << StreamManifest({videoOnly(313, 2160), videoOnly(137, 1080), audioOnly(140, 131072)}) << "Best 4K" << false << "313+140 mp4 2160";
        // With audioOnly set, the video tag in the selector has no effect. The container counts
        // before the bitrate, so 140 beats 251 in spite of 131,072 against 160,000.
        QTest::newRow("audio: mp4 first") << StreamManifest({audioOnly(251, 160000, "webm", "opus"), audioOnly(140, 131072)}) << "137" << true << "140 m4a -";
        QTest::newRow("audio: webm only") << StreamManifest({audioOnly(250, 70000, "webm", "opus"), audioOnly(251, 160000, "webm", "opus")}) << "audio_only" << true << "251 weba -";
        // The muxed stream has sound, yet it is not offered as a source for an audio request.
        QTest::newRow("audio: none") << StreamManifest({muxed(18, 360)}) << "audio_only" << true << "-";
        // clang-format on
    }
    void choice()
    {
        QFETCH(StreamManifest, manifest);
        QFETCH(QString, selector);
        QFETCH(bool, audioOnly);
        QFETCH(QString, plan);
        QCOMPARE(describe(chooseStreams(manifest, selector, audioOnly)), plan);
    }

    void pairCarriesBothSizes()
    {
        // The two sizes differ, so a swap or a sum of them would show in the comparisons below.
        const StreamManifest m({stream(StreamInfo::Kind::videoOnly, 137, "mp4", 1080, 1, "avc1", 90'000'000),
                                stream(StreamInfo::Kind::audioOnly, 140, "mp4", 0, 131072, "mp4a.40.2", 10'000'000)});
        const auto plan = chooseStreams(m, QStringLiteral("best_1080"), false);
        QVERIFY(plan && plan->isPair());
        QCOMPARE(plan->size, 90'000'000);
        QCOMPARE(plan->audioSize, 10'000'000);
        QVERIFY(!plan->extractAudio);
    }

    void heightsFromLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("height");
        QTest::newRow("preset 1080") << "best_1080" << 1080;
        QTest::newRow("preset 2160") << "best_2160" << 2160;
        // The label has no "2160" in it: "4K" itself stands for that height.
        QTest::newRow("4k in any case") << "Ultra 4K" << 2160;
        // A label without digits falls back to 1080.
        QTest::newRow("audio_only") << "audio_only" << 1080;
        // Of two runs of digits the first counts, so 1440 is ignored.
        QTest::newRow("first run") << "x720y1440" << 720;
    }
    void heightsFromLabels()
    {
        QFETCH(QString, label);
        QFETCH(int, height);
        QCOMPARE(heightFromFormatLabel(label), height);
    }

    void bestMuxed()
    {
        QCOMPARE(describe(bestMuxedPlan(StreamManifest({muxed(18, 360), muxed(22, 720, "mp4")}))),
                 QStringLiteral("22 mp4 720"));
        // A video-only stream never stands in for a muxed one, even when it is all there is.
        QCOMPARE(describe(bestMuxedPlan(StreamManifest({videoOnly(137, 1080)}))), QStringLiteral("-"));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestStreamChoice)
#include "tst_StreamChoice.moc"
