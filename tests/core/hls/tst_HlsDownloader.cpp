// The HLS transfer against the fixture server: decryption with both IV forms,
// single-file fragmented MP4, retries, failures, pause and cancel, the page
// fetcher road, the hand-off from the transfer router, and the final move.

#include "tests/core/hls/HlsFixtures.h"

#include "app/services/AppServices.h"
#include "core/engine/FinalMove.h"
#include "core/engine/TransferRouter.h"
#include "core/hls/HlsDownloader.h"
#include "core/hls/HlsPlaylist.h"
#include "core/hls/HlsSegmentRecord.h"
#include "core/mp4/Mp4Box.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "tests/core/mp4/Mp4Probe.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

using FileMap = QMap<QString, QByteArray>;
// The alias is needed here: the comma inside QMap<QString, QByteArray> would split the macro's
// arguments.
Q_DECLARE_METATYPE(FileMap)

namespace {

// The values are set by position, so this line depends on the order of the fields in HlsTimings.
// The fields that single tests set later, such as recordIntervalMs and lowSpeedWindowMs, keep
// their defaults.
const HlsTimings kFast{/*pausePollMs*/ 10, /*retryStepMs*/ 5, /*segmentLimitMs*/ 5000, /*playlistLimitMs*/ 5000};

QString serverError(int status, const char *what)
{
    return fillPlaceholder(kestro::uiText("errServerReturnedFmt"), u"{n}", QString::number(status))
        + QStringLiteral(" [%1 127.0.0.1]").arg(QLatin1String(what));
}

// Serves what the test puts in `files` and records what it was asked.
class FakePageFetcher : public PageFetcher {
public:
    // The log is shared because the downloader owns the fetcher and may destroy it before the test
    // looks. The test fills in files and failOpen beforehand and reads calls afterwards.
    struct Log {
        QStringList calls;
        bool failOpen = false;
        FileMap files;
    };
    explicit FakePageFetcher(std::shared_ptr<Log> log) : m_log(std::move(log)) { }

