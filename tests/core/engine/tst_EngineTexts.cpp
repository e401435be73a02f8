// Remaining-time and speed texts, address tests, the retry test and the
// request headers of a transfer.
#include "core/engine/DownloadProgress.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/TransferRouter.h"
#include "core/records/SizeText.h"

#include <QtTest>
#include <stdexcept>

using namespace kestro;

// Checks helper functions on fixed input, with no server and no transfer. Except for the retry
// test, each check is a pair: the _data slot fills a table, and Qt Test runs the slot of the same
// name once per row, where QFETCH reads the columns by name. A QFETCH must therefore match its
// addColumn in both name and type. The redirect test builds its input with the same requestHeaders
// call that the header test checks.
class TestEngineTexts : public QObject {
    Q_OBJECT
private slots:
    void formatEta_data();
    void formatEta();
    void speedAndEta_data();
    void speedAndEta();
    void hlsUrl_data();
    void hlsUrl();
    void transientErrors();
    void requestHeaders_data();
    void requestHeaders();
    void redirectHeaders_data();
    void redirectHeaders();
    void headerValues_data();
    void headerValues();
};

// The rows sit around the changes of unit: 60 is still all seconds, 61 brings minutes, and 3600
// still reads as 60 minutes. With hours the seconds are dropped, so 3661 gives "1h 1m". Hours do
// not roll over into days: 100000 s is 27 h and 2800 s, and 2800 / 60 is cut to 46 m.
void TestEngineTexts::formatEta_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0ll << "0s";
    QTest::newRow("45") << 45ll << "45s";
    QTest::newRow("60") << 60ll << "60s";
    QTest::newRow("61") << 61ll << "1m 1s";
    QTest::newRow("125") << 125ll << "2m 5s";
    QTest::newRow("3600") << 3600ll << "60m 0s";
    QTest::newRow("3661") << 3661ll << "1h 1m";
    QTest::newRow("3780") << 3780ll << "1h 3m";
    QTest::newRow("100000") << 100000ll << "27h 46m";
}

void TestEngineTexts::formatEta()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // The namespace is needed: inside the class, the plain name finds this slot instead of the
    // function.
    QCOMPARE(kestro::formatEta(seconds), text);
}

void TestEngineTexts::speedAndEta_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<QString>("etaText");

    // 1,000,000 / 1024 is 976.6, rounded to 977; 10,000,000 bytes at that speed take 10 s.
    QTest::newRow("steady") << 10'000'000ll << 0ll << 1'000'000.0 << "977 KB/s"
                            << "10s";
    // 1000 / 400 is 2.5 s, which must become 3; rounding half to even would give 2.
    QTest::newRow("half rounds away from zero") << 1000ll << 0ll << 400.0 << "400 B/s"
                                                << "3s";
    QTest::newRow("no speed") << 1000ll << 10ll << 0.0 << ""
                              << "~";
    QTest::newRow("size unknown") << 0ll << 10ll << 50.0 << "50 B/s"
                                  << "~";
    // Nothing left to fetch is a known time of zero, which must stay apart from the "~" of an
    // unknown one.
    QTest::newRow("all in") << 1000ll << 1000ll << 50.0 << "50 B/s"
                            << "0s";
}

void TestEngineTexts::speedAndEta()
{
    QFETCH(qint64, total);
    QFETCH(qint64, done);
    QFETCH(double, speed);
    QFETCH(QString, speedText);
    QFETCH(QString, etaText);
    // Qualified because the local QString of the same name hides the function.
    QCOMPARE(kestro::speedText(speed), speedText);
    QCOMPARE(kestro::etaText(total, done, speed), etaText);
    // An event carries the numbers its texts were made from.
    const DownloadProgress p = progressOf(done, total, speed);
    QCOMPARE(p.speedText, speedText);
    QCOMPARE(p.etaText, etaText);
    // Without a total the size shown falls back to the bytes done: the row with total 0 and done
    // 10 expects formatSize(10).
    QCOMPARE(p.sizeText, formatSize(total > 0 ? total : done));
    QCOMPARE(p.sizeBytes(), total > 0 ? total : done);
    QCOMPARE(p.bytesDone, done);
    QCOMPARE(p.bytesPerSecond, speed);
    // secondsLeft is empty exactly when the text is "~"; the "0s" row must still hold a value,
    // namely zero.
    QCOMPARE(p.secondsLeft.has_value(), etaText != "~");
    if (p.secondsLeft)
        QCOMPARE(kestro::formatEta(*p.secondsLeft), etaText);
}

