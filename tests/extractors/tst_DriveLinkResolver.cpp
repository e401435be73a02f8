/*
 * Checks which address and cookie a download ends up with when a link is resolved at its start.
 * Each test sets Drive's answer on the fixture server, builds a resolver over a cookie store and
 * awaits fetchTarget(). The result is compared with the row, and the server's log shows whether
 * Drive was asked and with which cookie.
 */
#include "core/base/AppError.h"
#include "core/stores/CookieStore.h"
#include "extractors/DriveLinkResolver.h"
#include "extractors/GoogleDrive.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kId = QStringLiteral("1AbCdEfGhIjKlMnOp");
// Built from kId, which has to stay above it: these constants are initialised in the order they
// are written.
const QString kDriveLink = QStringLiteral("https://drive.google.com/file/d/") + kId + QStringLiteral("/view");
// The cookie of the download task itself. It comes back when the link is kept as it is, but must
// not reach Drive during the resolution.
const QString kOwnCookie = QStringLiteral("own=1");

} // namespace

// What a download fetches when it starts, with the cookie stored for Drive's
// web host and Drive's download host answered by the fixture server.
class TestDriveLinkResolver : public QObject, MappedServer {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { resetServer({QStringLiteral("drive.usercontent.google.com")}); }
    void cleanup() { releaseHosts(); }

    void fetchTarget_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("stored");    // the stored cookie of Drive's web host
        QTest::addColumn<QByteArray>("answer"); // Drive's: "file" or an HTML page
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<bool>("driveLink");
        QTest::addColumn<QByteArray>("sent"); // the Cookie header Drive got; "-" when Drive was never asked

        const QString download = driveDownloadUrl(kId);
        // A stored Drive cookie must not matter here: the link and the task's cookie pass through
        // untouched.
        QTest::newRow("other link, never asked")
            << "https://files.example/a.zip"
            << "SID=s" << QByteArray("file") << "https://files.example/a.zip" << kOwnCookie << false << QByteArray("-");
        // Drive gets the stored SID=s and answers with NID=new. The download needs both, joined as
        // one header value without the path and Secure attributes.
        QTest::newRow("file: Drive's address, stored cookie merged")
            << kDriveLink << "SID=s" << QByteArray("file") << download << "SID=s; NID=new" << true
            << QByteArray("SID=s");
        // The task's own cookie is not used to fill the gap; only the one Drive has just set
        // remains.
        QTest::newRow("file, nothing stored")
            << kDriveLink << "" << QByteArray("file") << download << "NID=new" << true << QByteArray("");
        // The resolution does not fail here but hands back the original link with the task's
        // cookie, still marked as a Drive link.
        QTest::newRow("page without a form: the link as it is")
            << kDriveLink << "SID=s" << QByteArray("<p>Quota exceeded</p>") << kDriveLink << kOwnCookie << true
            << QByteArray("SID=s");
    }
    void fetchTarget()
    {
        QFETCH(QString, link);
        QFETCH(QString, stored);
        QFETCH(QByteArray, answer);
        QFETCH(QString, url);
        QFETCH(QString, cookie);
        QFETCH(bool, driveLink);
        QFETCH(QByteArray, sent);

        Route r;
        r.host = "drive.usercontent.google.com";
        r.path = QStringLiteral("/download");
        // "file" is only a marker for a PDF attachment that sets a cookie; other values are served
        // as the HTML page itself.
        if (answer == "file") {
            r.headers = {{"Content-Type", "application/pdf"},
                         {"Content-Disposition", "attachment; filename=\"a.pdf\""},
                         {"Set-Cookie", "NID=new; path=/; Secure"}};
            r.body = "%PDF";
        } else {
            r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            r.body = answer;
        }
        server.addRoute(r);
        CookieStore cookies;
        // The cookie is stored for drive.google.com although the request goes to
        // drive.usercontent.google.com, so the resolver has to look it up by the web host.
        cookies.setForSite(QStringLiteral("https://drive.google.com/"), stored);
        StoredCookieDriveResolver resolver(scope->sites(), cookies);

        const FetchTarget target = await(resolver.fetchTarget(link, kOwnCookie));
        QCOMPARE(target.url, url);
        // The placeholder keeps a missing cookie apart from an empty one.
        QCOMPARE(target.cookie.value_or(QStringLiteral("<none>")), cookie);
        QCOMPARE(target.driveLink, driveLink);
        const auto log = server.requests();
        if (sent == "-") {
            QVERIFY(log.isEmpty());
        } else {
            QVERIFY(!log.isEmpty());
            QCOMPARE(log.first().header("cookie"), sent); // never the task's own cookie
        }
    }

    // A sign-in page fails the resolution, and with it the task.
    void signInPageFails()
    {
        Route r;
        r.host = "drive.usercontent.google.com";
        r.path = QStringLiteral("/download");
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        // Like the quota page above, this has no form and comes as HTML, so it is the text about
        // access that has to make the difference between keeping the link and failing.
        r.body = "<h1>You need access</h1><a>Request access</a>";
        server.addRoute(r);
        CookieStore cookies;
        StoredCookieDriveResolver resolver(scope->sites(), cookies);
        QVERIFY_THROWS_EXCEPTION(LoginNeededError, await(resolver.fetchTarget(kDriveLink, kOwnCookie)));
    }
};

QTEST_GUILESS_MAIN(TestDriveLinkResolver)
#include "tst_DriveLinkResolver.moc"