    QCoro::Task<> open(QString pageUrl) override
    {
        // The call is noted before the failure is raised, so a failed open still shows in the
        // list.
        m_log->calls << "open " + pageUrl;
        if (m_log->failOpen)
            throw std::runtime_error("no page");
        // This line also makes the function a coroutine, so the exception above reaches whoever
        // awaits the task instead of leaving the call itself.
        co_return;
    }
    QCoro::Task<QByteArray> fetchBytes(QString url, std::optional<QString> range) override
    {
        m_log->calls << "bytes " + url + (range ? " " + *range : QString());
        // The range is logged but not applied: the answer is the whole file. An address that is
        // not in files gives an empty array and not an error.
        co_return m_log->files.value(url);
    }
    QCoro::Task<QString> fetchText(QString url) override
    {
        m_log->calls << "text " + url;
        co_return QString::fromUtf8(m_log->files.value(url));
    }
    QCoro::Task<> close() override
    {
        m_log->calls << "close";
        co_return;
    }

private:
    std::shared_ptr<Log> m_log;
};

// A fragmented MP4 fixture cut as an HLS stream cuts it: the boxes before
// the first moof are the init section, each moof with what follows it a segment.
struct CutStream {
    QByteArray init;
    QList<QByteArray> segments;
};

// Walks the file's top-level boxes once. With the boxes ftyp, moov, moof, mdat, moof, mdat, the
// first two become the init section and the others two segments of two boxes each.
CutStream cutFragmented(const QString &fixture)
{
    const QByteArray file =
        readFile(qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/core/mp4/fixtures/") + fixture);
    CutStream cut;
    // A box header takes at least 8 bytes, so fewer bytes at the end are not looked at.
    for (qsizetype at = 0; at + 8 <= file.size();) {
        // The reader is also told how many bytes are left in the file from this box on; a header
        // it cannot read ends the walk with what was cut so far.
        const auto header = readBoxHeader(QByteArrayView(file).sliced(at), quint64(file.size() - at));
        if (!header)
            break;
        const QByteArray box = file.mid(at, qsizetype(header->size));
        // A moof opens a new segment. Other boxes go to the init section until the first moof has
        // come, and after that to the segment opened last.
        if (header->type == "moof")
            cut.segments.append(box);
        else if (cut.segments.isEmpty())
            cut.init += box;
        else
            cut.segments.last() += box;
        at += qsizetype(header->size);
    }
    return cut;
}

// Serves the stream under `dir` with its media playlist "<dir>/index.m3u8".
void serveCut(FixtureServer &server, const QString &dir, const CutStream &cut)
{
    // The addresses in the playlist are relative, so the same text works under whichever directory
    // the stream is served from.
    QByteArray playlist = "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n";
    server.get(dir + "/init.mp4", cut.init);
    for (qsizetype i = 0; i < cut.segments.size(); ++i) {
        server.get(dir + QStringLiteral("/f%1.m4s").arg(i), cut.segments[i]);
        playlist += "#EXTINF:1,\nf" + QByteArray::number(i) + ".m4s\n";
    }
    // Without the end tag the playlist would count as a live stream, which the downloader refuses.
    server.get(dir + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
}

// The track boxes of a whole file's moov.
int trackCount(const QByteArray &file)
{
    int tracks = 0;
    for (const BoxRef &box : childBoxes(file, 0, file.size())) {
        if (box.type != "moov")
            continue;
        // The children start after the moov's own header of 8 bytes, 4 for the size and 4 for the
        // type.
        for (const BoxRef &child : childBoxes(file, box.start + 8, box.end))
            tracks += child.type == "trak" ? 1 : 0;
    }
    return tracks;
}

} // namespace

// Server and directory are shared by all the tests, while the downloader is made anew for each.
// Because a finished file moves to a free name when its target exists, tests and rows use output
// names of their own.
class TestHlsDownloader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void encryptedMasterStream();
    void singleFileFragmentedMp4();
    void separateAudio_data();
    void separateAudio();
    void laterInitSection_data();
    void laterInitSection();
    void segmentRetries_data();
    void segmentRetries();
    void fullDiskIsNotFetchedAgain();
    void retryAfterAFullDiskContinues_data();
    void retryAfterAFullDiskContinues();
    void segmentRecordVouches_data();
    void segmentRecordVouches();
    void failures_data();
    void failures();
    void pauseAndCancel();
    void hostileAnswers_data();
    void hostileAnswers();
    void hostileServers_data();
    void hostileServers();
    void cancelBeforeStart();
    void segmentsGoToTheFileAsTheyArrive();
    void largeAndSmallSegmentsKeepTheirOrder();
    void taskContextStaysOnItsSite();
    void pageFetcherRoad();
    void pageFetcherThatCannotOpen();
    void routerHandsOff();
    void moveAcrossFileSystems();
    void finishedStreamKeepsExistingFile();

private:
    FixtureServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<HlsDownloader> m_dl;
};

// The language is fixed first, because expected errors are built with the same uiText the
// downloader uses and both sides must read the same language.
void TestHlsDownloader::initTestCase()
{
    setCurrentLang(AppLang::en);
    QVERIFY(m_server.listen());
    QVERIFY(m_dir.isValid());
}

// Runs before each test row. Routes and the request log have to go because tests share paths such
// as /r/index.m3u8 and count the requests made to them; the new downloader carries over no
// timings, fetcher or running transfer.
void TestHlsDownloader::init()
{
    m_server.clearRoutes();
    m_server.clearLog();
    m_dl = std::make_unique<HlsDownloader>();
    m_dl->setTimings(kFast);
}

// Follows one stream through the whole path: the master's choice of variant, two keys, both forms
// of IV and a segment in the clear, then checks the progress events, the saved file and the
// requests.
void TestHlsDownloader::encryptedMasterStream()
{
    const QByteArray k1 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray k2 = QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    const QByteArray iv1 = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
    QList<QByteArray> plain;
    // The sizes are 3000, 3517, 4034 and 4551, none a multiple of 16, so removing the padding
    // matters in each encrypted segment. Each has a seed of its own, so segments in the wrong
    // order would show.
    for (int i = 0; i < 4; ++i)
        plain << FixtureServer::patternBytes(0, 3000 + i * 517, quint32(i + 1));

    // Sequence 10..13: two segments under k1 with an explicit IV, one under k2
    // with the sequence IV (12), one in the clear.
    QByteArray sequenceIv12(16, '\0');
    // Without an IV in the key tag, the segment's sequence number serves as a 16-byte big-endian
    // number. The list starts at 10 and s2.ts is the third segment, so its last byte is 12.
    sequenceIv12[15] = 12;
    m_server.get("/high/s0.ts", aes128CbcEncrypt(plain[0], k1, iv1));
    m_server.get("/high/s1.ts", aes128CbcEncrypt(plain[1], k1, iv1));
    m_server.get("/high/s2.ts", aes128CbcEncrypt(plain[2], k2, sequenceIv12));
    m_server.get("/high/s3.ts", plain[3]).sendContentLength = false; // read without knowing the size
    m_server.get("/keys/k1", k1);
    m_server.get("/keys/k2", k2);
    m_server.get("/high/index.m3u8",
                 "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:10\n"
                 "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1\",IV=0xA1A2A3A4A5A6A7A8A9AAABACADAEAFB0\n"
                 "#EXTINF:4,\ns0.ts\n#EXTINF:4,\ns1.ts\n"
                 "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k2\"\n#EXTINF:4,\ns2.ts\n"
                 "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\ns3.ts\n#EXT-X-ENDLIST\n");
    // The variant with the lower bandwidth comes first in the master, so taking the first entry
    // instead of the highest bandwidth would fetch this playlist. Its segment has no route.
    m_server.get("/low/index.m3u8", "#EXTM3U\n#EXTINF:4,\nnever.ts\n");
    m_server.get("/master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100\nlow/index.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=900\nhigh/index.m3u8\n");

    const QString path = m_dir.filePath("stream.ts");
    const StreamOutcome out = collectAll(m_dl->download({.url = m_server.url("/master.m3u8").toString(),
                                                         .path = path,
                                                         .taskId = "t1",
                                                         .cookie = "sid=42",
                                                         .referer = m_server.url("/watch").toString()}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));

    const QByteArray expected = plain[0] + plain[1] + plain[2] + plain[3];
    QCOMPARE(out.events.last().filePath, std::optional<QString>(path));
    // The size is that of the decrypted stream: 15102 bytes here, where the served segments with
    // their padding add up to 15127.
    QCOMPARE(out.events.last().sizeText, formatSize(expected.size()));
    QCOMPARE(out.events.last().sizeBytes(), expected.size());
    for (const DownloadProgress &p : out.events) {
        // Written so far, with no whole and no time left before the end.
        QCOMPARE(p.sizeText, formatSize(p.sizeBytes()));
        QCOMPARE(p.speedText, speedText(p.bytesPerSecond));
        if (!p.isLast())
            QVERIFY(p.bytesTotal == 0 && !p.secondsLeft && p.etaText.isEmpty());
    }
    QCOMPARE(readFile(path), expected);
    QVERIFY(!QFile::exists(path + ".download"));
    QVERIFY(!m_dl->isActive("t1"));

    // Starting below zero lets a first event of 0 percent pass. The loop leaves out the last
    // event, since the events before it may not go beyond 99.
    double previous = -1;
    for (qsizetype i = 0; i + 1 < out.events.size(); ++i) {
        QVERIFY(out.events[i].percent >= previous && out.events[i].percent <= 99);
        QVERIFY(out.events[i].etaText.isEmpty() && !out.events[i].chunkPercents);
        previous = out.events[i].percent;
    }

    // Each key is fetched once; the low variant never; every request carries the task's context.
    QCOMPARE(m_server.requestsFor("/keys/k1").size(), 1);
    QCOMPARE(m_server.requestsFor("/low/index.m3u8").size(), 0);
    // value(0) gives an empty request when none was made, so a missing fetch fails the comparisons
    // below instead of reading past the list's end.
    const FixtureRequest seg = m_server.requestsFor("/high/s2.ts").value(0);
    QCOMPARE(seg.header("Cookie"), QByteArray("sid=42"));
    QCOMPARE(seg.header("Referer"), m_server.url("/watch").toEncoded());
    // The origin is the scheme, host and port of the referer, without its path.
    QCOMPARE(seg.header("Origin"), QByteArray("http://127.0.0.1:") + QByteArray::number(m_server.port()));
    QVERIFY(seg.header("User-Agent").contains("Windows NT 10.0"));
}

void TestHlsDownloader::singleFileFragmentedMp4()
{
    // One file holds the init section and both fragments; the map's byte range
    // must be applied or the whole file lands in front of the fragments.
    const QByteArray file = FixtureServer::patternBytes(0, 700, 9);
    // The map and the two fragments cover 100 + 300 + 200 = 600 of the 700 bytes, so a fetch
    // without a range would show as 100 bytes too many.
    m_server.get("/one.mp4", file);
    // The second fragment gives a length and no offset, so it starts where the one before it
    // ended: 100 + 300 = 400.
    m_server.get("/fmp4.m3u8",
                 "#EXTM3U\n#EXT-X-MAP:URI=\"one.mp4\",BYTERANGE=\"100@0\"\n"
                 "#EXT-X-BYTERANGE:300@100\n#EXTINF:2,\none.mp4\n"
                 "#EXT-X-BYTERANGE:200\n#EXTINF:2,\none.mp4\n#EXT-X-ENDLIST\n");
    const QString path = m_dir.filePath("clip.ts");
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/fmp4.m3u8").toString(), .path = path, .taskId = "t2"}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    // The request asks for a .ts name, but a stream with an init section is MP4, so the file is
    // saved under that ending and the last event reports the changed path.
    const QString mp4 = m_dir.filePath("clip.mp4");
    QCOMPARE(out.events.last().filePath, std::optional<QString>(mp4));
    QCOMPARE(readFile(mp4), file.left(600));
    QVERIFY(!QFile::exists(path));

    QStringList ranges;
    for (const auto &r : m_server.requestsFor("/one.mp4"))
        ranges << QString::fromLatin1(r.header("Range"));
    // Both ends of an HTTP range are inclusive, so 300 bytes from offset 100 are asked for as
    // 100-399. The order shows that the init section is fetched ahead of the fragments.
    QCOMPARE(ranges, (QStringList{"bytes=0-99", "bytes=100-399", "bytes=400-599"}));
}

void TestHlsDownloader::separateAudio_data()
{
    QTest::addColumn<QString>("sound"); // how the master's audio rendition is served
    QTest::addColumn<QString>("error"); // empty: saved
    QTest::addColumn<int>("tracks");

    // Both rows with sound that cannot be joined expect this same error, whatever the reason the
    // joining fails.
    const QString apart = kestro::uiText("errHlsAudioApart");
    QTest::newRow("fragmented MP4 sound is joined") << "fmp4" << QString() << 2;
    // The rendition has no address of its own in this row, so the variant is saved as it is. The
    // video fixture has one track, hence the count of 1.
    QTest::newRow("the sound is in the variant") << "in variant" << QString() << 1;
    QTest::newRow("MPEG-TS sound cannot be joined") << "ts" << apart << 0;
    QTest::newRow("sound that is no MP4 at all") << "garbage" << apart << 0;
}

// ffmpeg keeps the sound of a separate rendition: so must we, or say why not.
void TestHlsDownloader::separateAudio()
{
    QFETCH(QString, sound);
    QFETCH(QString, error);
    QFETCH(int, tracks);

    const CutStream video = cutFragmented("video_frag.mp4");
    // An empty or unreadable fixture would make the rest of the test meaningless, so it stops
    // here. At least two segments are needed for their order to matter.
    QVERIFY(!video.init.isEmpty() && video.segments.size() >= 2);
    serveCut(m_server, "/av/v", video);
    if (sound == QLatin1String("fmp4")) {
        serveCut(m_server, "/av/a", cutFragmented("audio_frag.mp4"));
    } else if (sound == QLatin1String("garbage")) {
        // The playlist around the noise is well formed, so the failure has to come from the bytes
        // themselves and not from a missing map or segment.
        CutStream noise{FixtureServer::patternBytes(0, 300, 3), {FixtureServer::patternBytes(0, 900, 4)}};
        serveCut(m_server, "/av/a", noise);
    } else if (sound == QLatin1String("ts")) {
        // This rendition is a plain segment list without a map, the way MPEG-TS is listed, and is
        // four packets of 188 bytes long.
        m_server.get("/av/a/s.ts", FixtureServer::patternBytes(0, 188 * 4, 5));
        m_server.get("/av/a/index.m3u8", "#EXTM3U\n#EXTINF:1,\ns.ts\n#EXT-X-ENDLIST\n");
    }
    // A rendition without an address means that its sound is already inside the variant's own
    // segments.
    const QByteArray uri = sound == QLatin1String("in variant") ? "" : ",URI=\"a/index.m3u8\"";
    m_server.get("/av/master.m3u8",
                 "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES" + uri
                     + "\n#EXT-X-STREAM-INF:BANDWIDTH=90000,CODECS=\"avc1.42c00d\",AUDIO=\"aud\"\n"
                       "v/index.m3u8\n");

    // The row's name is part of the file name, so a file saved by one row cannot stand in the way
    // of the next.
    const QString path = m_dir.filePath(QStringLiteral("av-%1.mp4").arg(QTest::currentDataTag()));
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/av/master.m3u8").toString(), .path = path, .taskId = "t20"}));
    QVERIFY(out.done);
    QVERIFY(!m_dl->isActive("t20"));
    if (!error.isEmpty()) {
        QCOMPARE(out.error, std::optional<QString>(error));
        QVERIFY(!QFile::exists(path)); // no silent file passes as finished
        return;
    }
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    QCOMPARE(out.events.last().filePath, std::optional<QString>(path));
    const QByteArray saved = readFile(path);
    QCOMPARE(trackCount(saved), tracks);
    QCOMPARE(out.events.last().sizeText, formatSize(saved.size()));
    // Joining works with one helper file for the picture and one for the sound; after success
    // neither they nor the data file may be left.
    for (const char *part : {".video.part", ".audio.part", ".download"})
        QVERIFY2(!QFile::exists(path + part), part);
    // An outside check that runs where ffprobe is installed. The kind of a stream is the first
    // field of each line, and the picture has to come before the sound.
    if (haveFfprobe()) {
        QStringList kinds;
        for (const QString &line : probeStreams(path))
            kinds << line.section(QLatin1Char(','), 0, 0);
        QCOMPARE(kinds, tracks == 2 ? QStringList({"video", "audio"}) : QStringList({"video"}));
        QVERIFY(decodesCleanly(path));
    }
}

void TestHlsDownloader::laterInitSection_data()
{
    // With sameBytes the two map addresses differ but their contents do not, so the decision has
    // to rest on the bytes and not on the address.
    QTest::addColumn<bool>("sameBytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("the same init section under another name") << true << QString();
    QTest::newRow("another init section") << false << kestro::uiText("errHlsMapChanged");
}

// A discontinuity with a new map: the file cannot go on under the first
// init section unless the new one is that very section.
void TestHlsDownloader::laterInitSection()
{
    QFETCH(bool, sameBytes);
    QFETCH(QString, error);

    const CutStream video = cutFragmented("video_frag.mp4");
    QVERIFY(video.segments.size() >= 2);
    // Flipping one bit of the last byte keeps the length equal, so a comparison by size alone
    // would let the changed section pass.
    QByteArray second = video.init;
    if (!sameBytes)
        second[second.size() - 1] = char(second.back() ^ 1);
    m_server.get("/m/init.mp4", video.init);
    m_server.get("/m/init2.mp4", second);
    m_server.get("/m/a.m4s", video.segments[0]);
    m_server.get("/m/b.m4s", video.segments[1]);
    // The second map stands before the second segment, so it has to be fetched and compared before
    // b.m4s may be appended.
    m_server.get("/m/index.m3u8",
                 "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n#EXT-X-DISCONTINUITY\n"
                 "#EXT-X-MAP:URI=\"init2.mp4\"\n#EXTINF:1,\nb.m4s\n#EXT-X-ENDLIST\n");

    const QString path = m_dir.filePath(QStringLiteral("maps-%1.mp4").arg(sameBytes));
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/m/index.m3u8").toString(), .path = path, .taskId = "t21"}));
    QVERIFY(out.done);
    if (error.isEmpty()) {
        QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
        // The init section stands in the file once: the equal second one is compared and then left
        // out, not written between the segments.
        QCOMPARE(readFile(path), video.init + video.segments[0] + video.segments[1]);
    } else {
        QCOMPARE(out.error, std::optional<QString>(error));
        QVERIFY(!QFile::exists(path));
        // The changed map ends the transfer before the segment under it is asked for.
        QCOMPARE(m_server.requestsFor("/m/b.m4s").size(), 0);
    }
}

void TestHlsDownloader::segmentRetries_data()
{
    // The server answers successive requests with these statuses in turn and serves the segment
    // once they are used up.
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("error"); // empty: success

    QTest::newRow("two failures, then served") << QList<int>{503, 503} << 3 << QString();
    QTest::newRow("four failures, fifth try served") << QList<int>{500, 500, 500, 500} << 5 << QString();
    // Six failures are laid out for five tries, so a sixth request would not succeed by chance and
    // the request count would show it.
    QTest::newRow("404 on all five tries")
        << QList<int>{404, 404, 404, 404, 404, 404} << 5 << serverError(404, "segment");
}

void TestHlsDownloader::segmentRetries()
{
    QFETCH(QList<int>, statuses);
    QFETCH(int, requests);
    QFETCH(QString, error);

    HlsTimings timings = kFast;
    // A step of 20 ms makes the waits long enough to measure. Three requests wait 20 + 40 = 60 ms
    // in all, five wait 20 + 40 + 60 + 80 = 200 ms, which is what the formula below gives.
    timings.retryStepMs = 20;
    m_dl->setTimings(timings);
    m_server.get("/r/a.ts", "first");
    m_server.get("/r/b.ts", "second").statusSequence = statuses;
    m_server.get("/r/index.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n");

    QElapsedTimer clock;
    clock.start();
    const QString path = m_dir.filePath("retry.ts");
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/r/index.m3u8").toString(), .path = path, .taskId = "t3"}));
    QVERIFY(out.done);
    // The count is taken for the second segment alone; the first one is served at once and needs
    // no further try.
    QCOMPARE(m_server.requestsFor("/r/b.ts").size(), requests);
    // Waits of 1, 2, 3 … steps between tries.
    QVERIFY(clock.elapsed() >= timings.retryStepMs * (requests - 1) * requests / 2);
    if (error.isEmpty()) {
        QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
        QCOMPARE(readFile(path), QByteArray("firstsecond"));
    } else {
        QCOMPARE(out.error, std::optional<QString>(error));
        // The first segment was written before the second failed for good, and the data file keeps
        // it although no finished file appears.
        QCOMPARE(readFile(path + ".download"), QByteArray("first")); // left on disk after a failure
    }
}

// The disk refuses the segment: no further try fetches it again, and the
// user reads why.
void TestHlsDownloader::fullDiskIsNotFetchedAgain()
{
    // This segment fits in either case, while the 256 KB of the next one exceed both the small
    // disk of 192 KB and the stand-by limit of 128 KB.
    m_server.get("/d/a.ts", QByteArray(64 * 1024, 'a'));
    m_server.get("/d/b.ts", QByteArray(256 * 1024, 'b'));
    m_server.get("/d/index.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n");
    SmallDisk disk(m_dir.filePath("small"), 192 * 1024);
    const QString path = m_dir.filePath("small/full.ts");
    // Declared outside the block so that the file size limit ends with the block, before the
    // checks run.
    StreamOutcome out;
    {
        std::optional<FileSizeLimit> limit;
        // Where no small disk can be mounted, a limit on file size makes the write fail instead.
        if (!disk.mounted())
            limit.emplace(128 * 1024);
        out =
            collectAll(m_dl->download({.url = m_server.url("/d/index.m3u8").toString(), .path = path, .taskId = "t9"}));
    }
    QVERIFY(out.done);
    // A failed answer is tried up to five times, but a failed write must not lead to another
    // fetch.
    QCOMPARE(m_server.requestsFor("/d/b.ts").size(), 1);
    QCOMPARE(out.error, std::optional<QString>(kestro::uiText("errNotEnoughSpace")));
}

void TestHlsDownloader::retryAfterAFullDiskContinues_data()
{
    QTest::addColumn<bool>("samePlaylist");
    QTest::newRow("the same playlist") << true;
    QTest::newRow("another playlist in its place") << false;
}

// The disk filled mid-way and was freed; the program started again: the
// retry goes on after the last whole segment, or starts afresh when the
// playlist is no longer the one the file was written from.
void TestHlsDownloader::retryAfterAFullDiskContinues()
{
    // The first attempt fills the disk after two and a half segments. A second downloader then has
    // to find its starting point on the disk: the data file and the segment record beside it.
    QFETCH(bool, samePlaylist);
    constexpr int kSegments = 8;
    constexpr qint64 kSegment = 64 * 1024;
    QByteArray playlist = "#EXTM3U\n";
    QByteArray whole;
    for (int i = 0; i < kSegments; ++i) {
        const QByteArray bytes = FixtureServer::patternBytes(0, kSegment, quint32(i + 1));
        m_server.get(QStringLiteral("/r/s%1.ts").arg(i), bytes);
        playlist += "#EXTINF:1,\ns" + QByteArray::number(i) + ".ts\n";
        whole += bytes;
    }
    m_server.get("/r/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    SmallDisk disk(m_dir.filePath("retry"), 1024 * 1024);
    const QString path = m_dir.filePath("retry/movie.ts");
    const QString filler = m_dir.filePath("retry/filler");
    // This is 160 KB against segments of 64 KB: two are whole after 128 KB and the third breaks
    // off half way.
    const qint64 room = 5 * kSegment / 2; // two segments and a half
    HlsTimings timings = kFast;
    // With no interval between writes of the record, both whole segments can be on record by the
    // time the disk is full.
    timings.recordIntervalMs = 0;
    const DownloadRequest request{.url = m_server.url("/r/index.m3u8").toString(), .path = path, .taskId = "t10"};
    StreamOutcome out;
    {
        // The limit lives for the first attempt only, so the second one has room for the whole
        // file.
        std::optional<FileSizeLimit> limit;
        // On a real small disk a filler file takes all the free space but the room wanted;
        // deleting it later plays the part of the user freeing space.
        if (disk.mounted())
            writeFile(filler, QByteArray(qsizetype(disk.freeBytes() - room), 'f'));
        else
            limit.emplace(room);
        m_dl->setTimings(timings);
        out = collectAll(m_dl->download(request));
    }
    QCOMPARE(out.error, std::optional<QString>(kestro::uiText("errNotEnoughSpace")));
    QFile::remove(filler);

    // The first segments of the new list differ in name and in content from those already saved,
    // so going on from the old file would give a wrong result.
    if (!samePlaylist) { // the same address, other segments
        m_server.clearRoutes();
        whole.clear();
        playlist = "#EXTM3U\n";
        // The list runs backwards, from t7 to t0, and whole is put together in that same order.
        for (int i = kSegments - 1; i >= 0; --i) {
            m_server.get(QStringLiteral("/r/t%1.ts").arg(i), FixtureServer::patternBytes(0, kSegment, quint32(i + 7)));
            playlist += "#EXTINF:1,\nt" + QByteArray::number(i) + ".ts\n";
            whole += FixtureServer::patternBytes(0, kSegment, quint32(i + 7));
        }
        m_server.get("/r/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    }
    // The requests of the first attempt must not count towards the number of segments fetched by
    // the second.
    m_server.clearLog();
    // A new object stands for the restarted program: nothing the first one held in memory can help
    // the retry.
    m_dl = std::make_unique<HlsDownloader>();
    m_dl->setTimings(timings);
    out = collectAll(m_dl->download(request));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or(QString())));
    QVERIFY(readFile(path) == whole);
    int fetched = 0;
    for (int i = 0; i < kSegments; ++i)
        fetched += int(m_server.requestsFor(QStringLiteral("/r/%1%2.ts").arg(samePlaylist ? "s" : "t").arg(i)).size());
    // With the same playlist segments 0 and 1 are kept and 8 - 2 = 6 are fetched; with another one
    // all 8 are.
    QCOMPARE(fetched, samePlaylist ? kSegments - 2 : kSegments);
    // The data file and the segment record must both be gone after success, leaving the finished
    // film alone in the folder.
    QCOMPARE(QDir(m_dir.filePath("retry")).entryList(QDir::Files), QStringList{"movie.ts"});
}

void TestHlsDownloader::segmentRecordVouches_data()
{
    // A line gives a segment's number and the offset in the data file at which it ends, so "1 25"
    // says that segment 1 ends at byte 25.
    QTest::addColumn<QByteArray>("lines"); // after the header
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("segments");
    QTest::addColumn<qint64>("end");

    // Reading keeps the unbroken run of good lines from the start; segments is how many were kept
    // and end the offset reached by the last of them.
    QTest::newRow("every line held") << QByteArray("0 10\n1 25\n2 40\n") << qint64(40) << 3 << qint64(40);
    // A file of 39 bytes cannot hold the segment said to end at 40, so the record counts up to the
    // line before it.
    QTest::newRow("the file shorter than the last")
        << QByteArray("0 10\n1 25\n2 40\n") << qint64(39) << 2 << qint64(25);
    // The last line has no line feed. Taken at its word, the broken "40" would read as an end at
    // byte 4.
    QTest::newRow("a line cut short") << QByteArray("0 10\n1 25\n2 4") << qint64(40) << 2 << qint64(25);
    // Segment 2 cannot follow segment 0: the bytes of segment 1 are not vouched for, so reading
    // stops at the gap.
    QTest::newRow("a segment left out") << QByteArray("0 10\n2 40\n") << qint64(40) << 1 << qint64(10);
    QTest::newRow("going backwards") << QByteArray("0 10\n1 5\n") << qint64(40) << 1 << qint64(10);
    // The third line is well formed, but it stands after a broken one and no longer counts.
    QTest::newRow("garbled") << QByteArray("0 10\nx y\n2 40\n") << qint64(40) << 1 << qint64(10);
    QTest::newRow("only the header") << QByteArray() << qint64(40) << 0 << qint64(0);
    // The word is a sign to the test below, not a line of the record: it makes the test write a
    // different header.
    QTest::newRow("another playlist") << QByteArray("other") << qint64(40) << 0 << qint64(0);
}

void TestHlsDownloader::segmentRecordVouches()
{
    QFETCH(QByteArray, lines);
    QFETCH(qint64, fileSize);
    QFETCH(int, segments);
    QFETCH(qint64, end);
    const QString data = m_dir.filePath("record.ts.download");
    const HlsPlaylist playlist = HlsPlaylist::parse(QByteArray("#EXTM3U\na.ts\nb.ts\nc.ts\n#EXT-X-ENDLIST\n"),
                                                    QStringLiteral("http://127.0.0.1/x/index.m3u8"));
    // The identity is worked out from the playlist and ties a record to it, so a record written
    // for another playlist keeps nothing.
    const QByteArray identity = HlsSegmentRecord::identity(playlist);
    HlsSegmentRecord record;
    // Opening with nothing kept writes a fresh record that consists of its header. The test reads
    // this back and appends the row's lines, so it need not know the header's form.
    record.open(data, identity, {});
    if (lines == "other")
        writeFile(HlsSegmentRecord::pathFor(data), "kestro-hls-segments 1 0000\n0 10\n");
    else
        writeFile(HlsSegmentRecord::pathFor(data), readFile(HlsSegmentRecord::pathFor(data)) + lines);
    const HlsSegmentRecord::Kept kept = HlsSegmentRecord::read(data, identity, fileSize);
    QCOMPARE(kept.segments, qsizetype(segments));
    QCOMPARE(kept.end, end);

    // Going on from there drops what followed, and adds after it.
    record.open(data, identity, kept);
    // Segments are numbered from 0, so the count of those kept is also the number of the next one.
    // After "0 10" alone, segment 1 is noted as ending at 17.
    record.segmentDone(kept.segments, end + 7);
    record.write(end + 7);
    const HlsSegmentRecord::Kept next = HlsSegmentRecord::read(data, identity, end + 7);
    // One more than before means that the new line joins directly to the kept ones; a rejected
    // line left between them would stop the reading there.
    QCOMPARE(next.segments, qsizetype(segments + 1));
    QCOMPARE(next.end, end + 7);
}

void TestHlsDownloader::failures_data()
{
    // A null playlist means that the address is not served at all, which is not the same as
    // serving an empty one.
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<FileMap>("files");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("dataFileLeft");

    const QString extraction = kestro::uiText("errExtractionFailed");
    QTest::newRow("playlist not found") << QString() << FileMap{} << serverError(404, "playlist") << false;
    // The variant tag is followed by another tag where its address should stand, so there is
    // nothing to choose.
    QTest::newRow("master without a usable variant") << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-ENDLIST\n"
                                                     << FileMap{} << extraction << false;
    QTest::newRow("only tags") << "#EXTM3U\n#EXT-X-ENDLIST\n" << FileMap{} << extraction << false;
    // An AES-128 key has 16 bytes. The segment is a whole number of blocks, so the key's length is
    // the one thing wrong here.
    QTest::newRow("key of 15 bytes") << "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\n"
                                     << FileMap{{"/f/k", QByteArray(15, 'k')}, {"/f/a.ts", QByteArray(32, 'x')}}
                                     << extraction << false;
    // The key's own failure names the key; a failure before any byte leaves no data file.
    QTest::newRow("key not found") << "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\n"
                                   << FileMap{{"/f/a.ts", QByteArray(32, 'x')}} << serverError(404, "key") << false;
    // 33 is not a multiple of the 16-byte block, so this cannot be a complete CBC text whatever
    // the key.
    QTest::newRow("encrypted segment not whole blocks")
        << "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\n"
        << FileMap{{"/f/k", QByteArray(16, 'k')}, {"/f/a.ts", QByteArray(33, 'x')}} << extraction << false;
    // 16 plain bytes encrypt to two blocks, the second being all padding. With that one cut off,
    // the last decrypted byte is the letter p, or 112, which is no valid padding length from 1 to
    // 16.
    QTest::newRow("encrypted segment with bad padding")
        << "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0\na.ts\n"
        << FileMap{{"/f/k", QByteArray(16, 'k')},
                   {"/f/a.ts",
                    aes128CbcEncrypt(QByteArray(16, 'p'), QByteArray(16, 'k'), QByteArray(16, '\0')).left(16)}}
        << extraction << false;
    // Both answers succeed but bring nothing, so the transfer reaches its end with an empty
    // result, which must not pass as a finished file.
    QTest::newRow("no bytes at all") << "a.ts\nb.ts\n"
                                     << FileMap{{"/f/a.ts", QByteArray()}, {"/f/b.ts", QByteArray()}}
                                     << kestro::uiText("errFileCorrupted") << false;
}

void TestHlsDownloader::failures()
{
    QFETCH(QString, playlist);
    QFETCH(FileMap, files);
    QFETCH(QString, error);
    QFETCH(bool, dataFileLeft);

    // The end tag is added here for all rows, so none of them fails merely for looking like a live
    // stream.
    if (!playlist.isNull())
        m_server.get("/f/index.m3u8", (playlist + "#EXT-X-ENDLIST\n").toUtf8());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        m_server.get(it.key(), it.value());

    const QString path = m_dir.filePath(QStringLiteral("fail-%1.ts").arg(QTest::currentDataTag()));
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/f/index.m3u8").toString(), .path = path, .taskId = "t4"}));
    QVERIFY(out.done);
    QCOMPARE(out.error, std::optional<QString>(error));
    QVERIFY(!QFile::exists(path));
    // In these rows the failure comes before any byte is ready to be written, so no empty data
    // file may be left behind either.
    QCOMPARE(QFile::exists(path + ".download"), dataFileLeft);
    QVERIFY(!m_dl->isActive("t4"));
}

void TestHlsDownloader::hostileAnswers_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error"); // empty: success with `expected` on disk
    QTest::addColumn<QByteArray>("expected");

    const QString extraction = kestro::uiText("errExtractionFailed");
    QTest::newRow("playlist without end") << "endless playlist" << extraction << QByteArray();
    QTest::newRow("playlist announced huge") << "huge playlist" << extraction << QByteArray();
    QTest::newRow("key without end") << "endless key" << extraction << QByteArray();
    QTest::newRow("key of a few hundred bytes") << "long key" << extraction << QByteArray();
    // A status of 200 in answer to a range request means that the server sent the file from its
    // start. 1000 bytes came where 100 were asked for, so the answer cannot be used as the
    // segment.
    QTest::newRow("range ignored, whole file sent") << "range ignored" << serverError(200, "segment") << QByteArray();
    QTest::newRow("range ignored, no length")
        << "range ignored, no length" << serverError(200, "segment") << QByteArray();
    // The range starts at 0 and the whole file is exactly as long as the range, so the 200 answer
    // holds the very bytes wanted and is accepted.
    QTest::newRow("range ignored, file of the range's length")
        << "range ignored, exact" << QString() << FixtureServer::patternBytes(0, 100, 4);
}

void TestHlsDownloader::hostileAnswers()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);

