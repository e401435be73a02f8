/*
 * Runs extraction of Imgur links against a local server that stands in for both Imgur hosts. The
 * server starts once, and the hosts are set up before and released after every test row. Each row
 * of direct() fixes how the video address answers, then reads the request log to see whether
 * extraction stopped there or went on to the page.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

// QObject has to come first among the bases, as moc requires with multiple inheritance.
class ImgurTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    // Qt Test calls this before each data row as well, and the exact request counts in direct()
    // rely on a log that starts empty.
    void init() { startSite({QStringLiteral("i.imgur.com"), QStringLiteral("imgur.com")}); }
    void cleanup() { releaseHosts(); }

    // Only a video answer counts: a missing id is sent to a "removed" picture
    // that answers 200, and an album goes to the page's own tags.
    void direct_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("formatId");
        QTest::addColumn<QString>("title");
        QTest::newRow("video") << "https://imgur.com/aBc12.gifv" << 200 << QByteArray("video/mp4") << "imgur_video"
                               << "Imgur - aBc12";
        // The status is 200 here, so the content type alone must rule the answer out.
        QTest::newRow("removed picture") << "https://imgur.com/aBc12" << 200 << QByteArray("image/png") << "imgur_video"
                                         << "Album";
        QTest::newRow("not found") << "https://imgur.com/aBc12" << 404 << QByteArray("text/html") << "imgur_video"
                                   << "Album";
    }
    void direct()
    {
        QFETCH(QString, link);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QString, formatId);
        QFETCH(QString, title);
        server.addRoute(answer("i.imgur.com", QStringLiteral("/aBc12.mp4"), QByteArray(2048, 'v'), status, type));
        server.addRoute(answer("imgur.com", QStringLiteral("/aBc12*"), fixture(QStringLiteral("imgur/album.html")), 200,
                               "text/html"));
        const MediaInfo info = extract(link);
        QCOMPARE(formatIds(info), QStringList{formatId});
        QCOMPARE(info.title, title);
        const auto log = server.requests();
        // The first request is a HEAD in every row, so the address is probed without fetching the
        // body.
        QCOMPARE(log[0].method, QByteArray("HEAD"));
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        // The format id is the same in all rows, so title, address and request count tell the
        // routes apart. A title built from the id means one request; the page's title means two,
        // the probe and then the page.
        if (title.startsWith(QLatin1String("Imgur"))) {
            QCOMPARE(log.size(), 1);
            QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://i.imgur.com/aBc12.mp4"));
            QCOMPARE(info.id, QStringLiteral("aBc12"));
        } else {
            QCOMPARE(log.size(), 2);
            QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://i.imgur.com/album.mp4"));
        }
    }

    void noPath() { QCOMPARE(failure(QStringLiteral("https://imgur.com")), QStringLiteral("Unsupported URL")); }
};

QTEST_GUILESS_MAIN(ImgurTest)
#include "tst_Imgur.moc"
