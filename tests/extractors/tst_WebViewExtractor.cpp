// The hidden browser runs on a fake browser: polling, limits, settling,
// the page cap, cancelling, cookie seeding, and the three request filters.

#include "extractors/WebViewExtractor.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeHiddenBrowser.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {
const QString kPage = QStringLiteral("https://www.example.com/watch");
const QString kMedia = QStringLiteral("https://video.xx.fbcdn.net/v/clip.mp4");
} // namespace

// Each test writes a plan for kPage into the fake browser (script answers, load times, timed
// requests), starts a run, and then reads what the fake recorded: the pages opened, their options,
// scripts and worlds, and the cookie writes.
class WebViewExtractorTest : public QObject {
    Q_OBJECT
private:
    // Declared before runs, which is built on a raw pointer to it. Members are destroyed in
    // reverse order, so the extractor goes first when the test object ends.
    std::unique_ptr<FakeHiddenBrowser> browser;
    std::unique_ptr<WebViewExtractor> runs;

private slots:
    void init()
    {
        browser = std::make_unique<FakeHiddenBrowser>();
        runs = std::make_unique<WebViewExtractor>(browser.get());
        // Short times keep the tests quick but apart: 300 ms leaves room for about 30 script
        // polls, and the settle time of 100 ms ends well before the sniff limit.
        runs->setTimings(
            {.scriptPollMs = 10, .playPollMs = 20, .scriptLimitMs = 300, .sniffLimitMs = 300, .settleMs = 100});
    }