    // This is 2 to the power of 40 bytes, one TiB. The server makes them up as it sends, so
    // neither side needs room for them unless the downloader tries to collect them all.
    constexpr qint64 kEndless = qint64(1) << 40;
    Route endless;
    endless.generatedSize = kEndless;
    // Announcing the length lets the downloader refuse by the header alone; in the other setups it
    // has to notice while reading.
    endless.sendContentLength = setup == QLatin1String("huge playlist");
    if (setup == QLatin1String("endless playlist") || setup == QLatin1String("huge playlist")) {
        endless.path = QStringLiteral("/h/index.m3u8");
        m_server.addRoute(endless);
    } else if (setup == QLatin1String("endless key") || setup == QLatin1String("long key")) {
        m_server.get("/h/index.m3u8", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\n#EXT-X-ENDLIST\n");
        m_server.get("/h/a.ts", QByteArray(32, 'x'));
        endless.path = QStringLiteral("/h/k");
        // 300 bytes are soon read in full, so this setup checks the key's length itself and not a
        // stop in the middle of an endless answer.
        if (setup == QLatin1String("long key"))
            endless.generatedSize = 300;
        m_server.addRoute(endless);
    } else {
        m_server.get("/h/index.m3u8", "#EXT-X-BYTERANGE:100@0\na.ts\n#EXT-X-ENDLIST\n");
        Route &file = m_server.get(
            "/h/a.ts", FixtureServer::patternBytes(0, setup.endsWith(QLatin1String("exact")) ? 100 : 1000, 4));
        // Without range support the server answers 200 with the whole file, whatever range was
        // asked for.
        file.acceptRanges = false;
        file.sendContentLength = !setup.endsWith(QLatin1String("no length"));
    }

    // The time limits in kFast are 5 s, so finishing in under 3 s shows that the refusal did not
    // wait for one of them.
    QElapsedTimer clock;
    clock.start();
    const QString path = m_dir.filePath(QStringLiteral("hostile-%1.ts").arg(QTest::currentDataTag()));
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/h/index.m3u8").toString(), .path = path, .taskId = "t9"}));
    QVERIFY(out.done);
    // Refused by what was read, not by a time limit.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    if (error.isEmpty()) {
        QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
        QCOMPARE(readFile(path), expected);
    } else {
        QCOMPARE(out.error, std::optional<QString>(error));
        QVERIFY(readFile(path + ".download").isEmpty());
    }
    // Much less than the TiB on offer may have left the server, which proves that reading stopped
    // early; the bound leaves ample room for buffers on the way.
    QVERIFY(m_server.bodyBytesSent(QStringLiteral("/h/index.m3u8")) < 64 * 1024 * 1024);
    QVERIFY(m_server.bodyBytesSent(QStringLiteral("/h/k")) < 64 * 1024 * 1024);
}

