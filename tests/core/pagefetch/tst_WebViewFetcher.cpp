// The hidden-page fetcher on a loopback page: text and byte fetches with and
// without a range, error answers, time limits, forged answers from the page,
// and a whole HLS transfer run through the page.

#include "tests/core/hls/HlsFixtures.h"
#include "tests/support/SandboxOptIn.h"

#include "core/hls/HlsDownloader.h"
#include "core/hls/HlsSegment.h"
#include "core/pagefetch/WebViewFetcher.h"
#include "core/texts/Localisation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

using namespace kestro;
using namespace kestro::test;

namespace {

// Tries every way a page script could reach our answers, all the time.
const QByteArray kForgingPage = R"HTML(<!doctype html><html><head><title>player</title><script>
function forge() {
  for (var i = 0; i < 4; ++i) {
    var m = {__kestro: true, id: 'f' + i, b64: btoa('forged'), text: '#EXTM3U\nforged.ts\n'};
    try { if (window.qt) { fetch('/leak?qt'); qt.webChannelTransport.send(JSON.stringify(
      {type: 6, object: 'kestroHost', method: 'post', args: [JSON.stringify(m)], id: 99})); } } catch (e) {}
    try { if (window.__kestroHost) { fetch('/leak?host'); window.__kestroHost.then(function (h) { h.post(JSON.stringify(m)); }); } } catch (e) {}
    try { window.chrome.webview.postMessage(m); } catch (e) {}
    try { window.postMessage(m, '*'); } catch (e) {}
  }
}
forge(); setInterval(forge, 5);
</script></head><body>player</body></html>)HTML";

// Generous limits for ordinary tests. Tests about running out of time copy these and shorten just
// one of them.
const WebViewFetcher::Timings kTimings{/*loadLimitMs*/ 10000, /*answerLimitMs*/ 5000};

} // namespace

// Each test gets cleared routes, an empty request log and a new fetcher that has no page open yet.
// The server and the segment are shared by the whole run. Qt Test runs the slots in the order of
// their declaration, so the sandbox test has to stay ahead of those that open a page.
class TestWebViewFetcher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rootWithoutSandboxOptIn();
    void fetchesTextAndBytes();
    void errorAnswers_data();
    void errorAnswers();
    void forgedAnswersAreIgnored_data();
    void forgedAnswersAreIgnored();
    void pageThatNeverFinishesLoading();
    void fetchWithoutPage();
    void hlsTransferThroughPage();

private:
    // Opens the fetcher on a page of the fixture server; the error text, if any.
    std::optional<QString> openPage(const QString &path = QStringLiteral("/page.html"));

    // Serves the pages and media on loopback and logs requests, which is how tests see the headers
    // the page really sent.
    FixtureServer m_server;
    // Made new in init() and closed in cleanup(), so no page or pending answer carries over into
    // the next test.
    std::unique_ptr<WebViewFetcher> m_fetcher;
    // The media bytes, filled once in initTestCase(). Tests compare against them and must not
    // change them.
    QByteArray m_segment;
};

void TestWebViewFetcher::initTestCase()
{
    setCurrentLang(AppLang::en);
    QVERIFY(m_server.listen());
    // Every byte value and more than one 0x8000 block of the page's Base64 step.
    m_segment = FixtureServer::patternBytes(0, 100000, 21);
    // Overwrites the first 256 bytes with 0 to 255. The whole 100000 bytes span four blocks of
    // 32768, the last one only partly filled.
    for (int i = 0; i < 256; ++i)
        m_segment[i] = char(i);
}

void TestWebViewFetcher::init()
{
    m_server.clearRoutes();
    m_server.clearLog();
    // The forging script is part of the standard page, so it keeps running during every test that
    // opens it.
    m_server.get("/page.html", kForgingPage).headers = {{"Content-Type", "text/html"}};
    m_server.get("/s/index.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n").headers = {
        {"Content-Type", "application/vnd.apple.mpegurl"}};
    m_server.get("/s/a.ts", m_segment);
    m_fetcher = std::make_unique<WebViewFetcher>();
    m_fetcher->setTimings(kTimings);
}

void TestWebViewFetcher::cleanup()
{
    // Closing must succeed even for a test that never opened a page.
    QCOMPARE(settleVoid(m_fetcher->close()), std::optional<QString>());
    m_fetcher.reset();
    // The page's script requests /leak as soon as it can see window.qt or window.__kestroHost. An
    // empty log after each test shows that neither was visible to it.
    QVERIFY(m_server.requestsFor("/leak").isEmpty());
}

// Waits for the opening to finish and returns its error text, or an empty optional on success.
std::optional<QString> TestWebViewFetcher::openPage(const QString &path)
{
    return settleVoid(m_fetcher->open(m_server.url(path).toString()));
}

