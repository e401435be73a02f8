// Reading playlists: segments, byte ranges, keys and IVs, the init section,
// variant choice, address resolution, output names and request headers.

#include "core/base/AppError.h"
#include "core/hls/HlsDownloader.h"
#include "core/hls/HlsPlaylist.h"
#include "core/texts/Localisation.h"
#include "tests/support/CpuClock.h"

#include <QTest>

using namespace kestro;

// addColumn and QFETCH pass these types through Qt's metatype system. The macro specialises a
// template at global scope, so it has to stand outside the namespaces and ahead of the code that
// uses the types as columns.
Q_DECLARE_METATYPE(QList<kestro::HlsSegment>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString kBase = QStringLiteral("https://cdn.example/v/index.m3u8");

// Builds an expected segment. The url and key have to be given already resolved, since nothing
// here applies the base address, and the range is the finished Range header value.
HlsSegment seg(const QString &url, qint64 sequence, std::optional<QString> range = {}, std::optional<QString> key = {},
               std::optional<QByteArray> ivHex = {})
{
    HlsSegment s;
    s.url = url;
    s.range = std::move(range);
    s.keyUri = std::move(key);
    // Without ivHex the IV stays unset, which is a different expectation from an IV of zeros: it
    // means the playlist gave none.
    if (ivHex)
        s.iv = QByteArray::fromHex(*ivHex);
    s.sequence = sequence;
    return s;
}

// Turns a segment into one line of text, with "-" for what is absent, so that a failed comparison
// prints all five fields.
QString describe(const HlsSegment &s)
{
    // The first arg call fills %1 to %4 in one pass. The second takes the lowest placeholder left,
    // which is %5 as long as the addresses hold no percent digits, as in parse_data.
    return QStringLiteral("%1 range=%2 key=%3 iv=%4 seq=%5")
        .arg(s.url, s.range.value_or("-"), s.keyUri.value_or("-"),
             s.iv ? QString::fromLatin1(s.iv->toHex()) : QStringLiteral("-"))
        .arg(s.sequence);
}

} // namespace

// Qt Test runs each private slot as a test, calling the slot of the same name with _data first to
// fill the table of rows. A test slot with a table runs once per row, and QFETCH finds the columns
// by name and type, so both must match addColumn.
class TestHlsPlaylist : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void mapTagsOnOneLongLineStayFast();
    void parseRefuses_data();
    void parseRefuses();
    void pickVariant_data();
    void pickVariant();
    void audioRendition_data();
    void audioRendition();
    void laterMapTags_data();
    void laterMapTags();
    void resolve_data();
    void resolve();
    void segmentAddressesResolveAlike_data();
    void segmentAddressesResolveAlike();
    void outputName_data();
    void outputName();
    void headers_data();
    void headers();
    void badReferer();
};