void TestHlsDownloader::hostileServers_data()
{
    QTest::addColumn<FileMap>("files"); // served as they are, under /n/
    QTest::addColumn<QString>("fault"); // how /n/a.ts is answered: "" served plainly
    QTest::addColumn<QString>("error"); // a part of the error; empty: success with `expected` on disk
    QTest::addColumn<QByteArray>("expected");

    const QString noMedia = kestro::uiText("errHlsNoMediaPlaylist");
    const QByteArray segment = FixtureServer::patternBytes(0, 30000, 6);
    const QByteArray ranged = "#EXTM3U\n#EXT-X-BYTERANGE:30000@0\na.ts\n#EXT-X-ENDLIST\n";
    // Makes a master playlist whose single variant is the given address, so the downloader has no
    // other road to take.
    auto master = [](const char *variant) {
        return QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n") + variant + "\n";
    };

    // The expected error says that no media playlist was found; following the loop for ever or
    // reporting a timeout would both fail the test.
    QTest::newRow("master listing itself")
        << FileMap{{"index.m3u8", master("index.m3u8")}} << "" << noMedia << QByteArray();
    QTest::newRow("two masters in a loop")
        << FileMap{{"index.m3u8", master("b.m3u8")}, {"b.m3u8", master("index.m3u8")}} << "" << noMedia << QByteArray();
    // The chain runs from the index through m1 to m9, and m9 names an m10 that is not served. A
    // downloader that followed it to the end would report a 404, so the expected error proves that
    // it gives up earlier.
    FileMap deep{{"index.m3u8", master("m1.m3u8")}};
    for (int i = 1; i < 10; ++i)
        deep.insert(QStringLiteral("m%1.m3u8").arg(i), master(QByteArray("m" + QByteArray::number(i + 1) + ".m3u8")));
    QTest::newRow("masters nested without end") << deep << "" << noMedia << QByteArray();
    // One master inside another is still followed, so the limit on nesting may not be set so low
    // that this fails.
    QTest::newRow("master to master to media") << FileMap{{"index.m3u8", master("mid.m3u8")},
                                                          {"mid.m3u8", master("media.m3u8")},
                                                          {"media.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n"}}
                                               << "" << QString() << segment;
    // The entry would download without trouble, but its content is playlist text, which must not
    // end up in the file as media.
    QTest::newRow("media playlist listing a playlist")
        << FileMap{{"index.m3u8", "#EXTM3U\n#EXTINF:4,\nother.m3u8\n#EXT-X-ENDLIST\n"},
                   {"other.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n"}}
        << "" << noMedia << QByteArray();
    // The first answer brings 21000 of the 30000 bytes asked for. That counts as a failed try, and
    // the next try has to replace those bytes and not add to them.
    QTest::newRow("206 shorter than its range, then whole")
        << FileMap{{"index.m3u8", ranged}} << "short once" << QString() << segment;
    // Bytes that start at 7 cannot stand for a range from 0, however well formed the answer is.
    // The row checks just the ending of the error text.
    QTest::newRow("206 starting 7 bytes late") << FileMap{{"index.m3u8", ranged}} << "late"
                                               << "[segment 127.0.0.1]" << QByteArray();
    // The end tag is missing, so more segments could still be added; the stream is refused as live
    // instead of being saved as if complete.
    QTest::newRow("live playlist")
        << FileMap{{"index.m3u8",
                    "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n#EXTINF:4,\na.ts\n#EXTINF:4,\na.ts\n"}}
        << "" << kestro::uiText("errHlsLive") << QByteArray();
    // The limit of a whole segment is 0.3 s here: the text names it.
    // A segment is bound by its progress, not by a wall time: a slow one that
    // keeps coming is whole after several times the head's limit of 0.3 s,
    // one that trickles fails once a window brought too little.
    QTest::newRow("slow segment that keeps coming")
        << FileMap{{"index.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n"}} << "slow" << QString() << segment;
    QTest::newRow("segment that trickles")
        << FileMap{{"index.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n"}} << "trickle"
        << kestro::uiText("errServerTooSlow") + " [segment 127.0.0.1]" << QByteArray();
}