// First, before any page exists: as root without the sandbox opt-in the
// engine would end the process; opening fails with the reason instead.
void TestWebViewFetcher::rootWithoutSandboxOptIn()
{
    if (!WithoutSandboxOptIn::isRoot())
        QSKIP("the engine refuses only root");
    WithoutSandboxOptIn noOptIn;
    const std::optional<QString> error = openPage();
    QVERIFY(error);
    QVERIFY2(error->contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX=1")), qPrintable(*error));
    // The refusal has to come before anything is loaded, so the server must not have seen a
    // request.
    QVERIFY(m_server.requestsFor("/page.html").isEmpty());
}

void TestWebViewFetcher::fetchesTextAndBytes()
{
    QCOMPARE(openPage(), std::optional<QString>());
    const auto playlist = settle(m_fetcher->fetchText(m_server.url("/s/index.m3u8").toString()));
    QCOMPARE(playlist.value, std::optional<QString>("#EXTM3U\n#EXTINF:4,\na.ts\n"));

    const QString segment = m_server.url("/s/a.ts").toString();
    QCOMPARE(settle(m_fetcher->fetchBytes(segment, std::nullopt)).value, std::optional<QByteArray>(m_segment));
    // Both ends of a byte range are included, so 100 to 40099 is 40000 bytes.
    QCOMPARE(settle(m_fetcher->fetchBytes(segment, QStringLiteral("bytes=100-40099"))).value,
             std::optional<QByteArray>(m_segment.mid(100, 40000)));

    const auto requests = m_server.requestsFor("/s/a.ts");
    QCOMPARE(requests.size(), 2);
    // A fetch without a range must not send the header at all.
    QVERIFY(!requests[0].hasHeader("Range"));
    QCOMPARE(requests[1].header("Range"), QByteArray("bytes=100-40099"));
    // The page's context: its address as referrer, and no cookies.
    QCOMPARE(requests[1].header("Referer"), m_server.url("/page.html").toEncoded());
    QVERIFY(!requests[1].hasHeader("Cookie"));
}

void TestWebViewFetcher::errorAnswers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // a prefix of the text before " [host]"

    QTest::newRow("not a success") << "/s/forbidden.ts"
                                   << "HTTP 403";
    QTest::newRow("no answer in time") << "/s/slow.ts"
                                       << "timeout";
    // Listening for a moment gets a port number from the system. Once closed, nothing answers
    // there and a connection is refused; the number must be read before closing.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // The browser's fetch() rejects with a TypeError when it can't connect.
    QTest::newRow("network failure") << QStringLiteral("http://127.0.0.1:%1/x.ts").arg(closedPort) << "TypeError";
}

void TestWebViewFetcher::errorAnswers()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    // Two answers are lined up because the address is fetched twice, once as bytes and once as
    // text.
    m_server.get("/s/forbidden.ts", "no").statusSequence = {403, 403};
    m_server.get("/s/slow.ts", "late").delayMs = 3000;
    WebViewFetcher::Timings timings = kTimings;
    // Half a second is well below the slow route's 3 s delay, so that row has to end by the limit.
    timings.answerLimitMs = 500;
    m_fetcher->setTimings(timings);
    QCOMPARE(openPage(), std::optional<QString>());

    // Rows with a path go to the fixture server; the closed-port row already holds a full address.
    const QString address = url.startsWith('/') ? m_server.url(url).toString() : url;
    const QString bytesError = settle(m_fetcher->fetchBytes(address, std::nullopt)).error.value_or("no error");
    // The host is appended without its port, so one ending fits both the server's address and the
    // closed port.
    QVERIFY2(bytesError.startsWith(error) && bytesError.endsWith(QStringLiteral(" [127.0.0.1]")),
             qPrintable(bytesError));
    // Text fetches fail the same way.
    const QString textError = settle(m_fetcher->fetchText(address)).error.value_or("no error");
    QVERIFY2(textError.startsWith(error) && textError.endsWith(QStringLiteral(" [127.0.0.1]")), qPrintable(textError));
}

void TestWebViewFetcher::forgedAnswersAreIgnored_data()
{
    QTest::addColumn<QString>("message");
    // Correct in form, with only the id guessed, so this row depends on the id alone being
    // refused.
    QTest::newRow("guessed counter id") << R"({"__kestro": true, "id": "f0", "b64": "Zm9yZ2Vk"})";
    QTest::newRow("marker missing") << R"({"id": "f0", "b64": "Zm9yZ2Vk"})";
    QTest::newRow("marker false") << R"({"__kestro": false, "id": "f0", "b64": "Zm9yZ2Vk"})";
    // This row holds no f0 for the loop to replace, so the same message is sent four times.
    QTest::newRow("id not a text") << R"({"__kestro": true, "id": 0, "b64": "Zm9yZ2Vk"})";
    QTest::newRow("not an object") << R"(["__kestro", "f0"])";
}

