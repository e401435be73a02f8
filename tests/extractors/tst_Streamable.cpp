/*
 * Checks that a Streamable link becomes one API request for /videos/ plus the id in the link, and
 * that the JSON answer becomes an ordered list of formats. files() covers an answer with playable
 * files, failures() the links and answers that yield none. A local server answers for
 * api.streamable.com; it runs for the whole class, while the host set-up is renewed around each
 * test.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class StreamableTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("api.streamable.com")}); }
    void cleanup() { releaseHosts(); }

    // Tallest first; "//" addresses completed; entries without a web address skipped.
    void files()
    {
        server.addRoute(answer("api.streamable.com", QStringLiteral("/videos/abc"),
                               fixture(QStringLiteral("streamable/video.json"))));
        const MediaInfo info = extract(QStringLiteral("https://streamable.com/abc"), QStringLiteral("session=secret"));
        // The comparison depends on order, and the checks by index below rely on it: the 720-line
        // file must be at 0 and the mobile one at 1.
        QCOMPARE(formatIds(info), (QStringList{"streamable_mp4", "streamable_mp4-mobile"}));
        QCOMPARE(info.formats[0].height, 720);
        QCOMPARE(info.formats[0].width, 1280);
        QCOMPARE(info.formats[0].filesize, 880000);
        QCOMPARE(info.formats[1].stream_url,
                 QStringLiteral("https://cdn-cf-east.streamable.com/video/mp4-mobile/abc.mp4?token=t"));
        QCOMPARE(info.title, QStringLiteral("Goal"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://cdn-cf-east.streamable.com/image/abc.jpg"));
        QCOMPARE(info.id, QStringLiteral("abc"));
        const auto log = server.requests();
        // A single API answer supplies the formats, title and thumbnail together.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        // The cookie string given to extract() above must stay out of the API request.
        QVERIFY(!log[0].hasHeader("cookie"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // With no path segment there is no id to ask for, so the link itself is refused with a
        // different message. The route for /videos/abc is still added but plays no part, which is
        // why status and body hardly matter here.
        QTest::newRow("no id") << "https://streamable.com/" << 200 << QByteArray() << "Unsupported URL";
        QTest::newRow("not found") << "https://streamable.com/abc" << 404 << QByteArray("{}")
                                   << "Failed to extract video";
        // A successful status is not enough: an empty "files" object ends in the same message as
        // the 404.
        QTest::newRow("no files") << "https://streamable.com/abc" << 200 << QByteArray(R"({"files":{}})")
                                  << "Failed to extract video";
    }
    void failures()
    {
        QFETCH(QString, link);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        server.addRoute(answer("api.streamable.com", QStringLiteral("/videos/abc"), body, status));
        QCOMPARE(failure(link), message);
    }
};

QTEST_GUILESS_MAIN(StreamableTest)
#include "tst_Streamable.moc"