void TestHlsDownloader::hostileServers()
{
    QFETCH(FileMap, files);
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);

    HlsTimings timings = kFast;
    // A window of 500 ms must bring at least 1500 bytes. At 20000 bytes a second it brings 10000
    // and the transfer goes on for its 1.5 s; at 1000 bytes a second it brings 500 and fails.
    timings.segmentLimitMs = 300;
    timings.lowSpeedWindowMs = 500;
    timings.lowSpeedFloorBytes = 1500;
    m_dl->setTimings(timings);
    // The segment a.ts is not among these files but served separately below, so its second request
    // in the "short once" row is not held against the rule of one request per playlist.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        m_server.get("/n/" + it.key(), it.value());

    const QByteArray segment = FixtureServer::patternBytes(0, 30000, 6);
    if (fault.isEmpty()) {
        m_server.get("/n/a.ts", segment);
    } else if (fault == QLatin1String("slow")) {
        m_server.get("/n/a.ts", segment).throttleBytesPerSecond = 20000; // 1.5 s in all
    } else if (fault == QLatin1String("trickle")) {
        m_server.get("/n/a.ts", segment).throttleBytesPerSecond = 1000; // 500 bytes a window
    } else {
        Route r;
        r.path = QStringLiteral("/n/a.ts");
        // The counter is shared because the handler is a copied lambda that cannot change its own
        // captures, and the count has to last from one request to the next.
        auto answers = std::make_shared<int>(0);
        r.handler = [fault, answers](const FixtureRequest &) {
            FixtureResponse resp;
            resp.status = 206;
            // The count moves only for this fault, because && stops before it otherwise; the first
            // request then gets the short answer and later ones the full length.
            const bool shortOne = fault == QLatin1String("short once") && (*answers)++ == 0;
            const qint64 from = fault == QLatin1String("late") ? 7 : 0;
            const qint64 length = shortOne ? 21000 : 30000;
            // The body really starts at the offset that the header states, so the late answer is
            // consistent in itself and wrong only against the request.
            resp.body = FixtureServer::patternBytes(from, length, 6);
            // The end is inclusive: the late answer reads "bytes 7-30006/40000" and the short one
            // "bytes 0-20999/40000". The stated whole of 40000 is larger than the range, as in a
            // file with more segments.
            resp.headers = {
                {"Content-Range", QStringLiteral("bytes %1-%2/40000").arg(from).arg(from + length - 1).toLatin1()}};
            return resp;
        };
        m_server.addRoute(r);
    }

    const QString path = m_dir.filePath(QStringLiteral("hostile-server-%1.ts").arg(QTest::currentDataTag()));
    const StreamOutcome out = collectAll(
        m_dl->download({.url = m_server.url("/n/index.m3u8").toString(), .path = path, .taskId = "t12"}), 20000);
    QVERIFY(out.done);
    if (error.isEmpty()) {
        QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
        QCOMPARE(readFile(path), expected);
    } else {
        // A part of the text is enough here, since some rows give just the ending of the error.
        QVERIFY2(out.error && out.error->contains(error), qPrintable(out.error.value_or("no error")));
        QVERIFY(!QFile::exists(path));
        // A playlist taken for a segment would leave its tags in the data file, so none may be
        // found there.
        QVERIFY(!readFile(path + ".download").contains("#EXT"));
    }
    // A playlist is asked for once: what is not media is not tried again.
    for (const QString &name : files.keys())
        QVERIFY2(m_server.requestsFor("/n/" + name).size() <= 1, qPrintable(name));
    QVERIFY(!m_dl->isActive("t12"));
}

