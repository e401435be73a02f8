/*
 * Checks how HLS and DASH manifest texts become stream data, without any network. For each format,
 * one test parses a complete fixture and compares the resulting streams field by field, and a
 * table of small broken or odd texts checks which are refused. Refusal means a FormatError; the
 * HLS table records only whether one was thrown, while the DASH table also looks for a part of its
 * message. Two helpers wrap the rows' fragments in a valid frame, so that a row fails for its own
 * reason.
 */
#include "tests/youtube/YouTubeFixtures.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/DashManifest.h"
#include "youtube/clipforge/HlsManifest.h"

#include <QTest>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

namespace {

// Puts the usual two header lines before the entries. The rows that need another beginning write
// their text out in full.
QString hlsWith(const QString &lines)
{
    return QStringLiteral("#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n") + lines;
}

// The absolute base address matters: without one a stream is refused, and rows about something
// else would fail for that reason instead.
QString mpdWith(const QString &period)
{
    return QStringLiteral("<MPD><BaseURL>https://root.example/</BaseURL><Period>") + period
        + QStringLiteral("</Period></MPD>");
}

} // namespace

class TestClipforgeManifests : public QObject {
    Q_OBJECT
private slots:
    void hlsMasterPlaylist()
    {
        const HlsManifest manifest = HlsManifest::parse(QString::fromUtf8(youTubeFixture("hls.m3u8")));
        // Entries count all renditions, including the one that streamData() drops below.
        QCOMPARE(manifest.entries().size(), 4);
        // Attribute values keep their quotation marks, so a reader of the raw attributes has to
        // strip them.
        QCOMPARE(manifest.entries()[0].attributes.value("GROUP-ID"), QStringLiteral("\"233\""));
        const auto data = manifest.streamData();
        QCOMPARE(data.size(), 3); // the subtitles rendition is skipped

        // The reference points into data, which must stay alive while it is used.
        const StreamData &audio = *data[0];
        QCOMPARE(audio.tag(), 233);
        QVERIFY(audio.isAudioOnly());
        QCOMPARE(audio.contentLength(), 1000000);
        QCOMPARE(audio.bitrate(), 80000); // 8 * 1000000 / 100.0

        const StreamData &muxed = *data[1];
        QCOMPARE(muxed.tag(), 95);
        QVERIFY(!muxed.isAudioOnly() && !muxed.isVideoOnly());
        QCOMPARE(muxed.contentLength(), 5000);
        QCOMPARE(muxed.bitrate(), 1500000);
        QCOMPARE(muxed.videoCodec(), QStringLiteral("avc1.4d401f"));
        QCOMPARE(muxed.audioCodec(), QStringLiteral("mp4a.40.2"));
        QCOMPARE(muxed.qualityLabel(), QStringLiteral("1280x720"));
        QCOMPARE(muxed.framerate(), 30);
        // The number of the audio group, which is also the tag of the audio stream above, so the
        // two can be matched.
        QCOMPARE(muxed.audioItag(), 233);
        // The video codec comes first and the audio codec second, joined by a comma.
        QCOMPARE(muxed.codec().toString(),
                 QStringLiteral("application/vnd.apple.mpegurl; codecs=\"avc1.4d401f,mp4a.40.2\""));

        const StreamData &video = *data[2];
        // This holds although audioCodec() is set below, so whether a stream carries sound must be
        // asked here and not read from the codec fields.
        QVERIFY(video.isVideoOnly());
        QCOMPARE(video.framerate(), std::nullopt);                   // 29.970 is no integer
        QCOMPARE(video.audioCodec(), QStringLiteral("avc1.4d401e")); // one codec serves as both
        // The single codec is therefore written twice in the joined parameter.
        QCOMPARE(video.codec().parameter("codecs"), QStringLiteral("avc1.4d401e,avc1.4d401e"));
    }