// The expected list is in download order, with the init section counted as a segment. Several rows
// leave out #EXTM3U, so parse must not insist on it.
void TestHlsPlaylist::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fmp4");
    QTest::addColumn<QList<HlsSegment>>("expected");

    const QString c = QStringLiteral("https://cdn.example/v/");

    // Numbering starts at the tag's 7 and goes up by one per segment. Carriage returns, the blank
    // line and the spaces around the second address must not end up in a URL or use up a number.
    QTest::newRow("media sequence, relative and absolute lines, CRLF")
        << "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXTINF:4,\r\na.ts\r\n\r\n#EXTINF:4,\r\n  https://other.example/b.ts "
           " \r\n"
        << false << QList<HlsSegment>{seg(c + "a.ts", 7), seg("https://other.example/b.ts", 8)};

    // The last byte is offset + length - 1, so 1000@0 gives 0-999. Without an offset the range
    // goes on where the previous one ended: 500 gives 1000-1499. A range covers a single segment,
    // so plain.ts has none.
    QTest::newRow("byte ranges with and without offset")
        << "#EXTM3U\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXT-X-BYTERANGE:500\nall.ts\n#EXT-X-BYTERANGE:10@5000\nall."
           "ts\nplain.ts\n"
        << false
        << QList<HlsSegment>{seg(c + "all.ts", 0, "bytes=0-999"), seg(c + "all.ts", 1, "bytes=1000-1499"),
                             seg(c + "all.ts", 2, "bytes=5000-5009"), seg(c + "plain.ts", 3)};

    // The unreadable tag is ignored and does not clear 100@0, so x.ts still gets bytes 0-99.
    QTest::newRow("byte range that does not read leaves the pending range")
        << "#EXT-X-BYTERANGE:100@0\n#EXT-X-BYTERANGE:junk\nx.ts\n"
        << false << QList<HlsSegment>{seg(c + "x.ts", 0, "bytes=0-99")};

    // A key holds for the segments after it until the next key tag, so 1.ts and 2.ts share k1.bin.
    // A short IV is padded with zeros on the left to 16 bytes, and 0X is read like 0x. The second
    // key has no IV and must not inherit the first one's; METHOD=NONE drops the key altogether.
    QTest::newRow("keys changing mid-playlist")
        << "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:300\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\",IV=0x1\n1.ts\n2.ts\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k2\"\n3.ts\n"
           "#EXT-X-KEY:METHOD=NONE\n4.ts\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\",IV=0X000102030405060708090A0B0C0D0E0F\n5.ts\n"
        << false
        << QList<HlsSegment>{seg(c + "1.ts", 300, {}, c + "k1.bin", "00000000000000000000000000000001"),
                             seg(c + "2.ts", 301, {}, c + "k1.bin", "00000000000000000000000000000001"),
                             seg(c + "3.ts", 302, {}, "https://keys.example/k2"), seg(c + "4.ts", 303),
                             seg(c + "5.ts", 304, {}, c + "k1.bin", "000102030405060708090a0b0c0d0e0f")};

    // The key tag stands before the map, yet the init section carries no key. It uses up no
    // sequence number either: the first media segment still gets 5.
    QTest::newRow("init section goes first, unencrypted, sequence 0")
        << "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"init.mp4\"\nseg1."
           "m4s\n"
        << true << QList<HlsSegment>{seg(c + "init.mp4", 0), seg(c + "seg1.m4s", 5, {}, c + "k")};

    // 720@0 gives 0-719 and 2000@720 gives 720-2719. Both entries have sequence 0: the init
    // section by rule, the media segment because no tag sets a start.
    QTest::newRow("init section with a byte range, before or after the URI")
        << "#EXT-X-MAP:BYTERANGE=\"720@0\",URI=\"one.mp4\"\n#EXT-X-BYTERANGE:2000@720\none.mp4\n"
        << true << QList<HlsSegment>{seg(c + "one.mp4", 0, "bytes=0-719"), seg(c + "one.mp4", 0, "bytes=720-2719")};

    // An init range without an offset starts at byte 0, so a length of 64 gives 0-63.
    QTest::newRow("init section byte range after the URI, no offset")
        << "#EXT-X-MAP:URI=\"one.mp4\",BYTERANGE=\"64\"\n#EXT-X-BYTERANGE:36@64\none.mp4\n"
        << true << QList<HlsSegment>{seg(c + "one.mp4", 0, "bytes=0-63"), seg(c + "one.mp4", 0, "bytes=64-99")};

    // A playlist without segments is no error for parse; it comes back empty.
    QTest::newRow("only tags") << "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-ENDLIST\n" << false << QList<HlsSegment>{};
}

void TestHlsPlaylist::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, fmp4);
    QFETCH(QList<HlsSegment>, expected);

    const HlsPlaylist playlist = HlsPlaylist::parse(text, kBase);
    QCOMPARE(playlist.fragmentedMp4, fmp4);
    // Comparing lists of text makes Qt Test report the first index that differs along with both
    // segments, and a missing or extra segment shows up as a difference too.
    QStringList got, want;
    for (const auto &s : playlist.segments())
        got << describe(s);
    for (const auto &s : expected)
        want << describe(s);
    QCOMPARE(got, want);
}

