// What old and odd servers of the real web send, and what curl, wget and
// aria2c make of it: each case downloaded and checked against the true bytes.
// Then the failures of the connection, read in the user's language.
#include "core/base/Log.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/TransferRouter.h"
#include "core/texts/Localisation.h"
#include "tests/core/engine/TransferOutcome.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Larger than 65535, so gzipped() has to write two blocks, and no multiple of 4096, so chunked()
// ends with a shorter piece.
constexpr qint64 kSize = 100000;

QByteArray truth()
{
    return FixtureServer::patternBytes(0, kSize);
}

// The gzip form of the bytes (a stored deflate block: no compression needed to be valid).
QByteArray gzipped(const QByteArray &bytes)
{
    // The length is given because the literal contains NUL bytes; without it the array would end
    // at the first one.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    qsizetype at = 0;
    // The body runs at least once, so empty input still gets the one final block a deflate stream
    // must have.
    do {
        // A stored block holds its length in 16 bits, hence at most 65535 bytes: 100000 bytes
        // become blocks of 65535 and 34465.
        const qsizetype n = std::min<qsizetype>(65535, bytes.size() - at);
        const bool last = at + n == bytes.size();
        // The lowest bit marks the last block and the two type bits stay 0 for "stored". Stored
        // data starts on a byte boundary, so a whole byte can serve as the block's header.
        out += char(last ? 1 : 0);
        // The length goes low byte first, followed by its complement, which a decoder checks. For
        // 34465 (0x86A1) the four bytes are A1 86 5E 79.
        out += char(n & 0xFF);
        out += char(n >> 8);
        out += char(~n & 0xFF);
        out += char((~n >> 8) & 0xFF);
        out += bytes.mid(at, n);
        at += n;
    } while (at < bytes.size());
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and flip the upper 24 bits of the sum.
        crc ^= quint8(c);
        // One step per bit. 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so
        // the polynomial is applied just when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // The trailer is the CRC and then the uncompressed size, both low byte first: 100000 (0x186A0)
    // is written A0 86 01 00.
    for (const quint32 v : {crc, quint32(bytes.size())})
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    return out;
}

// The head brings its own status line and closing blank line, so that a case can send a malformed
// one. An answer to HEAD must have no body, whatever length the head announces.
FixtureResponse rawAnswer(const FixtureRequest &req, const QByteArray &head, const QByteArray &body)
{
    FixtureResponse r;
    r.raw = req.method == "HEAD" ? head : head + body;
    return r;
}

