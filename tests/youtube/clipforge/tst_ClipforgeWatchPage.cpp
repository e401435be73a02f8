/*
 * Checks how a saved watch page is taken apart, without any network. WatchPage::fromAnswer() gets
 * the page bytes and the Set-Cookie text and offers the cookie header and the JSON blocks inside
 * the page; VideosClient::fromPage() turns such a page into a Video. The last tests go one level
 * down to extractJsonAfter(), which cuts a JSON object out of script text that continues behind
 * it.
 */
#include "tests/support/CpuClock.h"
#include "tests/youtube/YouTubeFixtures.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/JsonAfter.h"
#include "youtube/clipforge/JsonRead.h"
#include "youtube/clipforge/Video.h"
#include "youtube/clipforge/WatchPage.h"

#include <QTest>

using namespace kestro;
using namespace kestro::clipforge;
using namespace kestro::test;

namespace {
const QString id = QStringLiteral("dQw4w9WgXcQ");
}

class TestClipforgeWatchPage : public QObject {
    Q_OBJECT
private slots:
    void pageParts()
    {
        // The cookies arrive joined by commas, and attributes such as path and Domain must not be
        // taken for cookies.
        const WatchPage page = WatchPage::fromAnswer(
            id, youTubeFixture("watch.html"),
            QStringLiteral(
                "YSC=abc; path=/; Secure,VISITOR_INFO1_LIVE=xyz; Domain=.youtube.com; path=/,PREF=f6=8; path=/"));
        // The page's own PREF=f6=8 gives way to the fixed PREF=hl=en, so the name appears once,
        // and SOCS and GPS are added at the end.
        QCOMPARE(page.cookieHeader(), QStringLiteral("YSC=abc; VISITOR_INFO1_LIVE=xyz; PREF=hl=en; SOCS=CAI; GPS=1"));
        // One header a line, as the HTTP client joins them.
        QCOMPARE(WatchPage::fromAnswer(id, youTubeFixture("watch.html"),
                                       QStringLiteral("YSC=abc; path=/; Secure\nVISITOR_INFO1_LIVE=xyz; "
                                                      "Domain=.youtube.com; path=/\nPREF=f6=8; path=/"))
                     .cookieHeader(),
                 page.cookieHeader());
        // The slashes walk down nested objects, one key per step.
        QCOMPARE(readJsonString(page.ytcfg(), QStringLiteral("INNERTUBE_CONTEXT/client/visitorData")),
                 QStringLiteral("CgtWaXNpdG9yMTIz"));
        QCOMPARE(readJsonInt(page.ytcfg(), QStringLiteral("STS")), 20123);
        QCOMPARE(readJsonString(page.playerResponse().json(), QStringLiteral("videoDetails/title")),
                 QStringLiteral("A {braced} title \" with quote"));
        QCOMPARE(page.initialData().likeCount(), 1234);
        QCOMPARE(page.initialData().dislikeCount(), 56);
        // Without any Set-Cookie text only the three fixed cookies remain.
        QCOMPARE(WatchPage::fromAnswer(id, youTubeFixture("watch.html"), std::nullopt).cookieHeader(),
                 QStringLiteral("PREF=hl=en; SOCS=CAI; GPS=1"));
    }

    void videoDetails()
    {
        const WatchPage page = WatchPage::fromAnswer(id, youTubeFixture("watch.html"), std::nullopt);
        const Video v = VideosClient::fromPage(VideoId(id), page);
        QCOMPARE(v.title, QStringLiteral("A {braced} title \" with quote"));
        QCOMPARE(v.author, QStringLiteral("Fixture Author"));
        QCOMPARE(v.channelId.value(), QStringLiteral("UCuAXFkgsw1L7xaCfnd5JJOw"));
        QCOMPARE(v.durationSeconds, 212);
        QCOMPARE(v.keywords, (QStringList{"one", "two"}));
        // The last two numbers are the like and dislike counts that pageParts() reads from the
        // same fixture.
        QCOMPARE(v.engagement, (Engagement{1500000000, 1234, 56}));
        // Compared in UTC, so the result does not depend on the time zone of the machine; the raw
        // text is kept beside the parsed date.
        QCOMPARE(v.uploadDate->toUTC(), QDateTime(QDate(2009, 10, 25), QTime(6, 57, 33), Qt::UTC));
        QCOMPARE(v.uploadDateRaw, QStringLiteral("2009-10-25T06:57:33.000Z"));
        // "soon" in the player answer and "not a date" in the page: absent, not a failure.
        QVERIFY(!v.publishDate);
        QCOMPARE(v.musicData.size(), 1);
        QCOMPARE(v.musicData[0].secondarySubtitle, QStringLiteral("Album"));
        QCOMPARE(v.musicData[0].image, QUrl(QStringLiteral("https://i.ytimg.com/a.jpg")));
        QVERIFY(v.toString().startsWith(QLatin1String("Video._internal(id: dQw4w9WgXcQ, title: A {braced}")));
        // Building the video twice from one page must give equal values, so reading a page may not
        // change it.
        QCOMPARE(v, VideosClient::fromPage(VideoId(id), page));
    }

