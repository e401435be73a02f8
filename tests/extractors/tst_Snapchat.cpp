#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class SnapchatTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { startSite({QStringLiteral("www.snapchat.com")}); }
    void cleanup() { releaseHosts(); }

    // The VideoObject sits in the graph of the third block, after a breadcrumb and a broken block.
    void spotlight()
    {
        server.addRoute(answer("www.snapchat.com", QStringLiteral("/spotlight/W7_EDlX"),
                               fixture(QStringLiteral("snapchat/spotlight.html")), 200, "text/html"));
        // The second argument is a cookie string; the last check of this test requires that it is
        // not sent to the site.
        const MediaInfo info =
            extract(QStringLiteral("https://www.snapchat.com/spotlight/W7_EDlX"), QStringLiteral("sc=secret"));
        QCOMPARE(formatIds(info), QStringList{"snap_video"});
        QCOMPARE(info.formats[0].stream_url, QStringLiteral("https://cf-st.sc-cdn.net/d/v.mp4?mo=1"));
        QCOMPARE(info.title, QStringLiteral("Skate & roll"));
        QCOMPARE(info.thumbnail, QStringLiteral("https://cf-st.sc-cdn.net/t1.jpg"));
        // The id is the last path segment of the link.
        QCOMPARE(info.id, QStringLiteral("W7_EDlX"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        QVERIFY(!log[0].hasHeader("cookie"));
    }

    void noVideo()
    {
        // The block is valid and has the right type but holds only a name. A VideoObject without a
        // media address must end in the failure message, not in an empty format list.
        server.addRoute(answer("www.snapchat.com", QStringLiteral("/add/x"),
                               R"(<script type="application/ld+json">[{"@type":"VideoObject","name":"n"}]</script>)",
                               200, "text/html"));
        QCOMPARE(failure(QStringLiteral("https://www.snapchat.com/add/x")),
                 QStringLiteral("Failed to extract video (Snapchat)"));
    }
};

QTEST_GUILESS_MAIN(SnapchatTest)
#include "tst_Snapchat.moc"