void TestHlsDownloader::cancelBeforeStart()
{
    m_server.get("/early/a.ts", "early");
    m_server.get("/early/index.m3u8", "a.ts\n#EXT-X-ENDLIST\n");
    const QString path = m_dir.filePath(QStringLiteral("early.ts"));
    // Cancelled as soon as it is started, before its first wait is over.
    TransferHandle started =
        m_dl->download({.url = m_server.url("/early/index.m3u8").toString(), .path = path, .taskId = "t13"});
    // The cancel comes through the handle before anybody reads the stream, so it has to be
    // remembered until the transfer first looks for it.
    started.cancel();
    // A cancelled stream must still come to an end: it finishes without an error and without a
    // last event, and that missing event is how a reader tells it from success.
    const StreamOutcome out = collectAll(std::move(started));
    QVERIFY(out.done && !out.error);
    QVERIFY(!out.endedWithLastEvent());
    QVERIFY(m_server.requestsFor("/early/a.ts").isEmpty());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!m_dl->isActive("t13"));

    // The cancel was that transfer's alone: the next start of the task runs.
    const StreamOutcome again = collectAll(
        m_dl->download({.url = m_server.url("/early/index.m3u8").toString(), .path = path + "2", .taskId = "t13"}));
    QVERIFY2(again.endedWithLastEvent(), qPrintable(again.error.value_or("no last event")));
}