// Guards against a search that starts again at every tag name. The first line is 50,000 copies of
// an 11-character tag, 550,000 characters without a URI, on which quadratic work would far exceed
// the limit.
void TestHlsPlaylist::mapTagsOnOneLongLineStayFast()
{
    const QString text =
        QStringLiteral("#EXT-X-MAP:").repeated(50000) + QStringLiteral("\n#EXT-X-MAP:URI=\"i.mp4\"\na.m4s\n");
    // Created after the text is built, so that the measurement covers parsing alone.
    test::CpuClock clock;
    const HlsPlaylist playlist = HlsPlaylist::parse(text, kBase);
    QVERIFY2(clock.elapsed() < 250, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(playlist.fragmentedMp4);
    // The long line adds nothing; the two entries are the init section from the second map tag and
    // a.m4s.
    QCOMPARE(playlist.size(), 2);
    QCOMPARE(playlist.segment(0).url, QStringLiteral("https://cdn.example/v/i.mp4"));
}

// Each text must make parse throw as a whole, not drop the bad part and go on. Apart from the
// file: row, the media line is an ordinary one, so the refusal has to come from the tag before it.
void TestHlsPlaylist::parseRefuses_data()
{
    QTest::addColumn<QString>("text");
    // In this row and the next two a URI is present, so the method alone is at fault. Going on
    // would hand out segments that the AES-128 code cannot decrypt.
    QTest::newRow("SAMPLE-AES") << "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\na.ts\n";
    QTest::newRow("unknown method") << "#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\na.ts\n";
    QTest::newRow("missing method") << "#EXT-X-KEY:URI=\"k\"\na.ts\n";
    QTest::newRow("AES-128 without URI") << "#EXT-X-KEY:METHOD=AES-128\na.ts\n";
    // The 34 hex digits make 17 bytes, one more than an AES block. Shorter values are padded, but
    // a longer one cannot be cut without changing the IV.
    QTest::newRow("IV longer than 16 bytes")
        << "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0102030405060708090a0b0c0d0e0f1011\na.ts\n";
    // A segment with a scheme other than http or https stops the parse. pickVariant differs here:
    // it passes over such an address and takes another variant.
    QTest::newRow("segment on file:") << "#EXTINF:4,\nfile:///etc/passwd\n";
    QTest::newRow("key on ftp:") << "#EXT-X-KEY:METHOD=AES-128,URI=\"ftp://keys.example/k\"\na.ts\n";
    // Length and offset are both the largest signed 64-bit value, so each can be read by itself
    // and the overflow appears when the end is worked out.
    QTest::newRow("byte range ending past 64 bits")
        << "#EXT-X-BYTERANGE:9223372036854775807@9223372036854775807\na.ts\n";
    // Twenty nines do not fit even an unsigned 64-bit number. Unlike "junk" in parse_data, which
    // is ignored, a number that is too large is refused.
    QTest::newRow("byte range offset past 64 bits") << "#EXT-X-BYTERANGE:10@99999999999999999999\na.ts\n";
    QTest::newRow("init byte range past 64 bits")
        << "#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"99999999999999999999\"\na.m4s\n";
    // A zero length has no Range header: "bytes=10-9" or "bytes=0--1".
    QTest::newRow("empty byte range at an offset") << "#EXT-X-BYTERANGE:0@10\na.ts\n";
    QTest::newRow("empty byte range at the start") << "#EXT-X-BYTERANGE:0\na.ts\n";
    QTest::newRow("empty init byte range") << "#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"0@0\"\na.m4s\n";
    QTest::newRow("init section on data:") << "#EXT-X-MAP:URI=\"data:video/mp4;base64,AAAA\"\na.m4s\n";
}

// QFAIL leaves the function, so the catch block is reached just when parse threw. Another
// exception type is not caught here and fails the test.
void TestHlsPlaylist::parseRefuses()
{
    QFETCH(QString, text);
    try {
        HlsPlaylist::parse(text, kBase);
        QFAIL("the playlist was accepted");
    } catch (const AppError &e) {
        // The expected text is looked up by its key, so rewording the message does not break the
        // test.
        QCOMPARE(e.message(), kestro::uiText("errExtractionFailed"));
    }
}

// The expected value is the resolved address of the chosen variant, or an empty optional when no
// variant can be used.
void TestHlsPlaylist::pickVariant_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("expected");
    const QString c = QStringLiteral("https://cdn.example/v/");

    // The winner stands in the middle, so neither the first nor the last variant passes by
    // accident. The blank line between the tag and its address must be skipped.
    QTest::newRow("highest bandwidth among several")
        << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n\nhigh/index.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=2000000\nmid.m3u8\n"
        << std::optional<QString>(c + "high/index.m3u8");
    // On a tie the later variant replaces the earlier one, so the comparison has to be "at least",
    // not "greater than".
    QTest::newRow("equal bandwidth: the later one")
        << "#EXT-X-STREAM-INF:BANDWIDTH=100\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=100\nb.m3u8\n"
        << std::optional<QString>(c + "b.m3u8");
    // The first BANDWIDTH= in the line counts, even as the tail of a longer name: a.m3u8 scores
    // 900, not 100, and so beats 500.
    QTest::newRow("AVERAGE-BANDWIDTH first in the line is read")
        << "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900,BANDWIDTH=100\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=500\nb.m3u8\n"
        << std::optional<QString>(c + "a.m3u8");
    // A score of 0 must still win when there is nothing better, so the search cannot start from a
    // best value of 0 with a strict comparison.
    QTest::newRow("no bandwidth counts as 0") << "#EXT-X-STREAM-INF:RESOLUTION=1x1\nonly.m3u8\n"
                                              << std::optional<QString>(c + "only.m3u8");
    // The line after the first variant is another tag and the second variant ends the text, so
    // neither has an address and the result is empty.
    QTest::newRow("variants followed by tags")
        << "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-MEDIA:TYPE=AUDIO\n#EXT-X-STREAM-INF:BANDWIDTH=2\n"
        << std::optional<QString>();
    // The file: variant has the higher bandwidth, 900 against 100, yet it must neither win nor
    // make the call throw.
    QTest::newRow("a non-http variant is skipped") << "#EXT-X-STREAM-INF:BANDWIDTH=100\nhttps://cdn.example/"
                                                      "ok.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900\nfile:///etc/passwd\n"
                                                   << std::optional<QString>("https://cdn.example/ok.m3u8");
}

