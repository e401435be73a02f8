/*
 * Checks the way from a typed link to its outcome. The data rows first pin down how classifyLink()
 * sorts and rewrites a link; the other cases then send links through analyze() down one of four
 * routes: the YouTube service, a site's page, a direct file or a Google Drive file. The answers
 * come from a local server that stands in for the named hosts and from a fake YouTube service.
 * Each outcome is judged by its info, error, login address and pending download fields. The cookie
 * store and the fake live as long as the test object, so init() has to empty them before each
 * case.
 */
#include "core/stores/CookieStore.h"
#include "core/texts/Localisation.h"
#include "extractors/LinkAnalysis.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/extractors/FakeYouTube.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

using Kind = LinkTarget::Kind;
// QTest keeps data columns by their Qt meta-type, so the enum must be known there before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(LinkTarget::Kind)

class LinkAnalysisTest : public QObject, MappedServer {
    Q_OBJECT
private:
    // QTest runs all cases on one object, so links recorded here pile up until init() clears them.
    FakeYouTube youTube;
    CookieStore cookies;

    // Runs one link to its end on a fresh LinkAnalysis, so no state of an earlier analysis leaks
    // in; only the cookie store and the fake are shared. The last argument of analysis.analyze()
    // is a callback that reports the start of a probe; probing, if given, turns true then and is
    // otherwise left as it was. The analysis and the target are locals, which is sound because
    // await() returns only once the outcome is there.
    AnalysisOutcome analyze(const QString &link, std::optional<QString> suggested = {}, bool *probing = nullptr)
    {
        LinkAnalysis analysis(scope->sites(), cookies);
        analysis.setYouTubeService(&youTube);
        const LinkTarget target = classifyLink(link);
        return await(analysis.analyze(target, std::move(suggested), [probing] {
            if (probing)
                *probing = true;
        }));
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    // QTest calls this before each data row too, not just once per test function.
    void init()
    {
        cookies.clearAll();
        youTube.asked.clear();
        // youtube.example is not among these hosts: its links go to the fake service, as
        // youTubeBranch() checks through asked.
        resetServer({QStringLiteral("files.example.com"), QStringLiteral("cdn.example.net"),
                     QStringLiteral("www.ted.com"), QStringLiteral("drive.google.com"),
                     QStringLiteral("drive.usercontent.google.com")});
    }
    // Runs after a failed check as well, since a failing QCOMPARE merely returns from the test
    // function.
    void cleanup() { releaseHosts(); }

    void classify_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<LinkTarget::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("blank") << "  \t " << Kind::empty << "";
        QTest::newRow("magnet") << " magnet:?xt=urn:btih:abc " << Kind::magnet << "magnet:?xt=urn:btih:abc";
        QTest::newRow("MAGNET is an address") << "MAGNET:?xt=1" << Kind::address << "https://MAGNET:?xt=1";
        QTest::newRow("ftp") << "ftp://h.example/f" << Kind::badScheme << "";
        // The text keeps the capitals as typed. Building it by a round trip through QUrl would
        // lower-case scheme and host and break this row.
        QTest::newRow("capital scheme") << "HTTPS://H.example/f" << Kind::address << "HTTPS://H.example/f";
        QTest::newRow("trimmed") << "  https://h.example/a  " << Kind::address << "https://h.example/a";
        QTest::newRow("no scheme") << "h.example/v.mp4" << Kind::address << "https://h.example/v.mp4";
        // The scheme alone is accepted, but nothing is left to connect to, hence badUrl and not
        // empty.
        QTest::newRow("no host") << "https://" << Kind::badUrl << "";
        QTest::newRow("not an address") << "a b%zz" << Kind::badUrl << "";
        // Typed or pasted with literal blanks: escaped as a browser does.
        QTest::newRow("blanks in the path") << "http://h.example/files/Rapport été 2024.bin" << Kind::address
                                            << "http://h.example/files/Rapport%20%C3%A9t%C3%A9%202024.bin";
        // The quotes are escaped along with the blank: each becomes %22, while ? and = keep their
        // meaning.
        QTest::newRow("blanks in the query, no scheme")
            << "h.example/get?name=my file\"1\"" << Kind::address << "https://h.example/get?name=my%20file%221%22";
        // An existing %20 must survive; escaping its percent sign again would give %2520 and ask
        // for another file.
        QTest::newRow("escaped already") << "http://h.example/a%20b.bin" << Kind::address
                                         << "http://h.example/a%20b.bin";
        // Escaping helps in a path or query only; a blank in the host makes the link unusable.
        QTest::newRow("a blank in the host") << "http://h example/a" << Kind::badUrl << "";
    }
    void classify()
    {
        QFETCH(QString, link);
        QFETCH(LinkTarget::Kind, kind);
        QFETCH(QString, text);
        const LinkTarget t = classifyLink(link);
        QCOMPARE(t.kind, kind);
        QCOMPARE(t.text, text);
        QVERIFY(!t.driveId);
        // The table holds no Drive link, so this one is checked beside each row: the id is the
        // path part after /d/, found even without a scheme.
        QCOMPARE(classifyLink(QStringLiteral("drive.google.com/file/d/1AbCdEfGhIjK/view")).driveId.value_or(QString()),
                 QStringLiteral("1AbCdEfGhIjK"));
    }