void TestEngineTexts::hlsUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("hls");
    QTest::newRow("playlist path") << "https://cdn.example/v/master.M3U8" << true;
    QTest::newRow("playlist in query") << "https://cdn.example/play?src=a.m3u8&x=1" << true;
    QTest::newRow("plain file") << "https://cdn.example/v/movie.mp4" << false;
    // A fragment is not sent to the server, so a name found there says nothing about what is
    // served.
    QTest::newRow("m3u8 only in fragment") << "https://cdn.example/v/movie.mp4#a.m3u8" << false;
    // The space makes the host invalid for QUrl, yet the address must still be recognised.
    QTest::newRow("unparsable text") << "http://exa mple.com/x.m3u8" << true;
}

void TestEngineTexts::hlsUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, hls);
    QCOMPARE(isHlsUrl(url), hls);
}

// The engine's own exception types are told apart by type: an EngineError counts as transient
// whatever its text here, while file errors and an HTTP status, even 503, do not. A plain
// runtime_error is judged by its message, in either case of letters.
void TestEngineTexts::transientErrors()
{
    QVERIFY(isTransientNetworkError(NetworkError(NetFailure::connectionClosed, "closed")));
    QVERIFY(isTransientNetworkError(EngineError("cut short")));
    QVERIFY(isTransientNetworkError(std::runtime_error("Connection reset by peer")));
    QVERIFY(isTransientNetworkError(std::runtime_error("write: Broken pipe")));
    QVERIFY(isTransientNetworkError(std::runtime_error("Operation TIMED OUT")));
    QVERIFY(!isTransientNetworkError(FileError("No space left on device")));
    QVERIFY(!isTransientNetworkError(CorruptFileError()));
    QVERIFY(!isTransientNetworkError(HttpStatusError(503)));
}

void TestEngineTexts::requestHeaders_data()
{
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("origin"); // null: no Origin

    // The order counts too, since the test compares whole lists.
    const QStringList all{"User-Agent", "Cookie", "Referer", "Origin"};
    QTest::newRow("nothing given") << ""
                                   << "" << QStringList{"User-Agent"} << QString();
    // 443 is the default of https, so the origin is only scheme and host; path and query never
    // belong to it.
    QTest::newRow("default port left out") << "a=1"
                                           << "https://www.site.test:443/watch?v=1" << all << "https://www.site.test";
    QTest::newRow("other port kept") << "a=1"
                                     << "http://site.test:8080/p" << all << "http://site.test:8080";
    // The brackets must stay, or the port could not be told from the last group of the address.
    QTest::newRow("ipv6 host") << ""
                               << "http://[::1]:81/p" << QStringList{"User-Agent", "Referer", "Origin"}
                               << "http://[::1]:81";
    QTest::newRow("other scheme: no Origin")
        << ""
        << "android-app://com.site/x" << QStringList{"User-Agent", "Referer"} << QString();
    QTest::newRow("relative referer: no Origin") << ""
                                                 << "/watch" << QStringList{"User-Agent", "Referer"} << QString();
}

void TestEngineTexts::requestHeaders()
{
    QFETCH(QString, cookie);
    QFETCH(QString, referer);
    QFETCH(QStringList, names);
    QFETCH(QString, origin);
    const HeaderList h = HttpDownloadEngine::requestHeaders(cookie, referer);
    QStringList got;
    for (const auto &[name, value] : h) {
        got << QString::fromLatin1(name);
        // Reached only if the header was sent; an Origin that is missing or should not be there
        // shows up in the list of names below.
        if (name == "Origin")
            QCOMPARE(QString::fromLatin1(value), origin);
        if (name == "Referer")
            QCOMPARE(QString::fromUtf8(value), referer);
    }
    QCOMPARE(got, names);
}