void TestHlsPlaylist::pickVariant()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    // Also holds for the rows without #EXTM3U and for the one where no variant is usable: the
    // stream tag is enough.
    QVERIFY(HlsPlaylist::isMaster(text));
    QCOMPARE(HlsPlaylist::pickVariant(text, kBase), expected);
}

void TestHlsPlaylist::audioRendition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("expected");
    const QString c = QStringLiteral("https://cdn.example/v/");
    // Put in front of every row. Group "a" has a default that is not its first entry, "b" has no
    // default, "c" holds subtitles, and "in" has a default without a URI.
    const QString media = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\",DEFAULT=YES,URI=\"fr.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"de\",URI=\"de.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"c\",NAME=\"en\",URI=\"subs.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"main\",DEFAULT=YES\n";

    QTest::newRow("the group's default rendition") << media + "#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"a\"\nv.m3u8\n"
                                                   << std::optional<QString>(c + "fr.m3u8");
    QTest::newRow("the group's first without a default")
        << media + "#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"b\"\nv.m3u8\n"
        << std::optional<QString>(c + "de.m3u8");
    // Bandwidth 9 beats 1, so group "a" applies although the variant with group "b" comes first.
    // The choice of audio must agree with pickVariant, or sound and picture would come from
    // different variants.
    QTest::newRow("the chosen variant's group, not another's") << media
            + "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"b\"\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"a\"\nv.m3u8\n"
                                                               << std::optional<QString>(c + "fr.m3u8");
    // An empty result tells the caller that there is no separate audio playlist to fetch.
    QTest::newRow("a rendition without URI: the sound is in the variant") << media
            + "#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"in\"\nv.m3u8\n" << std::optional<QString>();
    // The variant names group "c" for subtitles, which must not be taken for an audio group.
    QTest::newRow("a variant without AUDIO") << media + "#EXT-X-STREAM-INF:BANDWIDTH=9,SUBTITLES=\"c\"\nv.m3u8\n"
                                             << std::optional<QString>();
    QTest::newRow("a group no rendition belongs to") << media + "#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"z\"\nv.m3u8\n"
                                                     << std::optional<QString>();
}

void TestHlsPlaylist::audioRendition()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    // audioRendition takes the playlist as bytes, unlike parse and pickVariant, which get the
    // QString here.
    QCOMPARE(HlsPlaylist::audioRendition(text.toUtf8(), kBase), expected);
}

