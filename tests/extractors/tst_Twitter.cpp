/*
 * Runs Twitter extraction against a local server for api.twitter.com, in the two steps the API
 * needs: a POST that returns a guest token, then a GET for the post that carries this token.
 * serve() sets up both answers and has to run before extract() or failure(). The tests check the
 * video variants, the title and the headers of each step, and use the number of requests to show
 * where a failing run stopped.
 */
#include "extractors/ExtractorConfig.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class TwitterTest : public QObject, SiteServer {
    Q_OBJECT
private:
    // The second route is fixed to post 42, so every link that is meant to reach it must have this
    // id. It is added even when the activation is refused, so the request count shows that the
    // extractor stopped by itself and not for want of an answer.
    void serve(const QByteArray &status, int activation = 200)
    {
        server.addRoute(answer("api.twitter.com", QStringLiteral("/1.1/guest/activate.json"),
                               R"({"guest_token":"g123"})", activation, "application/json", "POST"));
        server.addRoute(answer("api.twitter.com", QStringLiteral("/1.1/statuses/show/42.json"), status));
    }
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        startSite({QStringLiteral("api.twitter.com")});
        // The value contains an escape on purpose: it has to appear in the header as
        // "test%3Dbearer", not decoded to "=".
        scope->config().clientValues.xGuestBearer = QStringLiteral("test%3Dbearer");
    }
    void cleanup() { releaseHosts(); }

    void variants()
    {
        serve(fixture(QStringLiteral("twitter/status.json")));
        const MediaInfo info =
            extract(QStringLiteral("https://x.com/someone/status/42?s=20"), QStringLiteral("auth_token=secret"));
        // The ids carry the bitrate in bits per second, highest first. The first format's tbr is
        // that number divided by 1000: 2176000 becomes 2176.0.
        QCOMPARE(formatIds(info), (QStringList{"tw_2176000", "tw_832000", "tw_632000", "tw_0"}));
        QCOMPARE(info.formats[0].tbr, 2176.0);
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://video.twimg.com/v/2176.mp4"));
        QCOMPARE(info.id, QStringLiteral("42"));
        QCOMPARE(info.title, QStringLiteral("A clip م"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://pbs.twimg.com/v.jpg"));
        QCOMPARE(info.uploader, QStringLiteral("Poster"));
        QCOMPARE(info.platform, QStringLiteral("twitter"));

        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].method, QByteArray("POST"));
        // The activation is a POST with an empty body; the bearer value in the header is all that
        // identifies the client.
        QCOMPARE(log[0].body, QByteArray());
        QCOMPARE(log[0].header("authorization"), QByteArray("Bearer test%3Dbearer"));
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        QCOMPARE(log[1].target, QByteArray("/1.1/statuses/show/42.json?tweet_mode=extended"));
        QCOMPARE(log[1].header("x-guest-token"), QByteArray("g123"));
        QCOMPARE(log[1].header("authorization"), QByteArray("Bearer test%3Dbearer"));
        // A login cookie was passed to extract(), but the guest flow must not send it in either
        // request.
        for (const auto &r : log)
            QVERIFY(!r.hasHeader("cookie"));
    }

    // A long text is cut at 120 units without splitting the emoji that straddles the cut.
    void gifAndLongTitle()
    {
        serve(fixture(QStringLiteral("twitter/gif.json")));
        // Also covers the older host name and the "statuses" form of the path, which lead to the
        // same id.
        const MediaInfo info = extract(QStringLiteral("https://twitter.com/a/statuses/42"));
        QCOMPARE(formatIds(info), QStringList{"tw_0"});
        // The emoji would occupy units 120 and 121. Cutting after 120 would keep half of it, so
        // the cut moves back to 119 units before the dots are added.
        QCOMPARE(info.title, QString(119, QLatin1Char('x')) + QStringLiteral("..."));
        QCOMPARE(info.thumbnail, std::nullopt);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("activation");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("message");
        // Shows how far each run gets: 0 when the link has no post id, 1 when the activation is
        // refused, 2 when the post was read but has no video.
        QTest::addColumn<int>("requests");
        QTest::newRow("no status id") << "https://x.com/someone" << 200 << QByteArray() << "Unsupported URL" << 0;
        QTest::newRow("activation refused")
            << "https://x.com/a/status/42" << 403 << QByteArray() << "Failed to extract video" << 1;
        QTest::newRow("no video") << "https://x.com/a/status/42" << 200 << fixture(QStringLiteral("twitter/photo.json"))
                                  << "Unsupported URL" << 2;
    }
    void failures()
    {
        QFETCH(QString, link);
        QFETCH(int, activation);
        QFETCH(QByteArray, status);
        QFETCH(QString, message);
        QFETCH(int, requests);
        serve(status, activation);
        QCOMPARE(failure(link), message);
        // The same message can come from different steps, so the count is what tells them apart:
        // "Unsupported URL" appears with 0 and with 2 requests.
        QCOMPARE(server.requests().size(), requests);
    }
};

QTEST_GUILESS_MAIN(TwitterTest)
#include "tst_Twitter.moc"