    // Separates pages that fail at once from those that fail later. Missing player data and an
    // unavailable video already throw in fromAnswer(), as does a malformed id, even when the page
    // itself is good.
    void variantPages()
    {
        QVERIFY_THROWS_EXCEPTION(TransientFailureException,
                                 WatchPage::fromAnswer(id, youTubeFixture("watch_noplayer.html"), std::nullopt));
        try {
            WatchPage::fromAnswer(id, youTubeFixture("watch_nourl.html"), std::nullopt);
            QFAIL("no failure");
        } catch (const VideoUnavailableException &e) {
            QVERIFY(e.message().startsWith(QLatin1String("Video 'dQw4w9WgXcQ' is unavailable\n")));
        }
        QVERIFY_THROWS_EXCEPTION(
            ArgumentError, WatchPage::fromAnswer(QStringLiteral("bad"), youTubeFixture("watch.html"), std::nullopt));

        // This page is accepted, and its other parts fail only when asked for: playerResponse()
        // with a transient failure, ytcfg() with a format error. Code that holds a WatchPage must
        // therefore still expect these calls to throw.
        const WatchPage window = WatchPage::fromAnswer(id, youTubeFixture("watch_windowdata.html"), std::nullopt);
        QVERIFY(window.initialData().json().contains("x")); // the window["ytInitialData"] form
        try {
            window.playerResponse();
            QFAIL("no failure");
        } catch (const TransientFailureException &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Failed to retrieve initial player response, please report this to "
                                    "the project GitHub page."));
        }
        QVERIFY_THROWS_EXCEPTION(FormatError, window.ytcfg());
        // A page without a channel id in its player answer.
        const QByteArray noChannel = youTubeFixture("watch.html").replace("UCuAXFkgsw1L7xaCfnd5JJOw", "");
        try {
            VideosClient::fromPage(VideoId(id), WatchPage::fromAnswer(id, noChannel, std::nullopt));
            QFAIL("no failure");
        } catch (const ArgumentError &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid channel id"));
        }
    }

    // Each text holds the marker "var x = ", and the second column is the object expected right
    // after it, in the compact form that dump() writes.
    void jsonAfterMarker_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json"); // compact; empty: none
        QTest::newRow("plain") << "var x = {\"a\":1};"
                               << "{\"a\":1}";
        // The object ends at the brace that matches its first one; the later braces belong to page
        // code.
        QTest::newRow("code with braces after") << "var x = {\"a\":{\"b\":2}}; if (y) { z(); } var q = {c: 1};"
                                                << "{\"a\":{\"b\":2}}";
        // The string value is }{"} with an escaped quote inside. Braces within a string do not
        // count, and the escaped quote does not end it.
        QTest::newRow("braces in strings") << "var x = {\"a\":\"}{\\\"}\"}; f({});"
                                           << "{\"a\":\"}{\\\"}\"}";
        // The lone brace at the end never closes and must not spoil the complete object before it.
        QTest::newRow("unclosed, back-off finds it") << "var x = {\"a\":1} junk {"
                                                     << "{\"a\":1}";
        QTest::newRow("no object") << "var x = 5;"
                                   << "";
        QTest::newRow("marker at the end") << "var x = "
                                           << "";
        // The braces match, but an unquoted key is not valid JSON, so nothing is returned.
        QTest::newRow("broken json") << "var x = {a:1};"
                                     << "";
    }
    void jsonAfterMarker()
    {
        QFETCH(QString, text);
        QFETCH(QString, json);
        const auto found = extractJsonAfter(text, QStringLiteral("var x = "));
        QCOMPARE(found ? QString::fromStdString(found->dump()) : QString(), json);
    }

    // Guards the running time. Parsing the large object again for every brace behind it would mean
    // thousands of passes over 2 MB.
    void jsonAfterMarkerIsLinear()
    {
        // A 2 MB object followed by 8,000 braces of page code.
        QString text = QStringLiteral("var x = {\"list\":[");
        // Each entry has 27 characters, so about 74,000 are added, well above the 50,000 checked
        // below. The brace inside each value makes plain brace counting go wrong.
        while (text.size() < 2'000'000)
            text += QStringLiteral("{\"k\":\"value with } brace\"},");
        // The loop leaves a comma at the end, so an empty object is needed to keep the list valid.
        text += QStringLiteral("{}]};");
        for (int i = 0; i < 8000; ++i)
            text += QStringLiteral("function f%1() { return {}; }").arg(i);
        test::CpuClock clock;
        const auto found = extractJsonAfter(text, QStringLiteral("var x = "));
        QVERIFY(found);
        QVERIFY(found->at("list").size() > 50000);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestClipforgeWatchPage)
#include "tst_ClipforgeWatchPage.moc"
