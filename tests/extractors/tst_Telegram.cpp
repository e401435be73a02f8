/*
 * Covers extraction from public Telegram posts. The post link is rewritten to its embed form and
 * fetched once from a local server that answers for t.me, and the video, title and thumbnail are
 * read from that HTML. post() checks both the result and the request that was sent, and failures()
 * a link without a post number and a post without a video.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class TelegramTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("t.me")}); }
    void cleanup() { releaseHosts(); }

    void post()
    {
        server.addRoute(answer("t.me", QStringLiteral("/news_ch/123"), fixture(QStringLiteral("telegram/post.html")),
                               200, "text/html"));
        const MediaInfo info =
            extract(QStringLiteral("https://t.me/news_ch/123?single"), QStringLiteral("stel=secret"));
        QCOMPARE(formatIds(info), QStringList{"telegram_video"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://cdn4.telesco.pe/file/v.mp4?token=a&x=1"));
        QCOMPARE(info.title, QStringLiteral("First line second link & more"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://cdn4.telesco.pe/file/thumb.jpg"));
        // Post numbers are unique only within a channel, so the id joins both parts: news_ch and
        // 123 give news_ch_123.
        QCOMPARE(info.id, QStringLiteral("news_ch_123"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 1);
        // The "single" query of the link is replaced by "embed=1". The route is found by path
        // alone, so this check is what would notice a missing embed parameter.
        QCOMPARE(log[0].target, QByteArray("/news_ch/123?embed=1"));
        QCOMPARE(log[0].header("accept"), QByteArray("text/html"));
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        QVERIFY(!log[0].hasHeader("cookie"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        // The link names a channel but no post, so it is refused as unsupported rather than
        // reported as a failed extraction.
        QTest::newRow("no post") << "https://t.me/news_ch"
                                 << "Unsupported URL";
        QTest::newRow("no video") << "https://t.me/news_ch/124"
                                  << "Failed to extract video (Telegram)";
    }
    void failures()
    {
        QFETCH(QString, link);
        QFETCH(QString, message);
        // The page loads normally but holds only text, so the failure comes from the missing video
        // and not from the request.
        server.addRoute(answer("t.me", QStringLiteral("/news_ch/124"), "<div>text only</div>", 200, "text/html"));
        QCOMPARE(failure(link), message);
    }
};

QTEST_GUILESS_MAIN(TelegramTest)
#include "tst_Telegram.moc"