QByteArray chunked(const QByteArray &data)
{
    QByteArray out;
    // Each piece is preceded by its size in hexadecimal. 100000 bytes give 24 pieces of 4096
    // ("1000") and one of 1696 ("6a0"); the chunk of size 0 ends the body.
    for (qsizetype at = 0; at < data.size(); at += 4096) {
        const QByteArray piece = data.mid(at, 4096);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// What /f is in the named case, and the bytes a download of it must give.
QByteArray serve(FixtureServer &server, const QString &kind)
{
    // The handlers run after serve() has returned, so they capture these locals by value; a
    // reference would dangle.
    const QByteArray data = truth();
    const QByteArray length = QByteArray::number(data.size());
    Route route;
    route.path = "/f";
    route.method = "*";
    if (kind == "folded header line") {
        // The indented line continues X-Note. Content-Length comes after it, so a parser that
        // stumbles over the fold could lose the length too.
        route.handler = [=](const FixtureRequest &req) {
            return rawAnswer(req,
                             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nX-Note: one\r\n  two\r\n"
                             "Content-Length: "
                                 + length + "\r\n\r\n",
                             data);
        };
    } else if (kind == "blank before the colon") {
        route.handler = [=](const FixtureRequest &req) {
            return rawAnswer(req, "HTTP/1.1 200 OK\r\nContent-Length : " + length + "\r\n\r\n", data);
        };
    } else if (kind == "lower-case status line") {
        route.handler = [=](const FixtureRequest &req) {
            return rawAnswer(req, "http/1.1 200 ok\r\nContent-Length: " + length + "\r\n\r\n", data);
        };
    } else if (kind == "chunked beside Content-Length") {
        // The length of 1000 is deliberately wrong: a client that believed it would stop inside
        // the first chunk instead of reading all 100000 bytes.
        route.handler = [=](const FixtureRequest &req) {
            return rawAnswer(req, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nTransfer-Encoding: chunked\r\n\r\n",
                             chunked(data));
        };
    } else if (kind.startsWith("credentials")) {
        route.path = "/secret";
        route.handler = [=](const FixtureRequest &req) {
            FixtureResponse r;
            // The password is compared with a real blank, although quirk() writes it as %20 in the
            // address: it has to be decoded before it is put into the Basic header.
            if (req.header("authorization") != "Basic " + QByteArray("user:pa ss").toBase64()) {
                r.status = 401;
                r.headers = {{"WWW-Authenticate", "Basic realm=\"files\""}};
                return r;
            }
            r.body = data;
            return r;
        };
        // The target of the redirect is added first; the same Route variable is then refilled for
        // /f, which sends the client there.
        server.addRoute(route);
        // The same site by another name is another host.
        route.path = "/f";
        // The port is read now, so the server must already be listening when serve() is called.
        route.handler = [port = server.port(), other = kind.endsWith("another host")](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 302;
            r.headers = {{"Location",
                          other ? QByteArray("http://localhost:" + QByteArray::number(port) + "/secret")
                                : QByteArray("/secret")}};
            return r;
        };
    } else if (kind.startsWith("cookie set on a redirect")) {
        route.path = "/b";
        route.handler = [=](const FixtureRequest &req) {
            FixtureResponse r;
            // /b answers 403 unless the cookie from the redirect comes along, so a client that
            // drops it fails visibly instead of still getting the data.
            if (!req.header("cookie").contains("hop=ok")) {
                r.status = 403;
                return r;
            }
            r.body = data;
            return r;
        };
        server.addRoute(route);
        route.path = "/f";
        route.handler = [port = server.port(), other = kind.endsWith("another site")](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 302;
            r.headers = {
                {"Set-Cookie", "hop=ok; Path=/; HttpOnly"},
                {"Location",
                 other ? QByteArray("http://localhost:" + QByteArray::number(port) + "/b") : QByteArray("/b")}};
            return r;
        };
    } else if (kind.startsWith("gzip resource")) {
        // Apache's AddEncoding x-gzip .gz: the archive's own bytes, labelled as an encoding.
        const QByteArray archive = gzipped(data);
        // Two hints that the gzip data is the file itself: in one case the content type says so,
        // in the other only the .tgz in the path, beside a generic type.
        const bool typed = kind.endsWith("typed");
        route.path = typed ? "/f" : "/f.tgz";
        route.handler = [=](const FixtureRequest &req) {
            FixtureResponse r;
            r.headers = {{"Content-Encoding", typed ? "x-gzip" : "gzip"},
                         {"Content-Type", typed ? "application/x-gzip" : "application/octet-stream"}};
            // An answer to HEAD has no body to take a size from, so the archive's length is stated
            // in a header.
            if (req.method != "HEAD")
                r.body = archive;
            else
                r.headers.append({"Content-Length", QByteArray::number(archive.size())});
            return r;
        };
        server.addRoute(route);
        // The expected bytes are the archive, not the data in it: a download that unpacked it
        // would fail the comparison.
        return archive;
    }
    server.addRoute(route);
    // An empty result tells quirk() that the download has to fail, since the credentials or the
    // cookie must not reach the other host.
    return kind.endsWith("another host") || kind.endsWith("another site") ? QByteArray() : data;
}

// Must agree with the path serve() picks for the same kind, or the request would miss its route.
QString pathOf(const QString &kind)
{
    return kind == "gzip resource by name" ? QStringLiteral("/f.tgz") : QStringLiteral("/f");
}

// The router lives only as long as this call, while the engine belongs to the caller and can be
// used for a second download. Callers check done before they read the rest of the outcome.
std::shared_ptr<Outcome> download(HttpDownloadEngine &engine, const QUrl &url, const QString &path, int connections)
{
    TransferRouter router(engine);
    return runToEnd(
        router.download({.url = url.toString(), .path = path, .taskId = "task_1", .connections = connections}), 60000);
}

// Answers TLS with a certificate nobody here trusts.
class UntrustedTls {
public:
    UntrustedTls()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray(kTestCertificate)));
        // The algorithm has to match the key in kTestKey; read as another kind, the key would be
        // null and no handshake could start.
        config.setPrivateKey(QSslKey(QByteArray(kTestKey), QSsl::Ec));
        server.setSslConfiguration(config);
        // Takes every waiting connection and discards what it sends. The connection to the lambda
        // ends with the server, a member of this object, so the captured this cannot outlive it.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket *s = server.nextPendingConnection())
                QObject::connect(s, &QIODevice::readyRead, s, [s] { s->readAll(); });
        });
    }
    QSslServer server;
};

} // namespace

class TestServerQuirks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }
    // Runs after every row, also a failed one, so a language set by errorText() does not leak into
    // the next.
    void cleanup() { setCurrentLang(AppLang::en); }
    void quirk_data();
    void quirk();
    void errorText_data();
    void errorText();
};

