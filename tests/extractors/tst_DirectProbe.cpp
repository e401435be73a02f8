/*
 * Covers plain file links in three steps: taking a file name from an address, probing a server for
 * name and size, and building a MediaInfo from those two. The probe tests register routes on a
 * local server, run probeLink() to its end and compare the result with the data row, where a size
 * of -1 stands for an absent one. probe() uses the fixture's shared configuration, while
 * noHeadAnswer() sets up its own with short time limits.
 */
#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"
#include "extractors/DirectLink.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// The default body is 10 bytes long, which is where the size of 10 in the probe tables comes from.
Route file(const QString &path, HeaderList headers, QByteArray body = "0123456789")
{
    Route r;
    r.path = path;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

} // namespace

class DirectProbeTest : public QObject, MappedServer {
    Q_OBJECT
private:
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { clearServer(); }

    void nameFromUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name"); // "*": the download_<ms> fallback
        QTest::newRow("plain") << "https://h.example/a/b/file.zip"
                               << "file.zip";
        // The empty segment after the last slash is skipped, so the name is the segment before it.
        QTest::newRow("trailing slash") << "https://h.example/a/dir/"
                                        << "dir";
        QTest::newRow("encoded blank") << "https://h.example/my%20file.pdf"
                                       << "my file.pdf";
        // The first decoding turns %2520 into %20 and the second turns that into a blank.
        QTest::newRow("decoded twice") << "https://h.example/my%2520file.pdf"
                                       << "my file.pdf";
        // The first decoding gives "100%.txt", where the percent sign no longer starts a valid
        // escape. The second decoding fails, and the whole name is given up for the fallback.
        QTest::newRow("bad second decoding") << "https://h.example/100%25.txt"
                                             << "*";
        // An encoded question mark belongs to the path when the address is parsed and shows up
        // only after decoding, so the name has to be cut there separately.
        QTest::newRow("encoded question mark") << "https://h.example/a.mp4%3Fx=1"
                                               << "a.mp4";
        QTest::newRow("query not in name") << "https://h.example/v.mp4?sig=1"
                                           << "v.mp4";
        QTest::newRow("no path") << "https://h.example"
                                 << "*";
        QTest::newRow("root only") << "https://h.example/"
                                   << "*";
    }
    void nameFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        const QString got = fileNameFromUrl(url);
        // The fallback depends on the clock, so only its shape can be checked; a present-day time
        // in milliseconds has 13 digits.
        if (name == QLatin1String("*"))
            QVERIFY2(QRegularExpression(QStringLiteral("^download_\\d{13}$")).match(got).hasMatch(), qPrintable(got));
        else
            QCOMPARE(got, name);
    }

    void probe_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size"); // -1: none
        // The bytes E2 82 AC are the euro sign in UTF-8, the same ones the header carries
        // percent-encoded.
        QTest::newRow("extended disposition") << "/cd" << QString::fromUtf8("\xE2\x82\xAC rates.pdf") << qint64(10);
        // Each slash of "../../etc/passwd" becomes an underscore while the dots stay, so the
        // result is a single name with no directory part.
        QTest::newRow("disposition with a path") << "/evil"
                                                 << ".._.._etc_passwd" << qint64(10);
        // "100%.bin" cannot be decoded, so the name comes from the address. The size is lost with
        // it: the body has 10 bytes, yet none is expected.
        QTest::newRow("bad escape in disposition") << "/badcd/file.bin"
                                                   << "file.bin" << qint64(-1);
        // The name "video" has no extension, so the type supplies one, with its charset parameter
        // ignored.
        QTest::newRow("type gives extension") << "/video"
                                              << "video.mp4" << qint64(10);
        // The type says mp4, but a name that already has an extension is left alone.
        QTest::newRow("name keeps its dot") << "/clip.webm"
                                            << "clip.webm" << qint64(10);
        // A refusal is still an answer, so the name comes from the address and the size stays
        // absent. A HEAD without any answer is another matter, see noHeadAnswer().
        QTest::newRow("HEAD refused") << "/nohead/report.pdf"
                                      << "report.pdf" << qint64(-1);
        // "files/target.iso" is resolved against /go, and the name is taken from the final
        // address, not from the one asked for.
        QTest::newRow("relative redirect") << "/go"
                                           << "target.iso" << qint64(10);
        // A length of zero is reported as no size, not as 0.
        QTest::newRow("zero length") << "/empty.txt"
                                     << "empty.txt" << qint64(-1);
        // Ten redirects are the most that may be followed. With eleven the probe gives up without
        // a size, and the name "1" is the last segment of the original address /s/1.
        QTest::newRow("10 redirects") << "/r/1"
                                      << "final.bin" << qint64(10);
        QTest::newRow("11 redirects") << "/s/1"
                                      << "1" << qint64(-1);
        QTest::newRow("not found: the error page's size is no size") << "/missing/thing.zip"
                                                                     << "thing.zip" << qint64(-1);
    }
    void probe()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        server.addRoute(file(QStringLiteral("/cd"),
                             {{"Content-Disposition", "attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf"}}));
        server.addRoute(
            file(QStringLiteral("/evil"), {{"Content-Disposition", "attachment; filename=\"../../etc/passwd\""}}));
        server.addRoute(
            file(QStringLiteral("/badcd/file.bin"), {{"Content-Disposition", "attachment; filename=\"100%.bin\""}}));
        server.addRoute(file(QStringLiteral("/video"), {{"Content-Type", "video/mp4; charset=binary"}}));
        server.addRoute(file(QStringLiteral("/clip.webm"), {{"Content-Type", "video/mp4"}}));
        server.addRoute(file(QStringLiteral("/nohead/report.pdf"), {})).headAllowed = false;
        Route go;
        // The probe opens with a HEAD, so the routes with handlers are registered for any method.
        go.method = "*";
        go.path = QStringLiteral("/go");
        go.handler = [](const FixtureRequest &) {
            return FixtureResponse{302, {{"Location", "files/target.iso"}}, {}, -1, {}};
        };
        server.addRoute(go);
        server.addRoute(file(QStringLiteral("/files/target.iso"), {}));
        server.addRoute(file(QStringLiteral("/empty.txt"), {}, QByteArray()));
        Route missing;
        missing.method = "*";
        missing.path = QStringLiteral("/missing/thing.zip");
        missing.handler = [](const FixtureRequest &) {
            return FixtureResponse{404, {{"Content-Type", "text/html"}}, QByteArray(555, 'x'), -1, {}};
        };
        server.addRoute(missing);
        for (const char *prefix : {"/r/", "/s/"}) {
            // The second character of the prefix picks the chain: /r/ gets 10 hops and /s/ gets
            // 11, one on each side of the limit.
            const int chain = prefix[1] == 'r' ? 10 : 11;
            for (int i = 1; i <= chain; ++i) {
                Route hop;
                hop.method = "*";
                hop.path = QLatin1String(prefix) + QString::number(i);
                // The targets are relative: "2" sent from /r/1 leads to /r/2, and the last hop
                // leads to final.bin under the same prefix.
                const QByteArray next = i < chain ? QByteArray::number(i + 1) : QByteArray("final.bin");
                // The target is captured by value, because the handler runs after this loop
                // iteration has ended.
                hop.handler = [next](const FixtureRequest &) {
                    return FixtureResponse{301, {{"Location", next}}, {}, -1, {}};
                };
                server.addRoute(hop);
            }
            server.addRoute(file(QLatin1String(prefix) + QStringLiteral("final.bin"), {}));
        }

        const LinkProbeResult result = await(probeLink(scope->config(), server.url(path).toString()));
        QCOMPARE(result.fileName, name);
        QCOMPARE(result.size.value_or(-1), size);
        QCOMPARE(server.requests().first().method, QByteArray("HEAD"));
        QVERIFY(server.requests().first().header("user-agent").contains("Android"));
    }

    // A HEAD that gets no answer is asked again as a GET. No answer at all is
    // a failure, not a made-up preview.
    void noHeadAnswer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("name"); // empty: fails
        QTest::addColumn<qint64>("size");  // -1: none
        QTest::newRow("HEAD dropped") << "HEAD dropped"
                                      << "movie.mp4" << qint64(10);
        QTest::newRow("HEAD hangs") << "HEAD hangs"
                                    << "movie.mp4" << qint64(10);
        QTest::newRow("HEAD dropped, GET named by the address") << "HEAD dropped, no disposition"
                                                                << "f.zip" << qint64(10);
        QTest::newRow("nothing answers") << "nothing answers"
                                         << "" << qint64(-1);
        QTest::newRow("refused") << "refused"
                                 << "" << qint64(-1);
    }
    void noHeadAnswer()
    {
        // This local name hides the server member, hence this->server further down.
        QFETCH(QString, server);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        ConfigScope scope;
        // The routes that hang wait 3000 ms, longer than both limits. A HEAD is given up after 200
        // ms, which leaves time for the GET that follows.
        scope.config().probeMs = 1000;
        scope.config().probeHeadMs = 200;
        HeaderList named = {{"Content-Disposition", "attachment; filename=\"movie.mp4\""}};
        // Without the header the name has to come from the address, f.zip instead of movie.mp4.
        Route get = file(QStringLiteral("/f.zip"), server.endsWith("no disposition") ? HeaderList() : named);
        Route head;
        head.method = "HEAD";
        head.path = get.path;
        if (server.startsWith("HEAD dropped")) {
            head.handler = [](const FixtureRequest &) {
                FixtureResponse r;
                r.raw = "\r\n"; // closes without an answer
                return r;
            };
        } else {
            // The "refused" row gets this route too but does not use it, since its address leads
            // elsewhere.
            head.body = "0123456789";
            head.delayMs = 3000;
        }
        // With the GET delayed as well, both requests run into their limits and the probe has to
        // throw.
        if (server == "nothing answers")
            get.delayMs = 3000;
        this->server.addRoute(head);
        this->server.addRoute(get);
        const QString url = server == "refused" ? refusedUrl(QStringLiteral("/f.zip"))
                                                : this->server.url(QStringLiteral("/f.zip")).toString();
        QElapsedTimer clock;
        clock.start();
        if (name.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(NetworkError, await(probeLink(scope.config(), url)));
        } else {
            const LinkProbeResult result = await(probeLink(scope.config(), url));
            QCOMPARE(result.fileName, name);
            QCOMPARE(result.size.value_or(-1), size);
        }
        // The bound lies below the 3000 ms delay, so the probe must have ended by its own limits
        // and not by waiting for the server.
        QVERIFY(clock.elapsed() < 2000);
    }

    void directInfo()
    {
        const MediaInfo info =
            directMediaInfo(2048, QStringLiteral("Movie.MKV"), QStringLiteral("https://h.example/m"));
        QVERIFY(info.isDirect);
        QVERIFY(!info.isYouTube && !info.isSocialMedia);
        QCOMPARE(info.title, QStringLiteral("Movie.MKV"));
        // The view count field carries the size as text for direct links: 2048 bytes are 2 KB.
        QCOMPARE(info.viewCount.value_or(QString()), QStringLiteral("2 KB"));
        // The id is derived from the address alone, so the same link gives the same id whatever
        // its name or size.
        QCOMPARE(info.id, QString::number(stableHash(QStringLiteral("https://h.example/m"))));
        QCOMPARE(info.formats.size(), 1);
        QCOMPARE(info.formats[0].format_id, QStringLiteral("direct"));
        // The extension is lowered while the title keeps its capitals.
        QCOMPARE(info.formats[0].ext, QStringLiteral("mkv"));
        QCOMPARE(info.formats[0].filesize.value_or(0), qint64(2048));
        QCOMPARE(info.formats[0].format_note.value_or(QString()), QStringLiteral("Direct download"));
        QVERIFY(!info.formats[0].vcodec && !info.formats[0].acodec);
        QVERIFY(!info.thumbnail && !info.platform);

        // Without a size there is no size text, and a name without a dot gives an empty extension,
        // not a guessed one.
        const MediaInfo bare = directMediaInfo(std::nullopt, QStringLiteral("README"), QStringLiteral("https://h/x"));
        QVERIFY(!bare.viewCount);
        QCOMPARE(bare.formats[0].ext, QString());
    }
};

QTEST_GUILESS_MAIN(DirectProbeTest)
#include "tst_DirectProbe.moc"
