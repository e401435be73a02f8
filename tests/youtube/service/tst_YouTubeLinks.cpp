/*
 * Checks the functions around a YouTube link: recognising it, rewriting a Shorts address, wording
 * a view count, listing the formats of a manifest and turning an exception into a message for the
 * user. Links, counts and errors are driven by tables with one expected value per row. The format
 * tests share exampleManifest(), so the positions they index depend on its six streams and on the
 * order manifestFormats() gives them.
 */
#include "core/texts/Localisation.h"
#include "extractors/TimeLimit.h"
#include "tests/youtube/service/StreamFixtures.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/VideoId.h"
#include "youtube/service/YouTubeLinks.h"

#include <QTest>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

// An exception_ptr column lets one table hold errors of different types without cutting them down
// to a common base.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestYouTubeLinks : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The expected view counts and error messages are the English
    // texts, so another language would fail them.
    void initTestCase() { setCurrentLang(AppLang::en); }

    void youTubeLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("isYouTube");
        // clang-format off
        QTest::newRow("watch") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ" << true;
        // Capitals in the host make no difference here, unlike in the Shorts rewrite tested
        // further down.
        QTest::newRow("capitals") << "https://WWW.YOUTUBE.COM/watch?v=dQw4w9WgXcQ" << true;
        QTest::newRow("no www") << "https://youtube.com/watch?v=dQw4w9WgXcQ" << true;
        QTest::newRow("short link") << "https://youtu.be/dQw4w9WgXcQ?t=42" << true;
        QTest::newRow("mobile") << "https://m.youtube.com/watch?v=dQw4w9WgXcQ" << true;
        QTest::newRow("music") << "https://music.youtube.com/watch?v=dQw4w9WgXcQ" << true;
        // m and music pass, but a sub-domain is not accepted merely for belonging to youtube.com.
        QTest::newRow("other sub-domain") << "https://gaming.youtube.com/watch?v=dQw4w9WgXcQ" << false;
        // The host ends in "youtube.com" without a dot before it, so a plain suffix test would let
        // it through.
        QTest::newRow("look-alike") << "https://notyoutube.com/watch?v=dQw4w9WgXcQ" << false;
        // The text has the form of a video id, but without a host it is no link.
        QTest::newRow("bare id") << "dQw4w9WgXcQ" << false;
        // The bracket is never closed, so this does not parse as an address; the answer has to be
        // false, not an exception.
        QTest::newRow("not an address") << "http://[broken" << false;
        // clang-format on
    }
    void youTubeLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, isYouTube);
        QCOMPARE(isYouTubeLink(link), isYouTube);
    }

    void shortsAndIds_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");
        // clang-format off
        QTest::newRow("shorts with query") << "https://www.youtube.com/shorts/dQw4w9WgXcQ?feature=share" << "dQw4w9WgXcQ";
        QTest::newRow("short link with time") << "https://youtu.be/dQw4w9WgXcQ?t=42" << "dQw4w9WgXcQ";
        QTest::newRow("watch with list") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123" << "dQw4w9WgXcQ";
        QTest::newRow("channel") << "https://www.youtube.com/@someone" << "";
        // clang-format on
    }
    void shortsAndIds()
    {
        QFETCH(QString, link);
        QFETCH(QString, id);
        // The rewrite runs first on every row, so links that are not Shorts must come out of it
        // still fit for VideoId::parse().
        QCOMPARE(VideoId::parse(rewriteShortsLink(link)).value_or(QString()), id);
    }
    void shortsRewriteGivesTheWatchPage()
    {
        QCOMPARE(rewriteShortsLink(QStringLiteral("https://youtube.com/shorts/dQw4w9WgXcQ?feature=share")),
                 QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
        QCOMPARE(rewriteShortsLink(QStringLiteral("https://YOUTUBE.COM/shorts/dQw4w9WgXcQ")),
                 QStringLiteral("https://YOUTUBE.COM/shorts/dQw4w9WgXcQ")); // the match is case-sensitive
    }

    void viewCounts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << qint64(999) << "999 views";
        // From 1000 on the count is shortened, and in thousands it has no decimals.
        QTest::newRow("1000") << qint64(1000) << "1K views";
        // The unit is chosen before rounding: 999,999 is below a million, so it stays in K and
        // rounds up to 1000K instead of becoming 1M.
        QTest::newRow("999999") << qint64(999'999) << "1000K views";
        // Millions keep one decimal: 1.234567 becomes 1.2.
        QTest::newRow("1234567") << qint64(1'234'567) << "1.2M views";
        QTest::newRow("2500000") << qint64(2'500'000) << "2.5M views";
    }
    void viewCounts()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(formatViewCount(count), text);
    }

    void formatListAndOrder()
    {
        const QList<MediaFormat> formats = manifestFormats(exampleManifest());
        QStringList ids;
        for (const MediaFormat &f : formats)
            ids << f.format_id + QLatin1Char('.') + f.ext;
        // The muxed stream leads, then the videos follow from tallest to lowest, which moves 271
        // ahead of 137 and 136. Audio closes the list, 140 before 251 although 251 has the higher
        // bitrate. The ids of separate streams carry a suffix, and audio in MP4 or WebM gets the
        // extension m4a or weba.
        QCOMPARE(ids,
                 (QStringList{"18.mp4", "271_video.webm", "137_video.mp4", "136_video.mp4", "140_audio.m4a",
                              "251_audio.weba"}));
        // Index 4 here and 2 below rely on the order just checked.
        const MediaFormat &audio = formats[4];
        // A kilobit counts 1024 bits: 131,072 / 1024 is 128.0, while dividing by 1000 would give
        // 131.072.
        QCOMPARE(audio.tbr, 128.0);
        QCOMPARE(audio.format_note, QStringLiteral("Audio 128kbps"));
        // The missing side of a stream is the word "none", not an unset value.
        QCOMPARE(audio.vcodec, QStringLiteral("none"));
        QVERIFY(!audio.height && !audio.fps);
        const MediaFormat &video = formats[2];
        QCOMPARE(video.acodec, QStringLiteral("none"));
        QCOMPARE(video.height, 1080);
        QCOMPARE(video.stream_url, QStringLiteral("https://rr1.googlevideo.com/videoplayback/137"));
        QVERIFY(!video.format_note && !video.filesize_approx && !video.quality);
    }

    void keepMuxed()
    {
        const QList<MediaFormat> kept = keepMuxedFormats(manifestFormats(exampleManifest()));
        // Six formats shrink to two: the muxed 18, and one entry that replaces both audio streams.
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].format_id, QStringLiteral("18"));
        QCOMPARE(kept[1].format_id, QStringLiteral("audio_only"));
        // The pseudo format carries the codec of the MP4 audio 140, not the opus of 251.
        QCOMPARE(kept[1].acodec, QStringLiteral("mp4a.40.2"));
        QCOMPARE(kept[1].format_note, QStringLiteral("Audio Only"));
        // No audio-only input, no pseudo format.
        const QList<MediaFormat> videoOnlyInput =
            keepMuxedFormats(manifestFormats(StreamManifest({muxed(18, 360), videoOnly(137, 1080)})));
        // The muxed stream has sound of its own, but that alone does not bring in the audio_only
        // entry.
        QCOMPARE(videoOnlyInput.size(), 1);
    }

    void errorMapping_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("message");
        // make_exception_ptr() stores its argument by static type, so the generic parameter keeps
        // each error's own class for the mapping to catch.
        auto e = [](auto error) { return std::make_exception_ptr(error); };
        // clang-format off
        QTest::newRow("purchase") << e(VideoRequiresPurchaseException("needs a purchase")) << "Members only content";
        QTest::newRow("sign in") << e(VideoUnplayableException("Video 'x' is unplayable. Reason: 'Please Sign In'")) << "Login required or age-restricted";
        QTest::newRow("bot") << e(VideoUnplayableException("Confirm you're not a bot")) << "Login required or age-restricted";
        QTest::newRow("unavailable") << e(VideoUnavailableException("Video 'x' is not available")) << "Video not available in your region";
        QTest::newRow("time limit") << e(TimeLimitExceeded()) << "Connection failed";
        // The message of an AppError reaches the user unchanged.
        QTest::newRow("app error") << e(AppError("Unsupported URL")) << "Unsupported URL";
        // The same exception type as in the next two rows, so there the text must decide between
        // passing it on and asking for a login.
        QTest::newRow("private") << e(FatalFailureException("This video is private")) << "This video is private";
        QTest::newRow("age-restricted") << e(FatalFailureException("age-restricted content")) << "Login required or age-restricted";
        QTest::newRow("confirm your age") << e(FatalFailureException("Please confirm your age")) << "Login required or age-restricted";
        // "page" contains "age", so a bare search for those letters would wrongly report an age
        // limit. The fallback text names the exception type here, while the plain Error of the
        // next row shows its message alone.
        QTest::newRow("page is not age") << e(TransientFailureException("Failed to fetch the watch page")) << "Failed to read video info: TransientFailureException: Failed to fetch the watch page";
        QTest::newRow("network") << e(Error("Connection refused")) << "Failed to read video info: Connection refused";
        // clang-format on
    }
    void errorMapping()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, message);
        // The mapped error is returned, not thrown, so its message can be read directly.
        QCOMPARE(analysisError(error).message(), message);
    }
};

QTEST_GUILESS_MAIN(TestYouTubeLinks)
#include "tst_YouTubeLinks.moc"