    void hlsHostileInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fails");
        // A valid address for rows whose point lies elsewhere. The part after sgovp is
        // percent-encoded and reads clen=10.
        const QString tail = QStringLiteral("https://m.example/itag/95/sgovp/clen%3D10/x\n");
        QTest::newRow("media without URI") << hlsWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\n") << true;
        // The address is expected on the line after the tag, and here the text ends first.
        QTest::newRow("stream-inf on the last line") << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1") << true;
        QTest::newRow("no itag") << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://m.example/x/sgovp/clen%3D1\n")
                                 << true;
        QTest::newRow("bad itag") << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://m.example/itag/9x/y\n") << true;
        // Twenty digits, while the largest signed 64-bit number has nineteen. The clen row below
        // does the same for the length.
        QTest::newRow("itag beyond 64 bits")
            << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://m.example/itag/99999999999999999999/y\n") << true;
        QTest::newRow("clen beyond 64 bits")
            << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://m.example/itag/1/sgovp/clen%3D99999999999999999999\n")
            << true;
        // Each length fits by itself, being 807 below the largest signed 64-bit number. Only their
        // sum overflows, so the addition needs its own check.
        QTest::newRow("two parts sum beyond 64 bits")
            << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://m.example/itag/1/sgoap/clen%3D9223372036854775000"
                       "/sgovp/clen%3D9223372036854775000\n")
            << true;
        // Without BANDWIDTH the bitrate is worked out as 8 * length / duration, here 8 * 10 / 0.0,
        // which has no usable result. The next row lacks the duration altogether.
        QTest::newRow("dur=0.0 without bandwidth")
            << hlsWith("#EXT-X-MEDIA:URI=\"https://m.example/itag/1/sgoap/clen%3D10%3Bdur%3D0.0\",TYPE=AUDIO\n")
            << true;
        QTest::newRow("no dur without bandwidth")
            << hlsWith("#EXT-X-MEDIA:URI=\"https://m.example/itag/1/sgoap/clen%3D10\",TYPE=AUDIO\n") << true;
        // With a given bandwidth the duration is not needed, so a zero does no harm.
        QTest::newRow("dur=0.0 with bandwidth")
            << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=5\nhttps://m.example/itag/1/sgoap/clen%3D10%3Bdur%3D0.0\n")
            << false;
        // A given bandwidth does not make up for a missing length.
        QTest::newRow("video part without clen")
            << hlsWith("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://m.example/itag/1/sgovp/dur%3D1.0\n") << true;
        // The address "nothing" has no itag and would be refused if it were read, so the type has
        // to be looked at first.
        QTest::newRow("subtitles skipped before their address")
            << hlsWith("#EXT-X-MEDIA:URI=\"nothing\",TYPE=SUBTITLES\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + tail) << false;
        // Leaves out the independent segments line and ends its tag lines with a carriage return,
        // which must not become part of a value or an address.
        QTest::newRow("no header marker, crlf")
            << QStringLiteral("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\n") + tail << false;
        // An empty text is no failure.
        QTest::newRow("empty") << QString() << false;
    }
    void hlsHostileInput()
    {
        QFETCH(QString, text);
        QFETCH(bool, fails);
        bool failed = false;
        try {
            // Both steps stand inside the try, so it makes no difference to a row whether reading
            // the entries or turning them into streams finds the error.
            HlsManifest::parse(text).streamData();
        } catch (const FormatError &) {
            failed = true;
        }
        QCOMPARE(failed, fails);
    }

    void dashManifest()
    {
        const DashManifest manifest = DashManifest::parse(QString::fromUtf8(youTubeFixture("dash.mpd")));
        const auto streams = manifest.streams();
        QCOMPARE(streams.size(), 3); // protected set, text track and protected representation skipped

        const StreamData &full = *streams[0];
        QCOMPARE(full.tag(), 137);
        QCOMPARE(full.url(), QStringLiteral("https://rr1.googlevideo.com/videoplayback/d137"));
        QCOMPARE(full.width(), 1920);
        QCOMPARE(full.framerate(), 30); // from the set
        QCOMPARE(full.bitrate(), 4000000);
        QCOMPARE(full.container(), QStringLiteral("mp4"));
        // The codec repeats the container's name here.
        QCOMPARE(full.videoCodec(), QStringLiteral("mp4"));
        QCOMPARE(full.qualityLabel(), QStringLiteral("DASH"));
        // An empty list, not a missing one: this stream is fetched whole from its address.
        QVERIFY(full.fragments()->isEmpty());

        const StreamData &segmented = *streams[1];
        QCOMPARE(segmented.url(), QStringLiteral("https://set.googlevideo.com/set/"));
        // About 29.97, so no whole number; the field stays empty rather than being rounded.
        QCOMPARE(segmented.framerate(), std::nullopt); // 30000/1001
        QCOMPARE(segmented.width(), std::nullopt);
        // The initialization part comes first and the media parts follow in playing order. The
        // paths are relative to the stream's address, so seg/1 belongs under /set/.
        QList<Fragment> expected;
        for (const char *p : {"init.mp4", "seg/1", "seg/2", "seg/3", "seg/4"})
            expected.append(Fragment{p});
        QCOMPARE(*segmented.fragments(), expected);

        const StreamData &audio = *streams[2];
        QVERIFY(audio.isAudioOnly());
        QCOMPARE(audio.audioCodec(), QStringLiteral("mp4"));
        QCOMPARE(audio.url(), QStringLiteral("https://root.googlevideo.com/root/")); // the root's, past a relative one
    }

    void dashHostileInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: parses
        const QString notYet = QStringLiteral("This kind of DASH Stream is not yet implemented");
        // Builds one representation with the given timeline and a chosen number of segment
        // addresses, s0, s1 and so on, so a row can set the segments asked for against those
        // listed.
        auto list = [](const QString &timeline, int urls) {
            QString s = QStringLiteral("<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"1\">"
                                       "<SegmentList><SegmentTimeline>")
                + timeline + QStringLiteral("</SegmentTimeline>");
            for (int i = 0; i < urls; ++i)
                s += QStringLiteral("<SegmentURL media=\"s%1\"/>").arg(i);
            return s + QStringLiteral("</SegmentList></Representation></AdaptationSet>");
        };
        // r counts repeats after the first segment, so r=1 asks for two, and two are listed.
        QTest::newRow("fits") << mpdWith(list("<S d=\"1\" r=\"1\"/>", 2)) << "";
        QTest::newRow("r below -1") << mpdWith(list("<S d=\"1\" r=\"-2\"/>", 2)) << "below -1";
        // One more than this r no longer fits into 64 bits. It must be refused for exceeding the
        // list, neither wrapping round nor being counted out step by step.
        QTest::newRow("huge r") << mpdWith(list("<S r=\"9223372036854775807\"/>", 2)) << "more segments";
        QTest::newRow("r beyond 64 bits") << mpdWith(list("<S r=\"99999999999999999999\"/>", 2)) << "not a number";
        // The first entry asks for one segment and the second for two, three in all against two
        // listed. Either alone would fit, so the sum has to be checked.
        QTest::newRow("more asked than listed") << mpdWith(list("<S/><S r=\"1\"/>", 2)) << "more segments";
        QTest::newRow("bad d") << mpdWith(list("<S d=\"x\"/>", 1)) << "not a number";
        // Segments must be relative to the stream's address; a full address is refused as not
        // implemented.
        QTest::newRow("absolute segment")
            << mpdWith("<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"1\" "
                       "bandwidth=\"1\"><SegmentList><SegmentTimeline><S/></SegmentTimeline>"
                       "<SegmentURL media=\"https://x/s\"/></SegmentList></Representation>"
                       "</AdaptationSet>")
            << notYet;
        // Written out in full because mpdWith would supply the base address that has to be
        // missing.
        QTest::newRow("no absolute base") << "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
                                             "id=\"1\"/></AdaptationSet></Period></MPD>"
                                          << notYet;
        QTest::newRow("no mimeType") << mpdWith("<AdaptationSet><Representation id=\"1\"/></AdaptationSet>")
                                     << "without mimeType";
        QTest::newRow("bad mimeType") << mpdWith(
            "<AdaptationSet mimeType=\"video\"><Representation id=\"1\"/></AdaptationSet>")
                                      << "Bad media type";
        QTest::newRow("bad id") << mpdWith(
            "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"a\"/></AdaptationSet>")
                                << "not a number";
        // The base address is valid, so only the absent media attribute is left to fail.
        QTest::newRow("segment url without media")
            << mpdWith("<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\"><SegmentList><SegmentURL/>"
                       "</SegmentList></Representation></AdaptationSet>")
            << "without media";
        // The elements are never closed. Only the prefix of the message is compared.
        QTest::newRow("not xml") << "<MPD><Period>"
                                 << "DASH manifest:";
        // Each entity multiplies the one before: 10 characters, then 80, then 800. The declaration
        // itself is refused, whatever size it would grow to.
        QTest::newRow("billion laughs")
            << "<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
               "\"&a;&a;&a;&a;&a;&a;&a;&a;\">"
               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><MPD><BaseURL>https://x/&c;</BaseURL></MPD>"
            << "document type declarations";
    }
    void dashHostileInput()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QString got;
        try {
            // As with HLS, reading the text and building the streams are both covered, whichever
            // of them throws.
            DashManifest::parse(text).streams();
        } catch (const FormatError &e) {
            got = QString::fromUtf8(e.what());
        }
        // If nothing was thrown, got is empty and an expected message is not found in it, so a
        // missing failure is noticed too. Otherwise part of the message is enough, and the full
        // text is printed when it does not match.
        if (error.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(error), qPrintable(got));
    }
};

// Parsing needs no display, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestClipforgeManifests)
#include "tst_ClipforgeManifests.moc"
