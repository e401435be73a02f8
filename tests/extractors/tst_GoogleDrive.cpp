#include "core/base/AppError.h"
#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"
#include "extractors/GoogleDrive.h"
#include "tests/extractors/ExtractorFixtures.h"
#include "tests/support/CpuClock.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Stands for "no value" in the data tables, whose columns are plain strings. An empty optional
// then stays distinct from an empty string.
const QString kNone = QStringLiteral("<none>");
QString orNone(const std::optional<QString> &s)
{
    return s.value_or(kNone);
}

// Seventeen characters. The fallback name takes the first eight, which gives the gdrive_1AbCdEfG
// expected further down.
const QString kId = QStringLiteral("1AbCdEfGhIjKlMnOp");

// Drive's virus warning in the parts that matter: the name in the link, and a form with one submit
// button and four hidden inputs. The button has no name, so it must not appear in the address. The
// uuid is "a&b c" in escaped form, to test decoding and encoding together.
QByteArray warningPage(const QByteArray &action, const QByteArray &name = "Holiday video.mp4")
{
    return "<html><head><title>Google Drive - Virus scan warning</title></head><body>"
           "<span class=\"uc-name-size\"><a href=\"/open?id=x\">"
        + name
        + "</a> (1.2G)</span>"
          "<form id=\"download-form\" action=\""
        + action
        + "\" method=\"get\">"
          "<input type=\"submit\" value=\"Download anyway\"/>"
          "<input type=\"hidden\" name=\"id\" value=\""
        + kId.toUtf8()
        + "\">"
          "<input type=\"hidden\" name=\"export\" value=\"download\">"
          "<input type=\"hidden\" name=\"confirm\" value=\"t\">"
          "<input type=\"hidden\" name=\"uuid\" value=\"a&amp;b c\">"
          "</form></body></html>";
}

} // namespace

// The private helpers sit above the slots section on purpose: Qt Test would try to run them if
// they were private slots.
class GoogleDriveTest : public QObject, MappedServer {
    Q_OBJECT
private:
    // Drive's download host: `first` answers the plain request, `confirm`
    // the confirmation probe (its query carries "confirm").
    void driveRoutes(std::function<FixtureResponse(const FixtureRequest &)> first,
                     std::function<FixtureResponse(const FixtureRequest &)> confirm = {})
    {
        Route r;
        r.host = "drive.usercontent.google.com";
        r.path = QStringLiteral("/download");
        // Both requests may arrive on the same host and path, so the handler tells them apart by
        // "confirm=" in the target. The functions are captured by value because the route outlives
        // this call. Without a `confirm` function, `first` answers everything.
        r.handler = [first, confirm](const FixtureRequest &req) {
            if (confirm && req.target.contains("confirm="))
                return confirm(req);
            return first(req);
        };
        server.addRoute(r);
    }
    static FixtureResponse html(const QByteArray &body, HeaderList extra = {})
    {
        FixtureResponse resp;
        resp.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        // Added after the content type, so a test can set cookies on a page without repeating the
        // type.
        resp.headers += extra;
        resp.body = body;
        return resp;
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        // evil.example is mapped as well, so a request sent there arrives and is logged; unmapped,
        // it would fail and cookieStaysWithDrive() could not look at its headers.
        resetServer({QStringLiteral("drive.google.com"), QStringLiteral("docs.google.com"),
                     QStringLiteral("drive.usercontent.google.com"), QStringLiteral("evil.example")});
    }
    void cleanup() { releaseHosts(); }

