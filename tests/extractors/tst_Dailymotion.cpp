/*
 * Checks how Dailymotion links turn into formats and metadata, with the player and data API hosts
 * answered by a local fixture server. serve() registers both JSON answers for the single video
 * x8abc, after which a test extracts a link and compares the MediaInfo, the logged requests, the
 * log lines or the failure text. The data API is expected to be asked first and the player second.
 */
#include "core/base/Log.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class DailymotionTest : public QObject, SiteServer {
    Q_OBJECT
private:
    // The status applies to the data API only, so a test can refuse that one while the player
    // still answers.
    void serve(const QByteArray &player, const QByteArray &meta, int metaStatus = 200)
    {
        server.addRoute(answer("www.dailymotion.com", QStringLiteral("/player/metadata/video/x8abc"), player));
        server.addRoute(answer("api.dailymotion.com", QStringLiteral("/video/x8abc"), meta, metaStatus));
    }
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("www.dailymotion.com"), QStringLiteral("api.dailymotion.com")}); }
    void cleanup()
    {
        // The sink set in autoOnlyAndRefusedApi() refers to a local list of that function.
        // Removing it here also covers a failed comparison, which returns from the test early, and
        // keeps later logging from writing to a dead list.
        setLogSink({});
        releaseHosts();
    }

    // Fixed qualities, a file preferred over a playlist; a playlist-only quality is "ts".
    void qualities()
    {
        serve(fixture(QStringLiteral("dailymotion/player.json")), fixture(QStringLiteral("dailymotion/meta.json")));
        const MediaInfo info =
            extract(QStringLiteral("https://www.dailymotion.com/video/x8abc"), QStringLiteral("dmaid=secret"));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(formatIds(info), (QStringList{"dm_1080", "dm_380"}));
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://proxy.dmcdn.net/1080.mp4"));
        QCOMPARE(info.formats[0].ext, QStringLiteral("mp4"));
        QCOMPARE(info.formats[1].ext, QStringLiteral("ts"));
        QCOMPARE(info.formats[1].height, 380);
        QCOMPARE(info.title, QStringLiteral("API title"));
        QCOMPARE(info.uploader, QStringLiteral("Channel"));
        QCOMPARE(info.duration, 75);
        QCOMPARE(info.viewCount, QStringLiteral("2K views"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://s1.dmcdn.net/t.jpg"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].target,
                 QByteArray("/video/x8abc?fields=title,thumbnail_url,duration,owner.screenname,views_total"));
        // Just this one parameter is compared, so the rest of the player query may change without
        // breaking the test, unlike the exact target above.
        QCOMPARE(queryValue(log[1], QStringLiteral("embedder")), QStringLiteral("https://www.dailymotion.com"));
        QCOMPARE(log[1].header("referer"), QByteArray("https://www.dailymotion.com/"));
        QCOMPARE(log[1].header("origin"), QByteArray("https://www.dailymotion.com"));
        for (const auto &r : log)
            QVERIFY(!r.hasHeader("cookie"));
    }

    // Only "auto": one HLS format with the site as referer; a refused data API
    // leaves the player's title and one short log line.
    void autoOnlyAndRefusedApi()
    {
        QStringList lines;
        setLogSink([&lines](const QString &line) { lines << line; });
        // The data API body is 411 bytes with a line break near its start, to test both the
        // cleaning and the shortening of the log line.
        serve(R"({"title":"Player title","qualities":{"auto":[{"url":"https://www.dailymotion.com/cdn/x.m3u8"}]}})",
              QByteArray("not\r\nfound ") + QByteArray(400, 'x'), 404);
        const MediaInfo info = extract(QStringLiteral("https://dai.ly/x8abc"));
        QCOMPARE(formatIds(info), QStringList{"dm_auto"});
        QCOMPARE(info.formats[0].ext, QStringLiteral("ts"));
        QCOMPARE(info.formats[0].referer, QStringLiteral("https://www.dailymotion.com/"));
        QCOMPARE(info.formats[0].format_note, QStringLiteral("Auto (HLS)"));
        QCOMPARE(info.title, QStringLiteral("Player title"));
        QCOMPARE(lines.size(), 1);
        // CR and LF each become a blank, hence the two blanks between the words.
        QVERIFY(lines[0].startsWith(QStringLiteral("Dailymotion API 404: not  found")));
        // The limit covers the whole line: the prefix "Dailymotion API 404: " takes 21 characters,
        // which leaves 179 for the 411-byte body.
        QCOMPARE(lines[0].size(), 200);
    }

    void ids_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("found");
        QTest::newRow("short link") << "https://dai.ly/x8abc" << true;
        QTest::newRow("video query") << "https://www.dailymotion.com/embed?video=x8abc" << true;
        // An address on the right host is not enough: "channel" must not be taken for a video id.
        QTest::newRow("none") << "https://www.dailymotion.com/channel" << false;
    }
    void ids()
    {
        QFETCH(QString, link);
        QFETCH(bool, found);
        // An empty data API object must not stop the extraction, as the id comes from the link.
        serve(fixture(QStringLiteral("dailymotion/player.json")), "{}");
        if (found)
            QCOMPARE(extract(link).id, QStringLiteral("x8abc"));
        else
            QCOMPARE(failure(link), QStringLiteral("Unsupported URL"));
    }

    void noQualities()
    {
        // The "auto" key is there but its list is empty, which counts as no quality at all. The
        // link itself has an id, so the message differs from the "Unsupported URL" of ids().
        serve(R"({"qualities":{"auto":[]}})", "{}");
        QCOMPARE(failure(QStringLiteral("https://www.dailymotion.com/video/x8abc")),
                 QStringLiteral("Failed to extract video"));
    }
};

QTEST_GUILESS_MAIN(DailymotionTest)
#include "tst_Dailymotion.moc"