// Lists the places where a different init section takes over. The index counts the first init
// section as 0, and the range is "-" when there is none.
void TestHlsPlaylist::laterMapTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("changes"); // "index url range"

    const QString c = QStringLiteral("https://cdn.example/v/");
    QTest::newRow("one map") << "#EXT-X-MAP:URI=\"i.mp4\"\na.m4s\nb.m4s\n" << QStringList{};
    QTest::newRow("the same map again after a discontinuity")
        << "#EXT-X-MAP:URI=\"i.mp4\"\na.m4s\n#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"i.mp4\"\nb.m4s\n"
        << QStringList{};
    // The entries are i.mp4 0, a 1, b 2, c 3 and d 4, so the changes fall on 2 and 4. Later init
    // sections are not inserted into the segment list, or d would move further down. Going back to
    // the first map counts as a change, because the comparison is with the map in force.
    QTest::newRow("another map, then the first again")
        << "#EXT-X-MAP:URI=\"i.mp4\"\na.m4s\n#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"ad.mp4\"\nb.m4s\nc.m4s\n"
           "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"i.mp4\"\nd.m4s\n"
        << QStringList{"2 " + c + "ad.mp4 -", "4 " + c + "i.mp4 -"};
    // The URL is the same, but 10@15 gives bytes 15-24 instead of 0-9, so address and range both
    // have to be compared.
    QTest::newRow("the same file at another range")
        << "#EXT-X-MAP:URI=\"one.mp4\",BYTERANGE=\"10@0\"\n#EXT-X-BYTERANGE:5@10\none.mp4\n"
           "#EXT-X-MAP:URI=\"one.mp4\",BYTERANGE=\"10@15\"\n#EXT-X-BYTERANGE:5@25\none.mp4\n"
        << QStringList{"2 " + c + "one.mp4 bytes=15-24"};
}

void TestHlsPlaylist::laterMapTags()
{
    QFETCH(QString, text);
    QFETCH(QStringList, changes);
    const HlsPlaylist playlist = HlsPlaylist::parse(text, kBase);
    QStringList got;
    for (const auto &change : playlist.mapChanges())
        got << QStringLiteral("%1 %2 %3")
                   .arg(change.segmentIndex)
                   .arg(change.init.url, change.init.range.value_or("-"));
    QCOMPARE(got, changes);
}

void TestHlsPlaylist::resolve_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sibling") << "seg-1.ts"
                             << "https://cdn.example/v/seg-1.ts";
    // From /v/ one step up is the root, so the result has /k/ without /v/.
    QTest::newRow("parent") << "../k/key.bin"
                            << "https://cdn.example/k/key.bin";
    QTest::newRow("host-absolute") << "/other/a.ts?t=1"
                                   << "https://cdn.example/other/a.ts?t=1";
    // Takes the scheme alone from the playlist; the host comes from the line.
    QTest::newRow("protocol-relative") << "//media.example/a.ts"
                                       << "https://media.example/a.ts";
    // The %20 must come through unchanged, since decoding or encoding it again could make the
    // address differ from what the server expects.
    QTest::newRow("absolute kept as written") << "http://x.example/A%20B.ts"
                                              << "http://x.example/A%20B.ts";
}

void TestHlsPlaylist::resolve()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(resolvePlaylistUrl(kBase, line), expected);
}

// Segment lines of every shape, against playlists at odd addresses: each
// segment's address is the one resolving its line gives.
void TestHlsPlaylist::segmentAddressesResolveAlike_data()
{
    QTest::addColumn<QString>("playlistUrl");
    // These bases have a slash inside the query, dot segments in the path, no path at all,
    // capitals in scheme and host, and a path ending in a slash. In the first, cutting at the last
    // slash of the whole string would take "token=a/" as part of the directory.
    const QStringList bases{QStringLiteral("https://cdn.example/v/index.m3u8?token=a/b#frag"),
                            QStringLiteral("http://h.example/a/../b/./index.m3u8"), QStringLiteral("https://h.example"),
                            QStringLiteral("HTTPS://H.Example:8443/V/x.m3u8"),
                            QStringLiteral("http://127.0.0.1:81/p/")};
    for (const QString &b : bases)
        QTest::newRow(qPrintable(b)) << b;
}