void TestHlsDownloader::segmentsGoToTheFileAsTheyArrive()
{
    // The server sends 2 MiB of a 4 MiB segment and then falls silent, so the segment cannot be
    // complete while the test looks at the file.
    constexpr qint64 kSent = 2 * 1024 * 1024;
    Route segment;
    segment.path = QStringLiteral("/s/a.ts");
    segment.generatedSize = 2 * kSent;
    segment.stallAfterBytes = kSent;
    m_server.addRoute(segment);
    m_server.get("/s/index.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");

    const QString path = m_dir.filePath("streamed.ts");
    TransferHandle started =
        m_dl->download({.url = m_server.url("/s/index.m3u8").toString(), .path = path, .taskId = "t10"});
    // The controls are fetched first because the handle itself is moved into collect on the next
    // line.
    const auto controls = started.controls();
    auto out = collect(std::move(started));
    // The segment is still arriving, yet what came of it is in the file.
    QVERIFY(waitUntil([&] { return QFileInfo(path + ".download").size() >= kSent - HttpClient::kReadBufferSize; }));
    // The transfer is still waiting for the rest of its segment, so the bytes found on disk were
    // written ahead of its end. The size check allows for one read buffer not yet written.
    QVERIFY(!out->done);
    // The cancel goes ahead of the dropped connections, so the loss of the connection finds a
    // transfer already cancelled and must not be reported as an error.
    controls->cancel();
    m_server.dropAllConnections();
    QVERIFY(waitUntil([&] { return out->done; }));
    QVERIFY(!out->error);
}

// Small segments are gathered into one write and large ones written as they
// come: the file still holds every byte in playlist order.
void TestHlsDownloader::largeAndSmallSegmentsKeepTheirOrder()
{
    // Large and small segments alternate, so gathered bytes have to be written before the next
    // large segment goes out. The last one has 9 bytes, so what is still gathered at the end has
    // to be written too.
    const QList<qint64> sizes{300 * 1024, 500, 20, 200 * 1024 + 7, 70 * 1024, 9};
    QByteArray playlist = "#EXTM3U\n";
    QByteArray expected;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // Different seeds give each segment a pattern of its own, so two segments that changed
        // places would not compare equal.
        const QByteArray bytes = FixtureServer::patternBytes(0, sizes[i], quint32(i + 20));
        m_server.get(QStringLiteral("/o/%1.ts").arg(i), bytes);
        playlist += "#EXTINF:1,\n" + QByteArray::number(i) + ".ts\n";
        expected += bytes;
    }
    m_server.get("/o/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const QString path = m_dir.filePath("order.ts");
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/o/index.m3u8").toString(), .path = path, .taskId = "t22"}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    QCOMPARE(readFile(path), expected);
}

