/*
 * Checks the small value types behind the stream lookup without any server: ids parsed from text,
 * printed forms, quality labels, container names, the order of streams and the text of exceptions.
 * Most tests come in pairs, where a _data slot fills a table and the slot of the same name runs
 * once per row. The comparator test builds its streams with stream() and checks the order twice,
 * through streamLess() and through the table a StreamManifest prints.
 */
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/StreamInfo.h"
#include "youtube/clipforge/StreamValues.h"
#include "youtube/clipforge/VideoId.h"

#include <QTest>

using namespace kestro::clipforge;

namespace {

// Container and frame rate are fixed, which is where "mp4" and "p30" in the expected texts come
// from. Fields not set here keep their defaults.
StreamInfo stream(StreamInfo::Kind kind, qint64 tag, qint64 bits, VideoResolution res = {})
{
    StreamInfo s;
    s.kind = kind;
    s.tag = tag;
    s.bitrate = Bitrate{bits};
    s.videoResolution = res;
    s.container = Container{QStringLiteral("mp4")};
    s.framerate = Framerate{30};
    return s;
}

} // namespace

class TestClipforgeValues : public QObject {
    Q_OBJECT
private slots:
    // An empty second column means that the text must be refused. The accepted rows all lead to
    // the same id, so only the form of the address differs between them.
    void videoIdParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id"); // empty: none
        QTest::newRow("bare id") << "dQw4w9WgXcQ"
                                 << "dQw4w9WgXcQ";
        QTest::newRow("watch") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ"
                               << "dQw4w9WgXcQ";
        QTest::newRow("watch, more query") << "https://youtube.com/watch?feature=share&v=dQw4w9WgXcQ&t=4"
                                           << "dQw4w9WgXcQ";
        QTest::newRow("mobile watch") << "https://m.youtube.com/watch?v=dQw4w9WgXcQ"
                                      << "dQw4w9WgXcQ";
        QTest::newRow("short link") << "https://youtu.be/dQw4w9WgXcQ?t=10"
                                    << "dQw4w9WgXcQ";
        QTest::newRow("embed") << "https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1"
                               << "dQw4w9WgXcQ";
        QTest::newRow("shorts") << "https://www.youtube.com/shorts/dQw4w9WgXcQ"
                                << "dQw4w9WgXcQ";
        // A query is refused after a shorts address, although the embed and live rows accept one.
        // The forms are matched separately, and a change to one must not be assumed for the
        // others.
        QTest::newRow("shorts with query") << "https://www.youtube.com/shorts/dQw4w9WgXcQ?si=x"
                                           << "";
        QTest::newRow("live") << "https://www.youtube.com/live/dQw4w9WgXcQ?si=abc"
                              << "dQw4w9WgXcQ";
        QTest::newRow("music") << "https://music.youtube.com/watch?v=dQw4w9WgXcQ&list=x"
                               << "dQw4w9WgXcQ";
        // An id has exactly 11 characters; this row has 10 and the next one 12.
        QTest::newRow("too short") << "dQw4w9WgXc"
                                   << "";
        QTest::newRow("too long") << "dQw4w9WgXcQQ"
                                  << "";
        QTest::newRow("bad char") << "dQw4w9WgXc!"
                                  << "";
        QTest::newRow("watch, bad id") << "https://www.youtube.com/watch?v=short"
                                       << "";
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("empty") << ""
                               << "";
        // Path and query are those of a valid watch address, so only the host can cause the
        // refusal.
        QTest::newRow("other site") << "https://vimeo.com/watch?v=dQw4w9WgXcQ"
                                    << "";
    }
    // Checks both ways in for each text: parse() answers a bad one with an empty optional, while
    // the constructor throws an ArgumentError that names the argument.
    void videoIdParse()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        const auto parsed = VideoId::parse(text);
        // A missing result turns into an empty string here, to match the empty cells of the table.
        QCOMPARE(parsed.value_or(QString()), id);
        if (id.isEmpty()) {
            try {
                // The braces matter: VideoId(text); would declare a new variable called text
                // instead of building an id from the existing one.
                VideoId{text};
                // Reached only if the constructor accepted the text; the macro then fails the test
                // and returns.
                QFAIL("no ArgumentError");
            } catch (const ArgumentError &e) {
                QCOMPARE(e.argumentName(), QStringLiteral("idOrUrl"));
                QCOMPARE(e.message(), QStringLiteral("Invalid YouTube video ID or URL"));
            }
        } else {
            QCOMPARE(VideoId(text).value(), id);
        }
    }

    void channelId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        // "UC" plus 22 letters gives the 24 characters of a channel id. The row with the last one
        // chopped off has 23 and must be refused.
        const QString uc = QStringLiteral("UCabcdefghijklmnopqrstuv");
        QTest::newRow("id") << uc << uc;
        QTest::newRow("address with query") << "https://www.youtube.com/channel/" + uc + "?view=0" << uc;
        QTest::newRow("not UC") << "UXabcdefghijklmnopqrstuv"
                                << "";
        QTest::newRow("23 chars") << uc.chopped(1) << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void channelId()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QCOMPARE(ChannelId::parse(text).value_or(QString()), id);
        if (id.isEmpty())
            QVERIFY_THROWS_EXCEPTION(ArgumentError, ChannelId{text});
    }

    // The texts are produced while the table is filled, so textForms() only compares two strings,
    // and an error in a toString() would surface here.
    void textForms_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        // Units step by 1024, not 1000: 1048576 is 1024 * 1024 and prints as 1.00 Mbit/s, 1536 /
        // 1024 gives 1.50 Kbit/s, and 1023 is still below the first step.
        QTest::newRow("1 Mbit") << Bitrate{1048576}.toString() << "1.00 Mbit/s";
        QTest::newRow("1023 bit") << Bitrate{1023}.toString() << "1023.00 Bit/s";
        QTest::newRow("1.5 Kbit") << Bitrate{1536}.toString() << "1.50 Kbit/s";
        // The LL suffix makes the product 64 bits wide. 3 * 1024^3 is 3221225472, which does not
        // fit in a 32-bit int.
        QTest::newRow("Gbit") << Bitrate{3LL * 1024 * 1024 * 1024}.toString() << "3.00 Gbit/s";
        QTest::newRow("0 B") << FileSize{0}.toString() << "0.00 B";
        QTest::newRow("2.5 MB") << FileSize{2621440}.toString() << "2.50 MB";
        QTest::newRow("resolution") << VideoResolution{1920, 1080}.toString() << "1920x1080";
        QTest::newRow("framerate") << Framerate{30}.toString() << "30fps";
        QTest::newRow("quality") << qualityText(VideoQuality::high720) << "VideoQuality.high720";
        QTest::newRow("source") << sourceText(StreamSource::dash) << "StreamSource.dash";
        QTest::newRow("track") << AudioTrack{"English", "en.4", true}.toString()
                               << "AudioTrack(displayName: English, id: en.4, audioIsDefault: true)";
        StreamInfo video = stream(StreamInfo::Kind::videoOnly, 137, 1, {1920, 1080});
        QTest::newRow("video-only") << video.toString() << "Video-only (137 | 1920x1080p30 | mp4)";
        // Reusing the object is fine because the row above already stores its finished text. Only
        // the prefix may change with the kind.
        video.kind = StreamInfo::Kind::hlsMuxed;
        QTest::newRow("hls muxed") << video.toString() << "[HLS] Muxed (137 | 1920x1080p30 | mp4)";
        // Plain audio prints a third part even when it has no value, as "null"; the HLS form in
        // the next row has no such part.
        QTest::newRow("audio-only") << stream(StreamInfo::Kind::audioOnly, 140, 1).toString()
                                    << "Audio-only (140 | mp4 | null)";
        QTest::newRow("hls audio") << stream(StreamInfo::Kind::hlsAudioOnly, 233, 1).toString()
                                   << "[HLS] Audio-only (233 | mp4)";
    }
    void textForms()
    {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }

    // The height decides: "3840x2160" maps by its 2160 and "1080p60" ignores the frame rate at the
    // end. Upper case is accepted, and text without a known height gives unknown. The enum is kept
    // as int, so a failed comparison prints numbers.
    void qualityFromLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("quality");
        QTest::newRow("1080p60") << "1080p60" << int(VideoQuality::high1080);
        QTest::newRow("3840x2160") << "3840x2160" << int(VideoQuality::high2160);
        QTest::newRow("1440p") << "1440p" << int(VideoQuality::high1440);
        QTest::newRow("144p") << "144p" << int(VideoQuality::low144);
        QTest::newRow("256x144") << "256x144" << int(VideoQuality::low144);
        QTest::newRow("240P") << "240P" << int(VideoQuality::low240);
        QTest::newRow("4320p") << "4320p" << int(VideoQuality::high4320);
        QTest::newRow("DASH") << "DASH" << int(VideoQuality::unknown);
        QTest::newRow("empty") << "" << int(VideoQuality::unknown);
    }
    void qualityFromLabels()
    {
        QFETCH(QString, label);
        QFETCH(int, quality);
        QCOMPARE(int(qualityFromLabel(label)), quality);
        // A stream may have no label at all, which has to give the same result as one that cannot
        // be read.
        QCOMPARE(int(qualityFromLabel(std::nullopt)), int(VideoQuality::unknown));
    }

    // Names are matched without regard to case and stored in lower case. An unsupported one throws
    // instead of yielding a container with that name.
    void containers()
    {
        QCOMPARE(Container::parse(QStringLiteral("WebM")).name, QStringLiteral("webm"));
        QCOMPARE(Container::parse(QStringLiteral("m3u8")).name, QStringLiteral("m3u8"));
        try {
            Container::parse(QStringLiteral("mkv"));
            QFAIL("accepted mkv");
        } catch (const ArgumentError &e) {
            QCOMPARE(e.argumentName(), QStringLiteral("name"));
            QCOMPARE(e.message(), QStringLiteral("Valid values: mp4, webm, 3gpp"));
        }
    }

    void comparatorOrdersAudioFirstThenResolutionThenBitrate()
    {
        // Width is compared first; in the second pair the widths are equal at 1280, so the heights
        // 720 and 1080 decide.
        QVERIFY(VideoResolution({1280, 720}) < VideoResolution({1920, 1080}));
        QVERIFY(VideoResolution({1280, 720}) < VideoResolution({1280, 1080}));
        const StreamInfo audioLow = stream(StreamInfo::Kind::audioOnly, 139, 48000);
        // An HLS kind on purpose: it must sort with the audio streams just like the plain
        // audio-only one.
        const StreamInfo audioHigh = stream(StreamInfo::Kind::hlsAudioOnly, 140, 128000);
        // The bitrates run against the resolutions, 9000000 for the smaller picture and 100 for
        // the larger, so an order by bitrate would be noticed.
        const StreamInfo small = stream(StreamInfo::Kind::videoOnly, 136, 9000000, {1280, 720});
        const StreamInfo large = stream(StreamInfo::Kind::muxed, 137, 100, {1920, 1080});
        QVERIFY(streamLess(audioHigh, small));
        QVERIFY(!streamLess(small, audioLow));
        QVERIFY(streamLess(audioLow, audioHigh));
        QVERIFY(streamLess(small, large)); // resolution before bitrate
        // The manifest gets the tags as 137, 140, 136, 139 and its table must list them as 139,
        // 140, 136, 137.
        const QStringList lines =
            StreamManifest({large, audioHigh, small, audioLow}).toString().split(QLatin1Char('\n'));
        // One header line and four streams. A line break at the end would give a sixth, empty
        // part.
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].startsWith(QLatin1String("format code")));
        QStringList tags;
        for (const QString &l : lines.mid(1))
            tags.append(l.section(QLatin1Char(' '), 0, 0));
        QCOMPARE(tags, (QStringList{"139", "140", "136", "137"}));
        QVERIFY(lines[2].contains(QLatin1String("~125.00 Kbit/s")));
        QVERIFY(lines[3].contains(QLatin1String("video only")));
        // The columns line up under the header cells.
        QCOMPARE(lines[3].indexOf(QLatin1String("mp4")), lines[0].indexOf(QLatin1String("extension")));
    }

    // Covers the text of a single exception and of one that carries others. The nested ones follow
    // the outer message between "---" lines, each in its own toString() form, and the wording is
    // compared literally.
    void exceptionTextForms()
    {
        const FatalFailureException fatal(messages::fatalFailure(QStringLiteral("GET https://x"), 403));
        QVERIFY(fatal.toString().startsWith(QLatin1String("FatalFailureException: Failed to perform")));
        QVERIFY(fatal.message().endsWith(QLatin1String("Response: (403)\n")));
        const VideoUnavailableException inner(QStringLiteral("gone"));
        const ClipforgeException outer(QStringLiteral("outer"), {std::make_shared<VideoUnavailableException>(inner)});
        QCOMPARE(outer.toString(),
                 QStringLiteral("ClipforgeException: outer\n\nAdditionally these exceptions where "
                                "thrown in the stack\n---\nVideoUnavailableException: gone\n---\n"));
        // what() must return the full text including the nested exceptions, so code that catches
        // only std::exception still sees them.
        QCOMPARE(QString::fromUtf8(outer.what()), outer.toString());
    }
};

QTEST_GUILESS_MAIN(TestClipforgeValues)
#include "tst_ClipforgeValues.moc"