void TestHlsPlaylist::segmentAddressesResolveAlike()
{
    QFETCH(QString, playlistUrl);
    // The dots in "a..b.ts" are part of a name, while ".." and "a/../b.ts" are steps up. No line
    // may start with '#', or it would be read as a tag and the indexes would shift.
    const QStringList lines{"seg_0001.ts",     "sub/dir/7.ts", "a..b.ts",  "./a.ts", "a/../b.ts",
                            "a/./b.ts",        "a//b.ts",      "a b.ts",   "%41.ts", "~x-y_z.ts",
                            "\u00c4\u00d6.ts", "..",           "x.ts?q=1", "x.ts#f", "/abs.ts"};
    QString text = QStringLiteral("#EXTM3U\n");
    for (const QString &l : lines)
        text += QStringLiteral("#EXTINF:1,\n") + l + u'\n';
    const HlsPlaylist playlist = HlsPlaylist::parse(text, playlistUrl);
    // Checked before the loop, so that each index is valid in both lists. There is no map tag, so
    // segment i belongs to line i.
    QCOMPARE(playlist.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(playlist.segment(i).url, resolvePlaylistUrl(playlistUrl, lines[i]));
}

void TestHlsPlaylist::outputName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The extension is matched without regard to case and replaced, not added to.
    QTest::newRow(".ts becomes .mp4") << "/d/clip.TS"
                                      << "/d/clip.mp4";
    QTest::newRow(".mp4 kept") << "/d/clip.MP4"
                               << "/d/clip.MP4";
    QTest::newRow("no extension") << "/d/clip"
                                  << "/d/clip.mp4";
    // An unknown extension is treated as part of the name, so .mp4 goes after it.
    QTest::newRow("other extension kept") << "/d/clip.mkv"
                                          << "/d/clip.mkv.mp4";
}

void TestHlsPlaylist::outputName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(HlsDownloader::outputName(path), expected);
}

void TestHlsPlaylist::headers_data()
{
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QStringList>("expected"); // "name: value" in order after User-Agent

    QTest::newRow("nothing given") << ""
                                   << "" << QStringList{};
    QTest::newRow("cookie only") << "a=1"
                                 << "" << QStringList{"Cookie: a=1"};
    // The Referer keeps :443 as written, but the Origin leaves it out because it is the default
    // port of https.
    QTest::newRow("default port left out")
        << ""
        << "https://site.example:443/watch?v=1"
        << QStringList{"Referer: https://site.example:443/watch?v=1", "Origin: https://site.example"};
    QTest::newRow("other port kept") << "s=2"
                                     << "http://site.example:8080/p"
                                     << QStringList{"Cookie: s=2", "Referer: http://site.example:8080/p",
                                                    "Origin: http://site.example:8080"};
    // QUrl::host() gives an IPv6 address without brackets. The Origin needs them back, or "::1:81"
    // would blur address and port.
    QTest::newRow("ipv6 host in brackets")
        << ""
        << "http://[::1]:81/p" << QStringList{"Referer: http://[::1]:81/p", "Origin: http://[::1]:81"};
    // Left in place, the line break would end the Cookie header and start a second one. Without it
    // the rest is just part of the cookie's value.
    QTest::newRow("line breaks stripped") << "a=1\r\nX-Injected: 1"
                                          << "" << QStringList{"Cookie: a=1X-Injected: 1"};
}

void TestHlsPlaylist::headers()
{
    QFETCH(QString, cookie);
    QFETCH(QString, referer);
    QFETCH(QStringList, expected);
    const HeaderList headers = HlsDownloader::requestHeaders(cookie, referer);
    // value(0) gives an empty pair for an empty list, so a missing header fails the comparison
    // instead of reading out of bounds.
    QCOMPARE(headers.value(0).first, QByteArray("User-Agent"));
    QVERIFY(headers.value(0).second.contains("Windows NT 10.0"));
    QStringList rest;
    // Starts at 1 to pass over the User-Agent. Comparing all the rest also catches extra headers
    // and a changed order.
    for (qsizetype i = 1; i < headers.size(); ++i)
        rest << QString::fromUtf8(headers[i].first + ": " + headers[i].second);
    QCOMPARE(rest, expected);
}

void TestHlsPlaylist::badReferer()
{
    // One address with a scheme that is no web address, one with no scheme, and one whose host is
    // fine but whose scheme is not http or https.
    for (const char *referer : {"javascript:alert(1)", "relative/page", "ftp://site.example/"}) {
        try {
            HlsDownloader::requestHeaders({}, QString::fromLatin1(referer));
            // The referer serves as the failure message, since the three cases share one test
            // without row names.
            QFAIL(referer);
        } catch (const AppError &e) {
            QCOMPARE(e.message(), kestro::uiText("errBadUrl"));
        }
    }
}

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHlsPlaylist)
#include "tst_HlsPlaylist.moc"