void TestWebViewFetcher::forgedAnswersAreIgnored()
{
    QFETCH(QString, message);
    // The segment is slow, so the page's forging loop and the forged message
    // below both get their chance while the fetch waits.
    m_server.get("/s/a.ts", m_segment).delayMs = 300;
    QCOMPARE(openPage(), std::optional<QString>());

    auto pending = m_fetcher->fetchBytes(m_server.url("/s/a.ts").toString(), std::nullopt);
    // Gives the request time to go out. At 50 ms of a 300 ms delay the fetch is still waiting when
    // the messages below arrive.
    QTest::qWait(50);
    for (int i = 0; i < 4; ++i)
        m_fetcher->onMessage(QString(message).replace("f0", QStringLiteral("f%1").arg(i)));
    // The fetch must still be alive and end with the real bytes: a false message may neither
    // answer it nor make it fail.
    QCOMPARE(settle(std::move(pending)).value, std::optional<QByteArray>(m_segment));
}

// Reaching the load limit is not an error: opening still succeeds, and fetches can then be tried
// on the page as it is.
void TestWebViewFetcher::pageThatNeverFinishesLoading()
{
    m_server.get("/stuck.html", kForgingPage).delayMs = 4000;
    WebViewFetcher::Timings timings = kTimings;
    timings.loadLimitMs = 300;
    m_fetcher->setTimings(timings);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(openPage("/stuck.html"), std::optional<QString>());
    // The page is only answered after 4 s, so finishing within 3 s proves that opening didn't wait
    // for it.
    QVERIFY(clock.elapsed() < 3000);
}

// Without a page a fetch must end with an error instead of waiting for an answer that can't come.
void TestWebViewFetcher::fetchWithoutPage()
{
    QCOMPARE(settle(m_fetcher->fetchText(m_server.url("/s/index.m3u8").toString())).error,
             std::optional<QString>(kestro::uiText("errExtractionFailed")));
}

void TestWebViewFetcher::hlsTransferThroughPage()
{
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    m_server.get("/live/k.bin", key);
    // The playlist gives no IV, so HLS derives it from the media sequence number, which is 0 here.
    // The extra "tail" lies outside the playlist's byte range and must not reach the output.
    m_server.get("/live/all.ts", aes128CbcEncrypt(m_segment, key, kestro::sequenceIv(0)) + "tail");
    // Measured on the ciphertext, since padding can make it longer than the segment.
    const qsizetype encrypted = aes128CbcEncrypt(m_segment, key, kestro::sequenceIv(0)).size();
    m_server.get("/live/index.m3u8",
                 QStringLiteral("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n"
                                "#EXT-X-BYTERANGE:%1@0\n#EXTINF:4,\nall.ts\n#EXT-X-ENDLIST\n")
                     .arg(encrypted)
                     .toUtf8());

    HlsDownloader downloader;
    // The downloader gets its page fetching from install(); the fixture's own m_fetcher is never
    // opened in this test.
    WebViewFetcher::install(downloader);
    QTemporaryDir dir;
    const QString path = dir.filePath("live.ts");
    // The task carries a cookie on purpose: the checks below require that it is not sent with the
    // page's requests. The referer is the page's address and must show up in each of them.
    const StreamOutcome out = collectAll(downloader.download({.url = m_server.url("/live/index.m3u8").toString(),
                                                              .path = path,
                                                              .taskId = "w1",
                                                              .cookie = "secret=1",
                                                              .referer = m_server.url("/page.html").toString()}),
                                         20000);
    QVERIFY2(out.endedWithLastEvent(), qPrintable(out.error.value_or("no last event")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Equality shows that the data was decrypted and that neither padding nor tail was kept.
    QCOMPARE(file.readAll(), m_segment);

    // Every request of the transfer came from the page.
    for (const QString &p :
         {QStringLiteral("/live/index.m3u8"), QStringLiteral("/live/k.bin"), QStringLiteral("/live/all.ts")}) {
        const auto requests = m_server.requestsFor(p);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header("Referer"), m_server.url("/page.html").toEncoded());
        QVERIFY(!requests[0].hasHeader("Cookie"));
    }
    // The playlist gives length and offset, while the header gives first and last byte: a length
    // of 1000 at 0 would become bytes=0-999.
    QCOMPARE(m_server.requestsFor("/live/all.ts")[0].header("Range"),
             QStringLiteral("bytes=0-%1").arg(encrypted - 1).toLatin1());
}

// Written by hand because QtWebEngineQuick::initialize() has to run before the application object
// is created, which the stock test mains don't allow for.
int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TestWebViewFetcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebViewFetcher.moc"