void TestHlsDownloader::taskContextStaysOnItsSite()
{
    // The playlist's own host gets the task's Cookie and Referer; another site
    // (here the same server under another name) gets neither, for segments and keys.
    const QByteArray key(16, 'k');
    const QByteArray iv(16, '\0');
    const QString other = QStringLiteral("http://localhost:%1").arg(m_server.port());
    m_server.get("/c/a.ts", "own");
    m_server.get("/c/b.ts", aes128CbcEncrypt("other", key, iv));
    m_server.get("/c/k", key);
    // The first segment stands before the key tag and is in the clear; the key and the second
    // segment are both named by full addresses on the other host.
    m_server.get(
        "/c/index.m3u8",
        ("a.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + other + "/c/k\",IV=0x0\n" + other + "/c/b.ts\n#EXT-X-ENDLIST\n")
            .toUtf8());

    const QString path = m_dir.filePath("sites.ts");
    const StreamOutcome out = collectAll(m_dl->download({.url = m_server.url("/c/index.m3u8").toString(),
                                                         .path = path,
                                                         .taskId = "t11",
                                                         .cookie = "session=SECRET",
                                                         .referer = m_server.url("/watch").toString()}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    // Both segments arrive and are decrypted without the cookie, so holding it back does not stop
    // the transfer.
    QCOMPARE(readFile(path), QByteArray("ownother"));
    const FixtureRequest own = m_server.requestsFor("/c/a.ts").value(0);
    QCOMPARE(own.header("Cookie"), QByteArray("session=SECRET"));
    QVERIFY(own.hasHeader("Referer"));
    for (const QString &elsewhere : {QStringLiteral("/c/b.ts"), QStringLiteral("/c/k")}) {
        const FixtureRequest r = m_server.requestsFor(elsewhere).value(0);
        // Checked first because a request that was never made would also have no headers and would
        // pass the next line for the wrong reason.
        QCOMPARE(r.host, QByteArray("localhost"));
        QVERIFY2(!r.hasHeader("Cookie") && !r.hasHeader("Referer") && !r.hasHeader("Origin"), qPrintable(elsewhere));
    }
}

void TestHlsDownloader::pauseAndCancel()
{
    QByteArray playlist = "#EXTM3U\n";
    for (int i = 0; i < 12; ++i) {
        // The delay of 30 ms per answer keeps the twelve segments busy long enough for the pause
        // and the cancel to fall in between.
        m_server.get(QStringLiteral("/p/%1.ts").arg(i), QByteArray(100, char('a' + i))).delayMs = 30;
        playlist += QByteArray::number(i) + ".ts\n";
    }
    m_server.get("/p/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    // Counts the requests besides the one for the playlist, and gives 0 until that one has come.
    // The second transfer below asks for the playlist again, after which this count no longer
    // holds.
    auto segmentRequests = [&] {
        return m_server.requestsFor("/p/index.m3u8").size() == 1 ? m_server.requests().size() - 1 : 0;
    };

    const QString path = m_dir.filePath("paused.ts");
    TransferHandle first =
        m_dl->download({.url = m_server.url("/p/index.m3u8").toString(), .path = path, .taskId = "t5"});
    const auto controls = first.controls();
    auto out = collect(std::move(first));
    QVERIFY(waitUntil([&] { return segmentRequests() >= 2; }));
    controls->pause();
    // The segment in flight completes; nothing further is asked for while paused.
    QTest::qWait(300);
    // Taken after a wait ten times as long as one answer, so the segment that was under way at the
    // pause is already in the count.
    const qsizetype held = segmentRequests();
    QTest::qWait(300);
    QCOMPARE(segmentRequests(), held);
    QVERIFY(!out->done);

    controls->resume();
    // Two requests more than were held show that the transfer goes on by itself, and not just that
    // one waiting request got out.
    QVERIFY(waitUntil([&] { return segmentRequests() >= held + 2; }));
    controls->cancel();
    QVERIFY(waitUntil([&] { return out->done; }));
    QVERIFY(!out->error);
    // The stream ends quietly: the cancel is no error, and no event may claim that the file is
    // finished.
    QVERIFY(out->events.isEmpty() || !out->events.last().isLast());
    QVERIFY(segmentRequests() < 12);
    QVERIFY(!QFile::exists(path));
    // Cancelling leaves the data file where it is and does not move a partial stream to the final
    // name.
    QVERIFY(QFile::exists(path + ".download"));
    QVERIFY(!m_dl->isActive("t5"));

    // Cancelling during a pause ends the transfer too.
    TransferHandle next =
        m_dl->download({.url = m_server.url("/p/index.m3u8").toString(), .path = path, .taskId = "t6"});
    const auto nextControls = next.controls();
    auto second = collect(std::move(next));
    // The pause must reach a transfer that is running, so the test waits until the task is known
    // as active.
    QVERIFY(waitUntil([&] { return m_dl->isActive("t6"); }));
    nextControls->pause();
    QTest::qWait(50);
    // A paused transfer looks at its controls at intervals, every 10 ms with these timings, and
    // has to notice the cancel there without being resumed first.
    nextControls->cancel();
    QVERIFY(waitUntil([&] { return second->done; }, 10000));
    QVERIFY(!second->error);
}

// With a page fetcher set, the playlist, the key and the segment all go through it. The addresses
// are not on the fixture server, so a direct request would find nothing there.
void TestHlsDownloader::pageFetcherRoad()
{
    auto log = std::make_shared<FakePageFetcher::Log>();
    const QString base = QStringLiteral("https://media.example/live/");
    const QByteArray key(16, '\x07');
    const QByteArray plain = FixtureServer::patternBytes(0, 5000, 3);
    // The key tag gives no IV and the list no starting number, so the IV comes from sequence
    // number 0. The fake sends the whole file whatever the range, so the saved result is all 5000
    // bytes and not a part of them.
    log->files = {{base + "index.m3u8",
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXT-X-BYTERANGE:4000@0\nall.ts\n#EXT-X-ENDLIST\n"},
                  {base + "k.bin", key},
                  {base + "all.ts", aes128CbcEncrypt(plain, key, QByteArray(16, '\0'))}};
    // The factory is called by the downloader when it needs a fetcher; the captured log is how the
    // test sees into the object made there.
    m_dl->setPageFetcherFactory([log] { return std::make_unique<FakePageFetcher>(log); });

    const QString path = m_dir.filePath("page.ts");
    const StreamOutcome out = collectAll(m_dl->download({.url = base + "index.m3u8",
                                                         .path = path,
                                                         .taskId = "t7",
                                                         .cookie = "c=1",
                                                         .referer = "https://site.example/watch"}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    QCOMPARE(readFile(path), plain);
    // The key comes before its segment, which is decrypted as it arrives.
    QCOMPARE(log->calls,
             (QStringList{"open https://site.example/watch", "text " + base + "index.m3u8", "bytes " + base + "k.bin",
                          "bytes " + base + "all.ts bytes=0-3999", "close"}));
    // The direct road was not used beside the fetcher, not even for the key.
    QVERIFY(m_server.requests().isEmpty());
}

void TestHlsDownloader::pageFetcherThatCannotOpen()
{
    auto log = std::make_shared<FakePageFetcher::Log>();
    // The failure is raised by open, before anything was fetched, so the transfer can still start
    // over with plain requests.
    log->failOpen = true;
    m_dl->setPageFetcherFactory([log] { return std::make_unique<FakePageFetcher>(log); });
    m_server.get("/h/a.ts", "direct");
    m_server.get("/h/index.m3u8", "a.ts\n#EXT-X-ENDLIST\n");

    const QString path = m_dir.filePath("fallback.ts");
    const QString referer = m_server.url("/page").toString();
    const StreamOutcome out = collectAll(m_dl->download(
        {.url = m_server.url("/h/index.m3u8").toString(), .path = path, .taskId = "t8", .referer = referer}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    QCOMPARE(readFile(path), QByteArray("direct"));
    // The fetcher is closed even though it never opened, and it is asked for nothing in between.
    QCOMPARE(log->calls, (QStringList{"open " + referer, "close"}));
    // The plain requests still carry the task's referer, as they would had there been no fetcher
    // at all.
    QCOMPARE(m_server.requestsFor("/h/a.ts").value(0).header("Referer"), referer.toUtf8());
}

void TestHlsDownloader::routerHandsOff()
{
    // Wired by the composition root: without it the router refuses HLS addresses.
    AppServices services({.pageFetcher = false});
    TransferRouter &router = services.router;
    // The transfer runs in the services' own downloader and not in m_dl, so the short timings have
    // to be set there too.
    services.hls.setTimings(kFast);

    m_server.get("/front/a.ts", "via the front");
    m_server.get("/front/index.m3u8", "a.ts\n#EXT-X-ENDLIST\n");
    // The test does not create the folder "front", so the transfer has to do so before it can
    // write.
    const QString path = m_dir.filePath("front/out.ts");
    const StreamOutcome out = collectAll(router.download(
        {.url = m_server.url("/front/index.m3u8").toString(), .path = path, .taskId = "t9", .connections = 8}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    QCOMPARE(readFile(path), QByteArray("via the front"));
}

void TestHlsDownloader::moveAcrossFileSystems()
{
    // /dev/shm is its own file system here, so the rename fails and the copy runs;
    // the file already standing at the target stays untouched.
    QTemporaryDir shm(QStringLiteral("/dev/shm/kestro-hls-XXXXXX"));
    // Where the directory cannot be made, the test is skipped, as there is then no second file
    // system to move from.
    if (!shm.isValid())
        QSKIP("no /dev/shm");
    const QString from = shm.filePath("data.download");
    // The 17 extra bytes keep the size from being a round number, so a copy that works in blocks
    // has to deal with a short last one.
    const QByteArray bytes = FixtureServer::patternBytes(0, 3 * 1024 * 1024 + 17, 5);
    writeFile(from, bytes);
    const QString to = m_dir.filePath("moved.ts");
    writeFile(to, "older");
    // The wait goes through settle because the plain QCoro wait would hang if the move threw.
    const Settled<std::optional<QString>> moved = settle(moveToFreeName(from, to));
    QCOMPARE(moved.error, std::optional<QString>());
    // Two optionals are nested here: the outer one says that the task ended with a value, the
    // inner one is the move's own answer, the path it used. The target was taken, so " (1)" stands
    // before the ending.
    QCOMPARE(moved.value, std::optional<std::optional<QString>>(m_dir.filePath("moved (1).ts")));
    QCOMPARE(readFile(m_dir.filePath("moved (1).ts")), bytes);
    QCOMPARE(readFile(to), QByteArray("older"));
    // After a copy the source has to be deleted separately, which a rename would have done by
    // itself.
    QVERIFY(!QFile::exists(from));
}

// The same rule of free names seen through a whole transfer: the target is occupied before the
// start, and what stands there must survive.
void TestHlsDownloader::finishedStreamKeepsExistingFile()
{
    m_server.get("/keep/a.ts", "new stream");
    m_server.get("/keep/index.m3u8", "a.ts\n#EXT-X-ENDLIST\n");
    const QString path = m_dir.filePath("kept.ts");
    writeFile(path, "already here");
    const StreamOutcome out =
        collectAll(m_dl->download({.url = m_server.url("/keep/index.m3u8").toString(), .path = path, .taskId = "t10"}));
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    // The last event has to name the file really written, since whoever opens the result knows it
    // from this path and not from the one requested.
    QCOMPARE(out.events.last().filePath, std::optional<QString>(m_dir.filePath("kept (1).ts")));
    QCOMPARE(readFile(m_dir.filePath("kept (1).ts")), QByteArray("new stream"));
    QCOMPARE(readFile(path), QByteArray("already here"));
}

QTEST_GUILESS_MAIN(TestHlsDownloader)
#include "tst_HlsDownloader.moc"
