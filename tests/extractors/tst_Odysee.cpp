/*
 * Checks that an Odysee link is resolved from its embed page first and from the normal page only
 * if the embed page holds no video. Both pages are served in each row, and the server's request
 * log then shows which ones were fetched.
 */
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class OdyseeTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("odysee.com")}); }
    void cleanup() { releaseHosts(); }

    void embedOrPage_data()
    {
        QTest::addColumn<QByteArray>("embed");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("title");
        QTest::newRow("og:video before og:video:url")
            << fixture(QStringLiteral("odysee/embed.html")) << "https://player.odycdn.com/v.mp4?a=1&b=2"
            << "Talk & show";
        // The embed page answers with status 200 but has no tags, so it is the missing video, not
        // a failed request, that leads on to the normal page.
        QTest::newRow("embed without video") << QByteArray("<html></html>") << "https://player.odycdn.com/page.mp4"
                                             << "Page";
    }
    void embedOrPage()
    {
        QFETCH(QByteArray, embed);
        QFETCH(QString, stream);
        QFETCH(QString, title);
        server.addRoute(answer("odysee.com", QStringLiteral("/$/embed/@chan:1/talk:2"), embed, 200, "text/html"));
        server.addRoute(answer("odysee.com", QStringLiteral("/@chan:1/talk:2"),
                               fixture(QStringLiteral("odysee/page.html")), 200, "text/html"));
        // The cookie is handed in just to show that the embed request leaves it out.
        const MediaInfo info =
            extract(QStringLiteral("https://odysee.com/@chan:1/talk:2"), QStringLiteral("auth=secret"));
        QCOMPARE(info.formats.size(), 1);
        QCOMPARE(info.formats[0].stream_url, stream);
        QCOMPARE(info.title, title);
        const auto log = server.requests();
        QCOMPARE(log[0].path, QStringLiteral("/$/embed/@chan:1/talk:2"));
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        QVERIFY(!log[0].hasHeader("cookie"));
        // A single request means the embed page was enough; a second one must be for the normal
        // page. The format id is the same either way.
        if (log.size() == 1) {
            QCOMPARE(info.formats[0].format_id, QStringLiteral("odysee_video"));
            QCOMPARE(info.thumbnail, QStringLiteral("https://thumbs.odycdn.com/t.jpg"));
        } else {
            QCOMPARE(info.formats[0].format_id, QStringLiteral("odysee_video"));
            QCOMPARE(log[1].path, QStringLiteral("/@chan:1/talk:2"));
        }
    }
};

QTEST_GUILESS_MAIN(OdyseeTest)
#include "tst_Odysee.moc"