    void fileId_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");
        QTest::newRow("file view") << "https://drive.google.com/file/d/1AbCdEfGhIjK/view?usp=sharing"
                                   << "1AbCdEfGhIjK";
        QTest::newRow("open id") << "https://drive.google.com/open?id=XyZ_-12"
                                 << "XyZ_-12";
        // Both places hold an id here; the query's comes out, not the path's.
        QTest::newRow("id query wins") << "https://drive.google.com/file/d/1AbCdEfGhIjK/view?id=other"
                                       << "other";
        QTest::newRow("docs d/") << "https://docs.google.com/document/d/1AbCdEfGhIjK/edit"
                                 << "1AbCdEfGhIjK";
        QTest::newRow("folder") << "https://drive.google.com/drive/folders/1FolderIdAbc"
                                << "1FolderIdAbc";
        QTest::newRow("upper-case host") << "https://DRIVE.GOOGLE.COM/file/d/1AbCdEfGhIjK"
                                         << "1AbCdEfGhIjK";
        // A two-character id is accepted from the query, while the path form below refuses the
        // five characters of "short".
        QTest::newRow("user content") << "https://drive.usercontent.google.com/download?id=Q1"
                                      << "Q1";
        QTest::newRow("id too short") << "https://drive.google.com/file/d/short/view" << kNone;
        // The Drive host is only the front part of this name. The whole host must match, or a
        // foreign site would pass for Drive.
        QTest::newRow("other host") << "https://drive.google.com.evil.example/file/d/1AbCdEfGhIjK" << kNone;
        QTest::newRow("google.com") << "https://google.com/file/d/1AbCdEfGhIjK" << kNone;
        // "%zz" is no valid percent escape, so the link gives no id instead of a guessed one.
        QTest::newRow("unparsable") << "https://drive.google.com/%zz" << kNone;
    }
    void fileId()
    {
        QFETCH(QString, link);
        QFETCH(QString, id);
        QCOMPARE(orNone(googleDriveFileId(link)), id);
    }

    void confirmUrl_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("pageUrl");
        QTest::addColumn<QString>("url");
        // The named inputs follow in form order. The decoded uuid "a&b c" is written as a%26b+c,
        // so its ampersand cannot split the query. The page address may be empty because the
        // action is absolute.
        QTest::newRow("hidden inputs")
            << QString::fromUtf8(warningPage("https://drive.usercontent.google.com/download")) << ""
            << "https://drive.usercontent.google.com/download?id=" + kId + "&export=download&confirm=t&uuid=a%26b+c";
        // The action's own query comes first, with its &amp; decoded. The form has neither id nor
        // export, so both are added at the end.
        QTest::newRow("relative action, query kept")
            << "<form action=\"/download?authuser=0&amp;x=1\"><input name=\"confirm\" value=\"t\"></form>"
            << "https://drive.usercontent.google.com/download?id=q"
            << "https://drive.usercontent.google.com/download?authuser=0&x=1&confirm=t&id=" + kId + "&export=download";
        // a=1 is stored, then b without a value, then the second a replaces the 1 where it stands:
        // a=2&b=. The capitals show that tags and attributes match in any case.
        QTest::newRow("repeated name keeps first place")
            << "<FORM ACTION=\"https://h/download\"><input name=\"a\" value=\"1\"><input name=\"b\"><INPUT name=\"a\" "
               "value=\"2\"></FORM>"
            << ""
            << "https://h/download?a=2&b=&id=" + kId + "&export=download";
        // Only the first form is considered. Its action is no download, and the second form is not
        // tried although it would fit.
        QTest::newRow("first form not a download")
            << "<form action=\"/search\"></form><form action=\"/download\"></form>"
            << "https://drive.google.com/x" << kNone;
        // The action contains the word download, but its scheme is not http, so it gives no
        // address.
        QTest::newRow("not http") << "<form action=\"javascript:download()\"></form>"
                                  << "https://drive.google.com/x" << kNone;
        QTest::newRow("no form") << "<p>nothing</p>"
                                 << "" << kNone;
        // data-action must not be taken for action, and the ">" inside the quotes must not end the
        // tag; it comes out as %3E.
        QTest::newRow("last action of the tag, quoted '>'")
            << "<form data-action=\"/x\" action=\"/download?a=b>c\" x=\"1\"><input name=\"k\"></form>"
            << "https://h.test/p"
            << "https://h.test/download?a=b%3Ec&k=&id=" + kId + "&export=download";
        // <inputs> is another word and adds nothing. The real input has two value attributes, and
        // the first, empty one counts: b= and not b=2.
        QTest::newRow("words that only start with input")
            << "<form action=\"/download\"><inputs name=\"a\" value=\"1\"><input name=\"b\" value=\"\" "
               "value=\"2\"></form>"
            << "https://h.test/p"
            << "https://h.test/download?b=&id=" + kId + "&export=download";
    }
    void confirmUrl()
    {
        QFETCH(QString, page);
        QFETCH(QString, pageUrl);
        QFETCH(QString, url);
        QCOMPARE(orNone(driveConfirmUrl(page, kId, QUrl(pageUrl))), url);
    }

    void pageHelpers()
    {
        // Named and numeric entities are both decoded, in the name taken from the warning page's
        // link.
        QCOMPARE(orNone(driveFileNameFromPage(QString::fromUtf8(warningPage("x", "Tom &amp; Jerry &#39;42&#39;.mkv")))),
                 QStringLiteral("Tom & Jerry '42'.mkv"));
        QCOMPARE(orNone(driveFileNameFromPage(QStringLiteral("<title>Report.pdf - Google Drive</title>"))),
                 QStringLiteral("Report.pdf"));
        // Without the "- Google Drive" ending a title is not trusted to be a file name, even if it
        // looks like one.
        QCOMPARE(orNone(driveFileNameFromPage(QStringLiteral("<title>Report.pdf</title>"))), kNone);
        // One pass: an escaped entity stays an entity.
        QCOMPARE(orNone(driveFileNameFromPage(QStringLiteral("<title>a &amp;lt; b - Google Drive</title>"))),
                 QStringLiteral("a &lt; b"));

        // Each text is enough by itself. QVERIFY2 prints the one that failed, which a bare QVERIFY
        // in a loop would not tell.
        for (const char *page : {"<a href=\"https://accounts.google.com/ServiceLogin?x\">", "You need access",
                                 "<script>var x = {\"signInUrl\": 1}</script>", "Request access"})
            QVERIFY2(isGoogleSignInPage(QString::fromLatin1(page)), page);
        QVERIFY(!isGoogleSignInPage(QStringLiteral("<p>Quota exceeded</p>")));

        // Blanks around the name and capitals make no difference, and an address or "download_"
        // with a number is as useless as "download".
        for (const char *generic : {"", " download ", "UC", "https://x/download?id=1", "download_1700000000000"})
            QVERIFY2(isGenericDriveName(QString::fromLatin1(generic)), generic);
        // Begins with "download" but is a real name, so the test must not be a mere prefix match.
        QVERIFY(!isGenericDriveName(QStringLiteral("downloads.zip")));
    }

    // Pages and headers built to make a backtracking pattern take seconds;
    // each scan must stay linear.
    void hostileTextsStayFast_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A form without usable inputs still gives an address, made of the id and export that are
        // added anyway.
        const QString confirmOnly = "https://h.test/download?id=" + kId + "&export=download";
        // 500,000 characters in which a search for "</form>" from each opening tag would run to
        // the end 20,000 times.
        QTest::newRow("forms never closed")
            << "form" << QStringLiteral("<form action=\"/download\">").repeated(20000) << kNone;
        // No tag has its closing ">" before the next one starts, so a rescan from each of the
        // 60,000 starts would be quadratic.
        QTest::newRow("form tags never ended")
            << "form" << QStringLiteral("<form ").repeated(60000) + QStringLiteral("</form>") << kNone;
        // The inputs never get their ">", so none of them counts and just the added id and export
        // remain.
        QTest::newRow("inputs never ended") << "form"
                                            << QStringLiteral("<form action=\"/download\">")
                + QStringLiteral("<input name=\"a\"").repeated(20000) + "</form>"
                                            << confirmOnly;
        // After the long run of blanks comes a dash but no "Google Drive", so the ending fails
        // only at the very end of the run.
        QTest::newRow("title of blanks") << "name"
                                         << "<title>x" + QString(200000, QLatin1Char(' ')) + "-</title>" << kNone;
        // Only the last dash belongs to the ending, and the two blanks in "Google  Drive" still
        // match. Of 100,000 dashes 99,999 are left, trimmed at the end.
        QTest::newRow("title of dashes") << "name"
                                         << "<title>" + QStringLiteral("- ").repeated(100000) + "Google  Drive</title>"
                                         << QStringLiteral("- ").repeated(99999).trimmed();
        QTest::newRow("commas") << "cookie"
                                << "a" + QString(100000, QLatin1Char(',')) << kNone;
        // The empty pieces between the commas are skipped, and the cookie after them is still
        // found.
        QTest::newRow("commas before an equals") << "cookie"
                                                 << "a=1" + QString(100000, QLatin1Char(',')) + "b=2"
                                                 << "a=1; b=2";
    }
    void hostileTextsStayFast()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        CpuClock clock;
        // `kind` selects the helper, so one test body can time all three on the same terms.
        const std::optional<QString> got = kind == QLatin1String("form")
            ? driveConfirmUrl(text, kId, QUrl(QStringLiteral("https://h.test/p")))
            : kind == QLatin1String("name") ? driveFileNameFromPage(text)
                                            : cookiesFromSetCookie(text);
        // Taken before the comparison, so comparing and formatting long strings is not counted as
        // scanning time.
        const qint64 ms = clock.elapsed();
        QCOMPARE(orNone(got), expected);
        // A linear scan of half a million characters stays far below 250 ms, while a quadratic one
        // goes far beyond it.
        QVERIFY2(ms < 250, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("name"); // "!": throws
        QTest::newRow("disposition") << "attachment; filename=\"a b.zip\""
                                     << "a b.zip";
        // The extended form is percent-encoded UTF-8; the bytes C3 A9 become one letter.
        QTest::newRow("extended") << "attachment; filename*=UTF-8''%C3%A9t%C3%A9.pdf"
                                  << QString::fromUtf8("\xC3\xA9t\xC3\xA9.pdf");
        // A name that says nothing is treated like a missing one and gives way to gdrive_ and the
        // start of the id.
        QTest::newRow("generic disposition") << "attachment; filename=\"download\""
                                             << "gdrive_1AbCdEfG";
        // The value is no Content-Disposition header. With a dot it is taken as a name as it
        // stands; without one, as in the next row, it is not.
        QTest::newRow("plain name") << "notes.txt"
                                    << "notes.txt";
        QTest::newRow("name without dot") << "notes"
                                          << "gdrive_1AbCdEfG";
        QTest::newRow("empty") << ""
                               << "gdrive_1AbCdEfG";
        // "%.b" is no valid percent escape, and the helper throws instead of passing on a
        // half-decoded name.
        QTest::newRow("bad escape") << "attachment; filename=\"100%.bin\""
                                    << "!";
    }
    void fileNames()
    {
        QFETCH(QString, value);
        QFETCH(QString, name);
        if (name == QLatin1String("!"))
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, driveFileName(value, kId));
        else
            QCOMPARE(driveFileName(value, kId), name);
        // An id shorter than eight characters is used whole.
        QCOMPARE(driveFileName(QString(), QStringLiteral("abc")), QStringLiteral("gdrive_abc"));
    }

    void cookies()
    {
        // The second list wins, but b keeps its old place. "junk" has no equals sign and "=x" no
        // name, so both go, and blanks around names and values are trimmed.
        QCOMPARE(orNone(mergeCookieHeaders(QStringLiteral("a=1; b=2; junk; =x"), QStringLiteral(" b = 3 ;c=4"))),
                 QStringLiteral("a=1; b=3; c=4"));
        QCOMPARE(orNone(mergeCookieHeaders(std::nullopt, QString())), kNone);
        // The comma in "Wed, 15-Jan-2027" belongs to the date, while the one before AEC starts a
        // new cookie. Attributes such as path, and "noeq" without a value, are left out.
        QCOMPARE(orNone(cookiesFromSetCookie(QStringLiteral(
                     "NID=1; expires=Wed, 15-Jan-2027 10:00:00 GMT; path=/,AEC=2; Secure,noeq; path=/"))),
                 QStringLiteral("NID=1; AEC=2"));
        // One header a line, as the HTTP client joins them.
        QCOMPARE(orNone(cookiesFromSetCookie(QStringLiteral(
                     "NID=1; expires=Wed, 15-Jan-2027 10:00:00 GMT; path=/\nAEC=2; Secure\nnoeq; path=/"))),
                 QStringLiteral("NID=1; AEC=2"));
        // expires is an attribute and no cookie, even when it comes first.
        QCOMPARE(orNone(cookiesFromSetCookie(QStringLiteral("expires=x"))), kNone);
        QCOMPARE(orNone(cookiesFromSetCookie(std::nullopt)), kNone);
    }

    // Small public file: the first answer is the file and its body is left unread.
    void smallFile()
    {
        // 64 MiB, so that a body which is read by mistake shows clearly in the count of bytes
        // sent.
        const qint64 total = 64 * 1024 * 1024;
        driveRoutes([total](const FixtureRequest &) {
            FixtureResponse resp;
            resp.headers = {{"Content-Type", "application/pdf"},
                            {"Content-Disposition", "attachment; filename=\"Tax: 2026?.pdf\""},
                            {"Set-Cookie", "NID=new; path=/; Secure"}};
            resp.generatedSize = total;
            // The body is produced piece by piece as it is sent; the test never holds 64 MiB in
            // memory.
            resp.generator = [](qint64 offset, qint64 len) { return FixtureServer::patternBytes(offset, len); };
            return resp;
        });
        const auto drive = await(resolveGoogleDrive(scope->config(), kId, QStringLiteral("SID=s; NID=old")));
        QVERIFY(drive);
        QCOMPARE(drive->url, driveDownloadUrl(kId));
        QCOMPARE(drive->url, "https://drive.usercontent.google.com/download?id=" + kId + "&export=download&authuser=0");
        // The colon and the question mark of the header's name are replaced by underscores.
        QCOMPARE(drive->fileName, QStringLiteral("Tax_ 2026_.pdf"));
        QCOMPARE(drive->size.value_or(-1), total);
        // The answer's NID replaces the old one in its place; path and Secure are not carried
        // along.
        QCOMPARE(drive->cookie.value_or(QString()), QStringLiteral("SID=s; NID=new"));
        const auto log = server.requests();
        // The first answer was the file, so there is nothing to confirm and no second request.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].header("cookie"), QByteArray("SID=s; NID=old"));
        QVERIFY(log[0].header("user-agent").contains("Android"));
        // Lets the server go on sending for 100 ms if the connection were still open, so the count
        // below means something.
        spin(100);
        QVERIFY(server.bodyBytesSent(QStringLiteral("/download")) < total / 2);
    }

    void warningForm()
    {
        // First the warning page, then the answer to the probe. Both set the AEC cookie to
        // different values, which lets the checks tell which one was used when.
        driveRoutes(
            [](const FixtureRequest &) {
                return html(warningPage("https://drive.usercontent.google.com/download"),
                            {{"Set-Cookie", "AEC=page; Secure"}});
            },
            [](const FixtureRequest &) {
                FixtureResponse resp;
                resp.status = 206;
                resp.headers = {{"Content-Type", "video/mp4"},
                                {"Content-Range", "bytes 0-1/1288490188"},
                                {"Content-Disposition", "attachment; filename=\"probe.mp4\""},
                                {"Set-Cookie", "AEC=probe; Secure"}};
                resp.body = "xx";
                return resp;
            });
        const auto drive = await(resolveGoogleDrive(scope->config(), kId, QStringLiteral("SID=s")));
        QVERIFY(drive);
        QVERIFY(drive->url.contains(QLatin1String("confirm=t")));
        // The page's name is usable, so it wins over the probe's "probe.mp4".
        QCOMPARE(drive->fileName, QStringLiteral("Holiday video.mp4"));
        QCOMPARE(drive->size.value_or(-1), qint64(1288490188));
        // The probe's cookie came last and replaces the page's in the result.
        QCOMPARE(drive->cookie.value_or(QString()), QStringLiteral("SID=s; AEC=probe"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[1].header("range"), QByteArray("bytes=0-1"));
        // The probe itself already carries the page's cookie, so the merge has to happen between
        // the two requests.
        QCOMPARE(log[1].header("cookie"), QByteArray("SID=s; AEC=page"));
    }

    // A generic page name gives way to the probe's; with neither, gdrive_ and the id.
    void namesFallBack_data()
    {
        QTest::addColumn<QByteArray>("pageName");
        QTest::addColumn<bool>("probeIsHtml");
        QTest::addColumn<QString>("name");
        QTest::newRow("page says download") << QByteArray("download") << false << "probe.bin";
        // An HTML answer to the probe is another page and not the file, so neither its name nor
        // its size may be used.
        QTest::newRow("page says uc, probe html") << QByteArray("uc") << true << "gdrive_1AbCdEfG";
    }
    void namesFallBack()
    {
        QFETCH(QByteArray, pageName);
        QFETCH(bool, probeIsHtml);
        QFETCH(QString, name);
        // The relative action leads back to the same host and path; only the confirm=t from the
        // form brings the second handler into play.
        driveRoutes([pageName](const FixtureRequest &) { return html(warningPage("/download", pageName)); },
                    [probeIsHtml](const FixtureRequest &) {
                        if (probeIsHtml)
                            return html("<p>again</p>");
                        FixtureResponse resp;
                        // A plain answer without Content-Range, so the size is the length of the
                        // body: the three bytes of "abc".
                        resp.headers = {{"Content-Type", "application/octet-stream"},
                                        {"Content-Disposition", "attachment; filename=\"probe.bin\""}};
                        resp.body = "abc";
                        return resp;
                    });
        const auto drive = await(resolveGoogleDrive(scope->config(), kId, std::nullopt));
        QVERIFY(drive);
        QCOMPARE(drive->fileName, name);
        QCOMPARE(drive->size.value_or(-1), probeIsHtml ? qint64(-1) : qint64(3));
    }

    void signInAndDeadEnds()
    {
        driveRoutes([](const FixtureRequest &) { return html("<h1>You need access</h1><a>Request access</a>"); });
        try {
            await(resolveGoogleDrive(scope->config(), kId, std::nullopt));
            QFAIL("no sign-in error");
        } catch (const LoginNeededError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("This site requires you to sign in for the download to work (Google Drive)"));
            // The address to sign in at is the file's view page, not the download address that was
            // asked.
            QCOMPARE(e.loginUrl(), "https://drive.google.com/file/d/" + kId + "/view");
        }
        // The old route matches the same host and path, so it has to go before the next answer is
        // set up.
        server.clearRoutes();
        driveRoutes([](const FixtureRequest &) { return html("<p>Quota exceeded</p>"); });
        // Neither a form nor a sign-in text: the result is empty, which callers must tell apart
        // from an exception.
        QVERIFY(!await(resolveGoogleDrive(scope->config(), kId, std::nullopt)));

        server.clearRoutes();
        driveRoutes([](const FixtureRequest &) {
            FixtureResponse resp;
            resp.headers = {{"Content-Type", "text/html"}};
            // The byte E9 alone is not valid UTF-8, and no charset is given. The page cannot be
            // decoded, which is an error and not an empty result.
            resp.body = "caf\xE9";
            return resp;
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(resolveGoogleDrive(scope->config(), kId, std::nullopt)));
    }

    // The confirmation address comes from the page: the Google cookie never
    // goes to a host that is not Drive's.
    void cookieStaysWithDrive()
    {
        // A form that would pass on any other ground: the path ends in /download and the scheme is
        // https. Only the host is foreign.
        driveRoutes([](const FixtureRequest &) { return html(warningPage("https://evil.example/download")); });
        Route evil;
        evil.host = "evil.example";
        evil.path = QStringLiteral("/download");
        evil.body = "xx";
        server.addRoute(evil);
        const auto drive = await(resolveGoogleDrive(scope->config(), kId, QStringLiteral("SID=secret")));
        QVERIFY(drive);
        const auto log = server.requests();
        // The foreign host is still asked, so the request must be there and the cookie must not.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[1].host, QByteArray("evil.example"));
        QVERIFY(!log[1].hasHeader("cookie"));
    }

    void limits()
    {
        // Lowered on the shared scope for the whole test. The cap of 1000 bytes also holds in the
        // last part, where the warning page is small enough to fit.
        scope->config().driveFirstMs = 200;
        scope->config().driveCap = 1000;
        Route slow;
        slow.host = "drive.usercontent.google.com";
        slow.path = QStringLiteral("/download");
        slow.delayMs = 3000;
        server.addRoute(slow);
        QElapsedTimer clock;
        clock.start();
        // Without a first answer nothing is known about the file, so running out of time is an
        // error here, unlike for the probe below.
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(resolveGoogleDrive(scope->config(), kId, std::nullopt)));
        QVERIFY(clock.elapsed() < 2000);

        server.clearRoutes();
        // 5000 bytes of HTML against the cap of 1000 is an error, not a page cut short.
        driveRoutes([](const FixtureRequest &) { return html(QByteArray(5000, 'a')); });
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(resolveGoogleDrive(scope->config(), kId, std::nullopt)));

        // A probe that never answers costs its own limit, not the resolution.
        server.clearRoutes();
        scope->config().driveConfirmMs = 200;
        // The action leads to a path of its own, so the probe meets the stalled route and not the
        // handler that sends the warning page.
        driveRoutes([](const FixtureRequest &) { return html(warningPage("/download/slow")); });
        Route stalled;
        stalled.host = "drive.usercontent.google.com";
        stalled.path = QStringLiteral("/download/slow");
        stalled.delayMs = 3000;
        server.addRoute(stalled);
        clock.restart();
        const auto drive = await(resolveGoogleDrive(scope->config(), kId, std::nullopt));
        QVERIFY(drive);
        // Only the probe could have told the size. The name was already known from the page, so
        // the result is complete apart from the size.
        QVERIFY(!drive->size);
        QCOMPARE(drive->fileName, QStringLiteral("Holiday video.mp4"));
        // Well below the route's 3000 ms delay, so the probe was given up at its 200 ms limit.
        QVERIFY(clock.elapsed() < 2000);
    }
};

QTEST_GUILESS_MAIN(GoogleDriveTest)
#include "tst_GoogleDrive.moc"