    // "null", "", "undefined" and non-texts never end a script run: none at its limit.
    void scriptKeepsPolling_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("result");
        // "-" stands for an answer that is not text. "found" is the fifth answer, due after about
        // 50 ms and so well inside the 300 ms limit.
        QTest::newRow("late value") << QStringList{"", "null", "undefined", "-", "found"} << "found";
        QTest::newRow("never a value") << QStringList{"", "null", "-"} << "";
    }
    void scriptKeepsPolling()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, result);
        browser->plans[kPage].answer = [answers](const QString &, ScriptWorld, int n) -> std::optional<QString> {
            // n counts polls from 0 and is held at the last answer: with three answers, poll 7
            // still reads index 2. So "never a value" goes on giving "-" until the limit.
            const QString a = answers.value(std::min<qsizetype>(n, answers.size() - 1));
            return a == QLatin1String("-") ? std::nullopt : std::optional(a);
        };
        QElapsedTimer clock;
        clock.start();
        const auto value = await(runs->runScript(kPage, QStringLiteral("read()"), {}));
        // No result is compared as empty text, which is how the second row spells it.
        QCOMPARE(value.value_or(QString()), result);
        if (result.isEmpty())
            QVERIFY(clock.elapsed() >= 250); // the limit, 300 ms, give or take a coarse timer
        QCOMPARE(browser->opened.size(), 1);
        // Checked for both rows, so the page is given up after a timeout as well as after a value.
        QVERIFY(browser->opened[0]->disposed);
        // Only collecting needs request reports; collectSettles() checks the opposite.
        QVERIFY(!browser->opened[0]->options.reportRequests);
        QCOMPARE(browser->opened[0]->worlds.first(), ScriptWorld::isolated);
    }

    // A second load (the page navigated) restarts the poll; the script runs on the new page.
    void navigationRestartsPoll()
    {
        // A limit no loaded machine reaches: the answer comes on the fifth poll.
        runs->setTimings(
            {.scriptPollMs = 10, .playPollMs = 20, .scriptLimitMs = 30000, .sniffLimitMs = 300, .settleMs = 100});
        auto &plan = browser->plans[kPage];
        // The page reports loaded twice, as one does that navigates itself after its first load.
        plan.loadsAt = {0, 60};
        plan.answer = [](const QString &, ScriptWorld, int n) -> std::optional<QString> {
            return n >= 4 ? std::optional(QStringLiteral("second page")) : std::nullopt;
        };
        WebViewExtractor::ScriptOptions autoplay;
        // The flag has to travel from the run's options to those of the opened page, where the
        // last check reads it.
        autoplay.allowAutoplay = true;
        const auto value = await(runs->runScript(kPage, QStringLiteral("x"), autoplay));
        QCOMPARE(value, QStringLiteral("second page"));
        QVERIFY(browser->opened[0]->options.autoplay);
    }

    // A result beyond the cap is no result.
    void oversizedResult()
    {
        browser->plans[kPage].answer = [](const QString &, ScriptWorld, int) {
            // One character over the cap, the smallest size to be refused. The text is not empty,
            // so its length is the only ground for dropping it.
            return std::optional(QString(WebViewExtractor::kMaxScriptResult + 1, QLatin1Char('x')));
        };
        WebViewExtractor::ScriptOptions pageWorld;
        pageWorld.world = ScriptWorld::page;
        QVERIFY(!await(runs->runScript(kPage, QStringLiteral("x"), pageWorld)));
        QCOMPARE(browser->opened[0]->worlds.first(), ScriptWorld::page);
    }

    // Accepted requests once each in the order seen, non-web ones and rejected
    // ones left out, until the settle time after the first.
    void collectSettles()
    {
        auto &plan = browser->plans[kPage];
        // The first accepted request comes at 30 ms, so the run closes near 130 ms. The cover at
        // 10 is rejected, the blob at 40 is no web address, the one at 50 is a repeat, and the one
        // at 60 is accepted. The request at 90 falls inside the window and ends in .mp4, so only
        // its length of over 20000 characters keeps it out.
        plan.requests = {
            {10, QStringLiteral("https://x.tiktokcdn.com/cover.webp")},
            {30, QStringLiteral("https://v16.tiktokcdn.com/a/play/1")},
            {40, QStringLiteral("blob:https://v16.tiktokcdn.com/a/play/2")},
            {50, QStringLiteral("https://v16.tiktokcdn.com/a/play/1")},
            {60, QStringLiteral("https://v19.tiktokcdn.com/b.mp4")},
            {90,
             QStringLiteral("https://v19.tiktokcdn.com/") + QString(20000, QLatin1Char('a')) + QStringLiteral(".mp4")},
            {400, QStringLiteral("https://v19.tiktokcdn.com/late.mp4")}};
        QElapsedTimer clock;
        clock.start();
        // The limit of 2000 ms lies far beyond the request at 400 ms, so it is the settle time and
        // not the limit that leaves that one out.
        const QStringList found = await(runs->collectMediaUrls(kPage, isTikTokMediaUrl, 2000, {}));
        QCOMPARE(found, (QStringList{"https://v16.tiktokcdn.com/a/play/1", "https://v19.tiktokcdn.com/b.mp4"}));
        // Over at the settle time after the first: the late one (400 ms) is not in the list.
        QVERIFY2(clock.elapsed() >= 120, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(browser->opened[0]->options.reportRequests);
        QVERIFY(browser->opened[0]->options.autoplay);
        // Collecting also runs the mute-and-play script in the page, since many players fetch
        // their media only once playback starts.
        QVERIFY(browser->opened[0]->scripts.contains(WebViewExtractor::kMuteAndPlay));
    }

    void collectCapsTheList()
    {
        auto &plan = browser->plans[kPage];
        // The number in each address makes them distinct, so dropping repeats cannot shorten the
        // list. 300 has to stay above kMaxMediaUrls, or the cap would go untested.
        for (int i = 0; i < 300; ++i)
            plan.requests.append({1, QStringLiteral("https://v.tiktokcdn.com/%1.mp4").arg(i)});
        QCOMPARE(await(runs->collectMediaUrls(kPage, isTikTokMediaUrl, 1000, {})).size(),
                 WebViewExtractor::kMaxMediaUrls);
    }

    // Cancelled: ends at once with what it has; after the deadline: no page at all.
    void cancelAndDeadline()
    {
        browser->plans[kPage].requests = {{10, QStringLiteral("https://v.tiktokcdn.com/1.mp4")}};
        // Shared by the test, the timer's lambda and the run's options, so it lives until the last
        // of them lets go.
        auto cancel = std::make_shared<HiddenRunCancel>();
        // 40 ms is after the request at 10 ms, so the run has one address to hand back when it is
        // cancelled.
        QTimer::singleShot(40, [cancel] { cancel->cancel(); });
        QElapsedTimer clock;
        clock.start();
        WebViewExtractor::CollectOptions cancellable;
        // With 30 s to settle and a limit of 60 s, only the cancel can end the run within the 5 s
        // checked below.
        cancellable.settleMs = 30000;
        cancellable.cancel = cancel;
        const QStringList found = await(runs->collectMediaUrls(kPage, isTikTokMediaUrl, 60000, cancellable), 60000);
        QCOMPARE(found, QStringList{"https://v.tiktokcdn.com/1.mp4"});
        QVERIFY(clock.elapsed() < 5000);

        WebViewExtractor::CollectOptions late;
        // A deadline of 0 ms has already passed when the run starts.
        late.notAfter = QDeadlineTimer(0);
        QVERIFY(await(runs->collectMediaUrls(kPage, isTikTokMediaUrl, 500, late)).isEmpty());
        QVERIFY(!await(runs->sniffMediaUrl(kPage, late.notAfter)));
        // The one page is from the cancelled run; neither late call opened another.
        QCOMPARE(browser->opened.size(), 1);
    }

    // Five runs at once: never more than two pages open.
    void twoPagesAtOnce()
    {
        // The request arrives only after 30 ms, which keeps each page open long enough for the
        // runs to overlap.
        browser->plans[kPage].requests = {{30, kMedia}};
        QList<std::optional<QString>> results(5);
        int finished = 0;
        // The captures live in the lambda object, not in the coroutine frame, so the lambda,
        // results and finished must outlive the runs. The index is a parameter and is copied into
        // the frame.
        auto one = [this, &results, &finished](int i) -> QCoro::Task<void> {
            results[i] = co_await runs->sniffMediaUrl(kPage);
            ++finished;
        };
        for (int i = 0; i < 5; ++i)
            one(i);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 5, 3000);
        // Exactly 2, not at most 2: runs made strictly one after another would fail here too.
        QCOMPARE(browser->mostOpen, 2);
        for (const auto &r : results)
            QCOMPARE(r, kMedia);
    }

    // Seeding: each valid pair once; not again with the same header, so a
    // cookie the page changed stays; a changed header is written again.
    void seeding()
    {
        // Two of the five parts are valid: "sid=1" and "pref = a ", which is trimmed to pref and
        // a. "=x" has no name, "flag" no equals sign and "empty=" no value.
        await(runs->seedCookies(kPage, QStringLiteral("sid=1; =x; flag; pref = a ;empty=")));
        // Both cookies go in with a single write, so the count below rises per seeding and not per
        // cookie.
        QCOMPARE(browser->writes.size(), 1);
        QCOMPARE(browser->store.size(), 2);
        QCOMPARE(browser->store[0].name, QStringLiteral("sid"));
        // The cookie belongs to the whole site and not to www alone, which is why m.example.com
        // below counts as already seeded.
        QCOMPARE(browser->store[0].domain, QStringLiteral(".example.com"));
        QVERIFY(browser->store[0].secure);
        QCOMPARE(browser->store[1].value, QStringLiteral("a"));

        // Plays the part of a page that changed its own cookie after the seeding.
        browser->store[1].value = QStringLiteral("page");
        await(runs->seedCookies(QStringLiteral("https://m.example.com/x"),
                                QStringLiteral("sid=1; =x; flag; pref = a ;empty=")));
        QCOMPARE(browser->writes.size(), 1);
        QCOMPARE(await(runs->cookieHeaderFor(kPage)), QStringLiteral("sid=1; pref=page"));

        await(runs->seedCookies(kPage, QStringLiteral("sid=2")));
        QCOMPARE(browser->writes.size(), 2);
        // The new sid replaces the old one and moves to the end, while pref, missing from the new
        // header, keeps the page's value.
        QCOMPARE(await(runs->cookieHeaderFor(kPage)), QStringLiteral("pref=page; sid=2"));
        // A site without cookies gives no header at all, not an empty one.
        QVERIFY(!await(runs->cookieHeaderFor(QStringLiteral("https://other.org/"))));
    }

    void noBrowser()
    {
        // Built without a browser: the calls must come back with nothing instead of waiting or
        // failing.
        WebViewExtractor none;
        QVERIFY(!await(none.runScript(kPage, QStringLiteral("x"), {})));
        QVERIFY(await(none.collectMediaUrls(kPage, isTikTokMediaUrl, 100, {})).isEmpty());
        QVERIFY(!await(none.cookieHeaderFor(kPage)));
    }

    void filters_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("instagram");
        QTest::addColumn<bool>("tiktok");
        QTest::addColumn<bool>("facebook");
        // "progressive" and "audio" in URL-safe Base64 without padding.
        const QString progressive =
            QString::fromLatin1(QByteArray("{\"vencode_tag\":\"progressive\"}")
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        const QString audio =
            QString::fromLatin1(QByteArray("{\"vencode_tag\":\"dash_audio\"}")
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // The filters differ in strictness: the Facebook one also reads the tag inside efg and
        // takes the progressive file but not the audio rendition in the next row, while the
        // Instagram one takes both.
        QTest::newRow("fb mp4") << "https://video.xx.fbcdn.net/v/t42/clip.mp4?efg=" + progressive << true << false
                                << true;
        QTest::newRow("fb audio rendition")
            << "https://video.xx.fbcdn.net/v/t42/clip.mp4?efg=" + audio << true << false << false;
        // The path says mp4 but the stp parameter asks for a jpg, which only the Facebook filter
        // turns down.
        QTest::newRow("fb jpg rendition")
            << "https://scontent.xx.fbcdn.net/v/clip.mp4?stp=dst-jpg_s100" << true << false << false;
        QTest::newRow("fb picture") << "https://scontent.xx.fbcdn.net/v/p.jpg" << false << false << false;
        // No file extension here: the /o1/v/ path has to be enough.
        QTest::newRow("fb o1") << "https://scontent.xx.fbcdn.net/o1/v/t2/f2/m69/abc" << true << false << true;
        QTest::newRow("ig video word") << "https://scontent.cdninstagram.com/v/t50/video_dashinit" << true << false
                                       << false;
        // The picture extension outweighs /play/ in the path; the next row has the same word
        // without it and is accepted.
        QTest::newRow("tiktok play webp") << "https://p16.tiktokcdn.com/obj/play/x.webp" << false << false << false;
        QTest::newRow("tiktok play") << "https://v16.tiktokcdn.com/a/play/?x=1" << false << true << false;
        QTest::newRow("tiktok mime") << "https://v45.bytecdn.cn/x?mime_type=video_mp4" << false << true << false;
        QTest::newRow("tiktok tos") << "https://v16-webapp.tiktok.com/video/tos/alisg/x/" << false << true << false;
        // Path and extension look like media, so only the host can be the reason for refusal.
        QTest::newRow("other host") << "https://example.com/play/x.mp4" << false << false << false;
    }
    void filters()
    {
        QFETCH(QString, url);
        QFETCH(bool, instagram);
        QFETCH(bool, tiktok);
        QFETCH(bool, facebook);
        QCOMPARE(isInstagramMediaUrl(url), instagram);
        QCOMPARE(isTikTokMediaUrl(url), tiktok);
        QCOMPARE(isFacebookMediaUrl(url), facebook);
    }

    void efgTag()
    {
        // A missing efg parameter and one that cannot be decoded both give no tag.
        QVERIFY(!facebookEfgTag(QStringLiteral("https://video.fbcdn.net/a.mp4")));
        QVERIFY(!facebookEfgTag(QStringLiteral("https://video.fbcdn.net/a.mp4?efg=%%%")));
        QCOMPARE(facebookEfgTag(QStringLiteral("https://video.fbcdn.net/a.mp4?efg=UFJPR1JFU1NJVkU")),
                 QStringLiteral("progressive"));
    }
};

// Starts a QCoreApplication only: timers and coroutines need its event loop, but the fake browser
// needs no display.
QTEST_GUILESS_MAIN(WebViewExtractorTest)
#include "tst_WebViewExtractor.moc"