// The kind is more than a label: serve() matches it whole, by its beginning ("credentials") or by
// its end ("another host"). Rewording a row means rewording it there and in quirk().
void TestServerQuirks::quirk_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("connections");
    // Headers as RFC 9112 lets a client read them.
    QTest::newRow("folded header line") << "folded header line" << 4;
    QTest::newRow("blank before the colon") << "blank before the colon" << 4;
    QTest::newRow("lower-case status line") << "lower-case status line" << 4;
    // Chunked wins over a length beside it.
    QTest::newRow("chunked beside Content-Length") << "chunked beside Content-Length" << 1;
    // Credentials in the address: Basic, and never to another host after a redirect.
    QTest::newRow("credentials, same host") << "credentials, same host" << 4;
    QTest::newRow("credentials, another host") << "credentials, another host" << 1;
    // A cookie set on a redirect goes to the later hops of its site only.
    QTest::newRow("cookie set on a redirect, same site") << "cookie set on a redirect, same site" << 4;
    QTest::newRow("cookie set on a redirect, another site") << "cookie set on a redirect, another site" << 1;
    // Gzip data labelled as an encoding is saved as sent.
    QTest::newRow("gzip resource by name") << "gzip resource by name" << 4;
    QTest::newRow("gzip resource typed") << "gzip resource typed" << 4;
}

void TestServerQuirks::quirk()
{
    QFETCH(QString, kind);
    QFETCH(int, connections);
    FixtureServer server;
    QVERIFY(server.listen());
    const QByteArray expected = serve(server, kind);
    HttpDownloadEngine engine;
    EngineTimings timings;
    // Short waits between attempts, so that the cases meant to fail end quickly.
    timings.retryDelayMs = [](int) { return 5; };
    timings.stallTimeoutMs = 5000;
    engine.setTimings(timings);

    QTemporaryDir root;
    const QString path = root.filePath("f.bin");
    QUrl url = server.url(pathOf(kind));
    // TolerantMode reads %20 as an escape, so the password is "pa ss", the one serve() checks for.
    if (kind.startsWith("credentials"))
        url.setUserInfo(QStringLiteral("user:pa%20ss"), QUrl::TolerantMode);
    const auto out = download(engine, url, path, connections);
    QVERIFY(out->done);

    const auto log = server.requests();
    for (const FixtureRequest &req : log) {
        // Identity is asked for, whatever a server then sends.
        QCOMPARE(req.header("accept-encoding"), QByteArray("identity"));
        // The redirects to another host or site go to the name localhost, so this name in a
        // request marks the hop where nothing secret may arrive.
        if (req.host == "localhost") {
            QVERIFY2(!req.hasHeader("authorization"), "credentials went to another host");
            QVERIFY2(!req.header("cookie").contains("hop="), "a cookie went to another site");
        }
    }
    // For a download that must fail, not even a partial file may stay under the final name.
    if (expected.isEmpty()) {
        QVERIFY(out->failed);
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY2(!out->failed, qPrintable(out->error));
    // Sizes first, so that a cut or unpacked file shows up as two plain numbers.
    QCOMPARE(readFile(path).size(), expected.size());
    QVERIFY(readFile(path) == expected);
    if (kind.startsWith("cookie")) {
        // Not kept after the transfer.
        QFile::remove(path);
        // The first download rightly sent the cookie, so its requests must go before the loop
        // below looks for any.
        server.clearLog();
        // Same engine, but straight to /b without the redirect that sets the cookie. A cookie kept
        // from before would let this succeed; without one the server answers 403.
        const auto again = download(engine, server.url("/b"), path, 1);
        QVERIFY(again->failed);
        for (const FixtureRequest &req : server.requests())
            QVERIFY(!req.hasHeader("cookie"));
    }
}

void TestServerQuirks::errorText_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");    // the text of the error
    QTest::addColumn<QString>("detail"); // what follows it: the host, or the byte counts ({r}|{t})
    struct Case {
        const char *kind, *key, *detail;
    };
    // Nine cases in three languages make 27 rows. The dash in the certificate's detail is not
    // Latin-1, which is why that column is read as UTF-8.
    const Case cases[] = {
        {"refused", "errConnectionRefused", ""},
        {"cut head", "errConnectionClosed", ""},
        {"reset", "errConnectionReset", ""},
        {"closed early", "errConnectionDroppedFmt", "300|1000"},
        {"no status line", "errMalformedAnswer", ""},
        {"header line of 1 MiB", "errMalformedAnswer", ""},
        {"timed out", "errTimedOut", ""},
        {"untrusted certificate", "errCertUntrusted", " — 127.0.0.1"},
        {"redirect loop", "errTooManyRedirects", ""},
    };
    for (const char *lang : {"fr", "ar", "en"}) {
        // Kind and language share one column, as in "refused|fr"; errorText() splits them at the
        // bar.
        for (const Case &c : cases)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(c.kind), QLatin1String(lang))))
                << QString::fromLatin1(c.kind) + u'|' + QLatin1String(lang) << QString::fromLatin1(c.key)
                << QString::fromUtf8(c.detail);
    }
}