void TestEngineTexts::redirectHeaders_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("keepsSecrets");
    QTest::newRow("same host") << "https://a.site.test/x"
                               << "https://a.site.test/y" << true;
    // Both hosts belong to site.test, so the cookie may follow from one subdomain to the other.
    QTest::newRow("same registrable domain") << "https://www.site.test/x"
                                             << "https://cdn.site.test/y" << true;
    QTest::newRow("other site") << "https://www.site.test/x"
                                << "https://cdn.other.test/y" << false;
    // github.io is a public suffix under which unrelated owners hold subdomains; comparing just
    // the last two labels would wrongly take these for one site.
    QTest::newRow("shared public suffix") << "https://alice.github.io/x"
                                          << "https://mallory.github.io/y" << false;
    // The host stays the same, but over plain http the cookie would travel unencrypted.
    QTest::newRow("down to plain http") << "https://www.site.test/x"
                                        << "http://www.site.test/y" << false;
    QTest::newRow("up to https") << "http://www.site.test/x"
                                 << "https://www.site.test/y" << true;
    // An address is its own site: no suffix rule merges two of them.
    QTest::newRow("same IPv4") << "https://10.0.1.5/x"
                               << "https://10.0.1.5:8443/y" << true;
    // Both end in 1.5, which a comparison of the last two labels would take for a shared domain.
    QTest::newRow("IPv4 sharing the last numbers") << "https://192.168.1.5/x"
                                                   << "https://10.0.1.5/y" << false;
    QTest::newRow("IPv4 to its short form") << "https://10.0.1.5/x"
                                            << "https://1.5/y" << false;
    // Letter case and a written-out zero group do not make another address.
    QTest::newRow("same IPv6") << "https://[2001:DB8::1]/x"
                               << "https://[2001:db8:0::1]/y" << true;
    QTest::newRow("IPv6 sharing the tail") << "https://[2001:db8::1:5]/x"
                                           << "https://[fd00::1:5]/y" << false;
}

void TestEngineTexts::redirectHeaders()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, keepsSecrets);
    // The same headers serve each row, so only the step from one address to the other decides what
    // is kept.
    const HeaderList h = HttpDownloadEngine::requestHeaders("sid=1", "https://www.site.test/page");
    const HeaderList after = headersForRedirect(h, QUrl(from), QUrl(to));
    QStringList names;
    for (const auto &p : after)
        names << QString::fromLatin1(p.first);
    // Cookie, Referer and Origin stay or go together; User-Agent survives each redirect.
    const QStringList expected =
        keepsSecrets ? QStringList{"User-Agent", "Cookie", "Referer", "Origin"} : QStringList{"User-Agent"};
    QCOMPARE(names, expected);
}

// Both HTTP clients read sizes and types through these; -1 stands for none.
void TestEngineTexts::headerValues_data()
{
    QTest::addColumn<QString>("length");
    QTest::addColumn<qint64>("lengthRead");
    QTest::addColumn<QString>("range");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("html");
    QTest::newRow("plain") << "1234" << qint64(1234) << "bytes 0-1/5000" << qint64(5000) << "text/html; charset=utf-8"
                           << true;
    QTest::newRow("blanks, upper case") << " 42 " << qint64(42) << "bytes 0-0/7" << qint64(7) << "Text/HTML" << true;
    // "12x" must not be read as 12, and "*" is how a server says that it does not know the total.
    QTest::newRow("unknown total, not html")
        << "12x" << qint64(-1) << "bytes 0-1/*" << qint64(-1) << "application/octet-stream" << false;
    QTest::newRow("empty") << "" << qint64(-1) << "" << qint64(-1) << "" << false;
}

void TestEngineTexts::headerValues()
{
    QFETCH(QString, length);
    QFETCH(qint64, lengthRead);
    QFETCH(QString, range);
    QFETCH(qint64, total);
    QFETCH(QString, type);
    QFETCH(bool, html);
    // The value alone, and the head of an answer as both clients hand it out.
    const ResponseHeaders head({{"Content-Length", length.toLatin1()},
                                {"content-range", range.toLatin1()},
                                {"CONTENT-TYPE", type.toLatin1()}});
    QCOMPARE(http::contentLength(std::optional(length.toLatin1())).value_or(-1), lengthRead);
    // The head spells its three names in different letter cases, so these lookups also check that
    // case is ignored.
    QCOMPARE(http::contentLength(head).value_or(-1), lengthRead);
    QCOMPARE(http::contentRangeTotal(std::optional(range.toLatin1())).value_or(-1), total);
    QCOMPARE(http::contentRangeTotal(head).value_or(-1), total);
    QCOMPARE(http::isHtml(std::optional(type.toLatin1())), html);
    QCOMPARE(http::isHtml(head), html);
    // This tests for no value at all; a length of 0 would fail here.
    QVERIFY(!http::contentLength(std::optional<QByteArray>()));
    QVERIFY(!http::contentLength(ResponseHeaders()));
}

QTEST_GUILESS_MAIN(TestEngineTexts)
#include "tst_EngineTexts.moc"