    // The word in the first column becomes the last part of the link, and the expected outcome
    // changes with it.
    void youTubeBranch_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error"); // empty: a result
        QTest::addColumn<QString>("loginUrl");
        QTest::newRow("result") << "ok"
                                << ""
                                << "";
        QTest::newRow("login needed") << "login"
                                      << "Sign in first"
                                      << "https://youtube.example/signin";
        QTest::newRow("app error") << "app"
                                   << "Video unavailable"
                                   << "";
        QTest::newRow("other error") << "plain"
                                     << "socket closed"
                                     << "";
        // Running out of time gives the same text as a failed connection, with no login address.
        QTest::newRow("time limit") << "never"
                                    << "Connection failed"
                                    << "";
    }
    void youTubeBranch()
    {
        QFETCH(QString, what);
        QFETCH(QString, error);
        QFETCH(QString, loginUrl);
        scope->config().youTubeMs = 150;
        bool probing = false;
        const AnalysisOutcome out = analyze(QStringLiteral("youtube.example/watch/") + what, {}, &probing);
        QCOMPARE(youTube.asked, QStringList{QStringLiteral("https://youtube.example/watch/") + what});
        QCOMPARE(out.error.value_or(QString()), error);
        QCOMPARE(out.loginUrl.value_or(QString()), loginUrl);
        // Result and error exclude each other: info is there exactly when no error is expected.
        QCOMPARE(out.info.has_value(), error.isEmpty());
        if (out.info)
            QVERIFY(out.info->isYouTube);
        // The probe callback belongs to the direct and Drive routes; the YouTube route must not
        // fire it.
        QVERIFY(!probing);
    }

    void siteBranch()
    {
        Route page;
        page.host = "www.ted.com";
        page.path = QStringLiteral("/talks/a");
        page.body = "<meta property=\"og:video\" content=\"https://cdn.example.net/t.mp4\">";
        server.addRoute(page);
        const AnalysisOutcome out = analyze(QStringLiteral("https://www.ted.com/talks/a"));
        QVERIFY(out.info);
        QCOMPARE(out.info->platform.value_or(QString()), QStringLiteral("og"));
        QVERIFY(!out.error);

        // A site that takes too long: errConnectionFailed, and its late end changes nothing.
        scope->config().siteMs = 150;
        // The quick route has to go first, so that only the delayed one can answer for the same
        // path.
        server.clearRoutes();
        // 600 ms against a limit of 150 ms: the analysis has given up long before the page
        // arrives.
        page.delayMs = 600;
        server.addRoute(page);
        const AnalysisOutcome late = analyze(QStringLiteral("https://www.ted.com/talks/a"));
        QCOMPARE(late.error.value_or(QString()), QStringLiteral("Connection failed"));
        QVERIFY(!late.info);
        // 700 ms outlasts the page's delay of 600 ms, so the late answer falls within this case
        // and not after cleanup().
        spin(700);
    }

    // A suggested name wins only if it contains a dot. "My App.exe" is taken, while "My App" gives
    // way to setup.exe, the last part of the address.
    void directBranch_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("pending"); // the stored cookie travels with the file
        QTest::newRow("probe name") << "https://files.example.com/a/setup.exe"
                                    << ""
                                    << "setup.exe" << true;
        QTest::newRow("suggested with dot") << "https://files.example.com/a/setup.exe"
                                            << "My App.exe"
                                            << "My App.exe" << true;
        QTest::newRow("suggested without dot") << "https://files.example.com/a/setup.exe"
                                               << "My App"
                                               << "setup.exe" << true;
        // Over plain http the title and size are still found, but the pending address and cookie
        // both stay empty.
        QTest::newRow("plain http keeps cookie back") << "http://files.example.com/a/setup.exe"
                                                      << ""
                                                      << "setup.exe" << false;
    }
    void directBranch()
    {
        QFETCH(QString, link);
        QFETCH(QString, suggested);
        QFETCH(QString, title);
        QFETCH(bool, pending);
        server.get(QStringLiteral("/a/setup.exe"), QByteArray(3000, 'x'));
        // Stored for example.com and expected for files.example.com: a site's cookie covers its
        // subdomains.
        cookies.setForSite(QStringLiteral("https://example.com/"), QStringLiteral("sid=1"));
        bool probing = false;
        // An empty column stands for no suggestion at all, so it is passed as nullopt and not as
        // an empty name.
        const AnalysisOutcome out =
            analyze(link, suggested.isEmpty() ? std::nullopt : std::optional(suggested), &probing);
        QVERIFY(probing);
        QVERIFY(out.info);
        QVERIFY(out.info->isDirect);
        QCOMPARE(out.info->title, title);
        QCOMPARE(out.info->formats.first().filesize.value_or(0), qint64(3000));
        QCOMPARE(out.pendingDirectUrl.value_or(QString()), pending ? link : QString());
        QCOMPARE(out.pendingDirectCookie.value_or(QString()), pending ? QStringLiteral("sid=1") : QString());
        // The probe itself sends no cookie.
        QVERIFY(!server.requests().first().hasHeader("cookie"));
    }

    // A probe without an answer must leave an error and no pending address.
    void directWithoutAnswer()
    {
        const AnalysisOutcome out = analyze(refusedUrl(QStringLiteral("/f.zip")));
        QCOMPARE(out.error.value_or(QString()), QStringLiteral("Connection failed"));
        QVERIFY(!out.info);
        QVERIFY(!out.pendingDirectUrl);
    }

    void driveBranch_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("loginUrl");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain file") << QByteArray("application/zip") << QByteArray("PK") << ""
                                    << ""
                                    << "a.zip";
        // The probe of the form's address gets the page again: no name from it.
        QTest::newRow("warning page") << QByteArray(
            "text/html") << QByteArray("<form action=\"/download\"><input name=\"confirm\" value=\"t\"></form>")
                                      << ""
                                      << ""
                                      << "gdrive_1AbCdEfG";
        // This row and the next differ only in the body, so the text of the page decides between a
        // login request and a plain failure. The login address is the Drive link itself.
        QTest::newRow("sign-in page") << QByteArray("text/html") << QByteArray("Sign in to continue")
                                      << "This site requires you to sign in for the download to work (Google Drive)"
                                      << "https://drive.google.com/file/d/1AbCdEfGhIjK/view"
                                      << "";
        QTest::newRow("dead end") << QByteArray("text/html") << QByteArray("<p>Quota</p>")
                                  << "Failed to download from Google Drive"
                                  << ""
                                  << "";
    }
    void driveBranch()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, loginUrl);
        QFETCH(QString, title);
        Route r;
        r.host = "drive.usercontent.google.com";
        r.path = QStringLiteral("/download");
        r.body = body;
        // The file name is sent with the HTML rows too. The warning page must ignore it and fall
        // back to gdrive_ plus the first eight characters of the id: 1AbCdEfGhIjK gives
        // gdrive_1AbCdEfG.
        r.headers = {{"Content-Type", contentType}, {"Content-Disposition", "attachment; filename=\"a.zip\""}};
        server.addRoute(r);
        // Stored for drive.google.com, yet expected at drive.usercontent.google.com, where the
        // download is asked for.
        cookies.setForSite(QStringLiteral("https://drive.google.com/"), QStringLiteral("SID=g"));
        bool probing = false;
        const AnalysisOutcome out =
            analyze(QStringLiteral("https://drive.google.com/file/d/1AbCdEfGhIjK/view"), {}, &probing);
        QVERIFY(probing);
        QCOMPARE(out.error.value_or(QString()), error);
        QCOMPARE(out.loginUrl.value_or(QString()), loginUrl);
        QCOMPARE(out.info.has_value(), error.isEmpty());
        if (out.info) {
            QVERIFY(out.info->isDirect);
            QCOMPARE(out.info->title, title);
            QCOMPARE(out.pendingDirectName.value_or(QString()), title);
            QCOMPARE(out.pendingDirectUrl.value_or(QString()).startsWith(
                         QLatin1String("https://drive.usercontent.google.com/download?")),
                     true);
            QCOMPARE(out.pendingDirectCookie.value_or(QString()), QStringLiteral("SID=g"));
        }
        // Unlike the direct probe, the Drive request needs the cookie from the start, also in the
        // rows that end in an error.
        QCOMPARE(server.requests().first().header("cookie"), QByteArray("SID=g"));
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include has to follow because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(LinkAnalysisTest)
#include "tst_LinkAnalysis.moc"