void TestServerQuirks::errorText()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, detail);
    // The language has to be taken before the next line cuts kind down to its first part.
    const QString lang = kind.section(u'|', 1);
    kind = kind.section(u'|', 0, 0);
    // Set before the download, since both the error and the expected text are to come out in this
    // language.
    setCurrentLang(lang == "fr" ? AppLang::fr : lang == "ar" ? AppLang::ar : AppLang::en);

    FixtureServer server;
    QVERIFY(server.listen());
    UntrustedTls tls;
    QVERIFY(tls.server.listen(QHostAddress::LocalHost));
    QUrl url = server.url("/f");
    Route route;
    route.path = "/f";
    route.method = "*";
    if (kind == "refused") {
        // The refusal is the user's to read, not stderr's.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTcpServer closed; // a port nobody listens on
        // Listening makes the system pick a free port. Its number goes into the address, and the
        // end of this block closes the socket, so the later connection is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(closed.serverPort()));
    } else if (kind == "cut head") {
        // The connection ends in the middle of a header name, before the blank line that would
        // complete the head.
        route.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.raw = "HTTP/1.1 200 OK\r\nContent-Le";
            return r;
        };
    } else if (kind == "reset") {
        route.generatedSize = 1000;
        route.resetAfterBytes = 0; // the head, then a reset
    } else if (kind == "closed early") {
        // 300 of the 1000 announced bytes arrive; these are the two numbers in the row's detail,
        // 300|1000.
        route.handler = [](const FixtureRequest &req) {
            return rawAnswer(req, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", QByteArray(300, 'a'));
        };
    } else if (kind == "no status line") {
        route.handler = [](const FixtureRequest &req) { return rawAnswer(req, "hello\r\n\r\n", "there"); };
    } else if (kind == "header line of 1 MiB") {
        route.handler = [](const FixtureRequest &req) {
            return rawAnswer(req, "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(1024 * 1024, 'a') + "\r\n\r\n", "x");
        };
    } else if (kind == "timed out") {
        route.generatedSize = 1000;
        // Ten times the stall timeout of 300 set below, so the client gives up well before an
        // answer comes.
        route.delayMs = 3000;
    } else if (kind == "untrusted certificate") {
        url = QUrl(QStringLiteral("https://127.0.0.1:%1/f").arg(tls.server.serverPort()));
    } else if (kind == "redirect loop") {
        // /f redirects to itself, so the download can end only at the engine's limit on redirects.
        route.status = 302;
        route.headers = {{"Location", "/f"}};
    }
    server.addRoute(route);

    HttpDownloadEngine engine;
    EngineTimings timings;
    timings.retryDelayMs = [](int) { return 1; };
    timings.stallTimeoutMs = 300;
    engine.setTimings(timings);
    QStringList logged;
    setLogSink([&](const QString &line) { logged << line; });
    // The sink refers to logged, so it must be removed before logged is destroyed. Declared after
    // it, the guard runs first, also when a QVERIFY returns early.
    const auto unhook = qScopeGuard([] { setLogSink({}); });
    QTemporaryDir root;
    const auto out = download(engine, url, root.filePath("f.bin"), 1);
    QVERIFY(out->done);
    QVERIFY(out->failed);
    // Our words alone, in the user's language; libcurl's go to the log.
    QString expected = uiText(key.toLatin1().constData());
    // A detail with a bar fills the placeholders, {r} with 300 and {t} with 1000; another is
    // appended as it stands, such as the host after the certificate error.
    if (detail.contains(u'|'))
        expected = fillPlaceholder(fillPlaceholder(expected, u"{r}", detail.section(u'|', 0, 0)), u"{t}",
                                   detail.section(u'|', 1));
    else
        expected += detail;
    // The whole text must match, so a single extra word from libcurl fails the row. The message
    // adds the start of the log to show what really happened.
    QVERIFY2(out->error == expected, qPrintable(out->error + u'\n' + logged.join(u'\n').left(2000)));
    if (kind != "redirect loop") // our own failure, nothing of libcurl's to log
        QVERIFY(!logged.isEmpty());
}

QTEST_GUILESS_MAIN(TestServerQuirks)
#include "tst_ServerQuirks.moc"
