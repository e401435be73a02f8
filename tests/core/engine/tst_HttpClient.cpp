// The transfer client: kept connections, and TLS checked against the real
// host of a stand-in server.
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpClient.h"
#include "core/texts/Localisation.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TestCertificate.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestro;
using namespace kestro::test;

namespace {

// Shared by the fetch() coroutine, which fills it, and the test that waits on it. A NetworkError
// sets error and code together; body may then still hold the bytes that came before the failure.
struct Outcome {
    bool done = false;
    int status = 0;
    QByteArray body;
    QString error;
    std::optional<NetFailure> code; // none: it did not fail
};

// The URL and the outcome are taken by value because the coroutine goes on after the call that
// started it has returned. The client is a reference and has to outlive the transfer. The time
// limit applies to the send and to each block separately, not to the whole download.
QCoro::Task<> fetch(HttpClient &client, QUrl url, std::shared_ptr<Outcome> out, int limitMs)
{
    try {
        auto sending = client.send("GET", url, {}, limitMs);
        Reply reply = co_await sending;
        out->status = reply.status();
        QByteArray block(HttpClient::kBlockSize, Qt::Uninitialized);
        for (;;) {
            auto reading = reply.readBlock(block.data(), block.size(), limitMs);
            const qint64 n = co_await reading;
            // A block of zero bytes is the end of the body. Before that, just the first n bytes of
            // the buffer are valid, as it starts uninitialised and a block may come back shorter
            // than asked.
            if (n == 0)
                break;
            out->body.append(block.constData(), n);
        }
    } catch (const NetworkError &e) {
        out->error = QString::fromUtf8(e.what());
        out->code = e.code();
    }
    // Set last and outside the try block, so that a finished body and a NetworkError both release
    // the waiting test, and release it with the other fields already filled.
    out->done = true;
}

// Turns the coroutine into a plain call by running the event loop until done is set. The result of
// the wait is not passed on: after 10 s without an end the outcome comes back with done false and
// an empty error, so a test must look at the body, the code or done as well as the error.
std::shared_ptr<Outcome> get(HttpClient &client, const QUrl &url, int limitMs = 5000)
{
    auto out = std::make_shared<Outcome>();
    fetch(client, url, out, limitMs);
    waitUntil([&] { return out->done; }, 10000);
    return out;
}

// Answers every request on a TLS connection with one chunked body; keeps the Host headers it got.
class TlsServer {
public:
    TlsServer()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray(kTestCertificate)));
        config.setPrivateKey(QSslKey(QByteArray(kTestKey), QSsl::Ec));
        server.setSslConfiguration(config);
        // A connection is announced here once its TLS handshake has succeeded, so a client that
        // rejects the certificate leaves nothing in hosts. The inner loop empties the queue, as
        // one signal may stand for several connections.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                // One buffer for each connection, kept alive by the lambda that holds it. A
                // request head may arrive in pieces, and what has come so far must last until the
                // next readyRead.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QIODevice::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    // Handles each complete head in the buffer and leaves a partial one for the
                    // next read. The 4 added to the index takes the blank line along, so that the
                    // next head starts at the front of the buffer. Request bodies are not parsed:
                    // this is for requests without one.
                    while (buffer->contains("\r\n\r\n")) {
                        const qsizetype end = buffer->indexOf("\r\n\r\n") + 4;
                        const QByteArray head = buffer->left(end);
                        buffer->remove(0, end);
                        for (const QByteArray &line : head.split('\n')) {
                            // Splitting at the line feed leaves a carriage return on the line,
                            // which trimmed() removes: "Host: kestro.test\r" becomes
                            // "kestro.test".
                            if (line.toLower().startsWith("host:"))
                                hosts << line.mid(5).trimmed();
                        }
                        // Chunks of 5 and 6 bytes make up "hello there", and the chunk of size 0
                        // ends it. There is no Content-Length and the connection stays open, so
                        // the client can tell the end from the chunks alone.
                        s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
                                 "there\r\n0\r\n\r\n");
                    }
                });
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost); }
    // The port is picked by the system in listen(), so this address is usable after that call and
    // not before.
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort())); }

    QSslServer server;
    QList<QByteArray> hosts;
};

// A listening socket on address:port whose queue is full, so that every
// further SYN to it is dropped, as by a host whose route goes nowhere.
class Swallowing {
public:
    // Each early way out leaves m_ok false, which tells the test to skip itself: the address may
    // not exist on this machine, or the port may be taken there.
    Swallowing(const QHostAddress &address, quint16 port)
    {
        // Large enough for either family and zeroed, so the fields not set below are 0. The length
        // passed to bind and connect is that of the family's own structure.
        sockaddr_storage at{};
        socklen_t length = 0;
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        if (v6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&at);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR a = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &a, sizeof a);
            length = sizeof(sockaddr_in6);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&at);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        m_listener = ::socket(at.ss_family, SOCK_STREAM, 0);
        const int one = 1;
        // Keeps the IPv6 socket off IPv4, where the fixture server holds the same port number. The
        // option has to be set before bind.
        if (v6)
            ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // With a backlog of 0, Linux still lets one finished connection wait. Nothing here ever
        // calls accept, so once that place is taken it stays taken.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&at), length) != 0 || ::listen(m_listener, 0) != 0)
            return;
        // The first connection takes the one place in the queue, and the second makes sure that it
        // is full. They are non-blocking because the second connect gets no answer and would
        // otherwise hold up the constructor. They stay open until the destructor, which keeps the
        // queue full.
        for (int i = 0; i < 2; ++i) {
            const int s = ::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr *>(&at), length);
            m_fillers.append(s);
        }
        // Gives the kernel time to finish the first handshake. Were the test to start earlier, its
        // own connection could get the free place.
        QTest::qWait(100);
        m_ok = true;
    }
    ~Swallowing()
    {
        for (const int s : std::as_const(m_fillers))
            ::close(s);
        ::close(m_listener);
    }
    bool ok() const { return m_ok; }

private:
    int m_listener = -1;
    QList<int> m_fillers;
    bool m_ok = false;
};

} // namespace

// Each data row runs its test function afresh, with a server and a client of its own, so no kept
// connection or handle passes from one row to another.
class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void keptConnection_data();
    void keptConnection();
    void nothingCarriesToTheNextRequest_data();
    void nothingCarriesToTheNextRequest();
    void tls_data();
    void tls();
    void racesAddressFamilies();
    void passesAnAddressThatNeverAnswers();
    void leftoversOfAKeptConnection();
    void failureNamed_data();
    void failureNamed();
    void redirectLimits_data();
    void redirectLimits();
    void headersAcrossRedirects_data();
    void headersAcrossRedirects();
};

void TestHttpClient::keptConnection_data()
{
    QTest::addColumn<bool>("closedMeanwhile");
    QTest::newRow("kept for the next request") << false;
    // Its close may reach us only once the next request is written: that one goes again on a fresh one.
    QTest::newRow("closed by the server meanwhile") << true;
}

void TestHttpClient::keptConnection()
{
    QFETCH(bool, closedMeanwhile);
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/a", "first");
    server.get("/b", "second");
    HttpClient client;
    auto first = get(client, server.url("/a"));
    QVERIFY2(first->error.isEmpty(), qPrintable(first->error));
    QCOMPARE(first->body, QByteArray("first"));
    // The wait runs the event loop, so that the server's close goes out and can reach the client
    // before the second request. That request has to succeed whether or not the client has
    // noticed.
    if (closedMeanwhile) {
        server.dropAllConnections();
        QTest::qWait(50);
    }
    auto second = get(client, server.url("/b"));
    QVERIFY2(second->error.isEmpty(), qPrintable(second->error));
    QCOMPARE(second->body, QByteArray("second"));
    // Two logged requests mean that neither was served twice. The connection ids must match when
    // the connection was kept and differ when it was dropped.
    const auto log = server.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].connectionId == log[1].connectionId, !closedMeanwhile);
}

// Everything but the client and the flag is taken by value, since the caller's temporaries, such
// as the URL, are gone when the coroutine resumes.
QCoro::Task<> sendAndDrop(HttpClient &client, QByteArray method, QUrl url, HeaderList headers, QByteArray body,
                          bool *done)
{
    try {
        auto sending = client.sendOne(method, url, headers, body, 5000);
        Reply reply = co_await sending;
        // Asks for no bytes, as the body does not matter here. The reply is destroyed at the end
        // of the try block, before done is set, so the next request starts when this transfer has
        // already been let go.
        char unused = 0;
        co_await reply.readBlock(&unused, 0, 5000);
    } catch (const NetworkError &) {
    }
    *done = true;
}

// Transfers hand their libcurl handles on: whatever one request asked for
// (no body, a body to send, another method, its own headers) is gone from the next.
void TestHttpClient::nothingCarriesToTheNextRequest_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ownHeaders");
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << false;
    QTest::newRow("POST with a body") << QByteArray("POST") << QByteArray("a=1&b=2") << false;
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("data") << false;
    QTest::newRow("GET with its own headers") << QByteArray("GET") << QByteArray() << true;
}

void TestHttpClient::nothingCarriesToTheNextRequest()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(bool, ownHeaders);
    FixtureServer server;
    QVERIFY(server.listen());
    Route first;
    first.path = "/a";
    first.method = "*";
    first.handler = [](const FixtureRequest &) {
        FixtureResponse r;
        r.body = "first";
        return r;
    };
    server.addRoute(first);
    server.get("/b", "second");
    HttpClient client;
    HeaderList headers;
    if (ownHeaders)
        headers = {{"User-Agent", "Agent/1"}, {"Range", "bytes=0-1"}, {"X-Extra", "1"}, {"Accept", "text/x"}};
    bool done = false;
    sendAndDrop(client, method, server.url("/a"), headers, body, &done);
    QVERIFY(waitUntil([&] { return done; }, 10000));
    auto second = get(client, server.url("/b"));
    QVERIFY2(second->error.isEmpty(), qPrintable(second->error));
    QCOMPARE(second->body, QByteArray("second"));
    // Each check on the second request catches something left over from the first. A kept body
    // would bring the 7 bytes of "a=1&b=2" and a Content-Length, and a kept "bytes=0-1" would ask
    // for just "se". Accept has to be missing altogether, although libcurl sends one by default.
    const auto log = server.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, method);
    const FixtureRequest &next = log[1];
    QCOMPARE(next.method, QByteArray("GET"));
    QVERIFY(next.body.isEmpty());
    QVERIFY(!next.hasHeader("content-length") && !next.hasHeader("range") && !next.hasHeader("x-extra"));
    QCOMPARE(next.header("user-agent"), QByteArray("Mozilla/5.0"));
    QVERIFY(!next.hasHeader("accept"));
}

void TestHttpClient::tls_data()
{
    QTest::addColumn<QString>("host");     // the real host the stand-in answers for
    QTest::addColumn<bool>("trusted");     // the certificate's issuer is trusted here
    QTest::addColumn<QString>("expected"); // the body, or "fails"
    QTest::newRow("trusted, for the real host") << "kestro.test" << true << "hello there";
    QTest::newRow("not trusted") << "kestro.test" << false << "fails";
    // The name checked is the real host's, not the stand-in's address.
    QTest::newRow("for another host") << "other.test" << true << "fails";
}

void TestHttpClient::tls()
{
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QFETCH(QString, expected);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    TlsServer server;
    QVERIFY(server.listen());

    HttpClient::Policy policy;
    policy.httpsOnly = true;
    policy.standIns.insert(host, server.url());
    if (trusted)
        policy.extraCaCertificates = kTestCertificate;
    // The client lives inside the lambda, so it and its connections are gone before the server's
    // record is examined. The outcome is shared and outlives it.
    auto out = [&] {
        HttpClient client(policy);
        return get(client, QUrl(QStringLiteral("https://%1/file").arg(host)));
    }();

    QVERIFY(out->done);
    if (expected == "fails") {
        QCOMPARE(out->code, NetFailure::tlsFailed);
        QVERIFY(server.hosts.isEmpty()); // nothing was sent
        return;
    }
    QVERIFY2(out->error.isEmpty(), qPrintable(out->error));
    QCOMPARE(out->status, 200);
    QCOMPARE(QString::fromLatin1(out->body), expected);
    // One request, under the real name and without the port of the local server.
    QCOMPARE(server.hosts, QList<QByteArray>{host.toLatin1()});
}

void TestHttpClient::racesAddressFamilies()
{
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/f", "through IPv4");
    // The same port as the fixture server's, because the URL carries one port for both addresses.
    Swallowing swallow(QHostAddress::LocalHostIPv6, server.port());
    if (!swallow.ok())
        QSKIP("no IPv6 loopback here");
    HttpClient::Policy policy;
    // The silent address comes first, so a client that tried the addresses strictly in turn would
    // have to give up on ::1 before it reached IPv4. The limit of 1000 ms below leaves little room
    // for that.
    policy.addresses.insert("dual.test", {"::1", "127.0.0.1"});
    HttpClient client(policy);
    QElapsedTimer clock;
    clock.start();
    auto out = get(client, QUrl(QStringLiteral("http://dual.test:%1/f").arg(server.port())));
    QVERIFY2(out->error.isEmpty(), qPrintable(out->error));
    QCOMPARE(out->body, QByteArray("through IPv4"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpClient::passesAnAddressThatNeverAnswers()
{
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/f", "from the second address");
    Swallowing swallow(QHostAddress(QStringLiteral("127.0.0.2")), server.port());
    if (!swallow.ok())
        QSKIP("127.0.0.2 cannot be listened on here");
    HttpClient::Policy policy;
    policy.addresses.insert("two.test", {"127.0.0.2", "127.0.0.1"});
    // Both addresses are IPv4, so there is no other family to race. The silent one may cost 300 ms
    // before the next is tried; without a limit of its own it could use up the 5000 ms of the
    // whole request.
    policy.connectMsPerAddress = 300;
    HttpClient client(policy);
    QElapsedTimer clock;
    clock.start();
    auto out = get(client, QUrl(QStringLiteral("http://two.test:%1/f").arg(server.port())));
    QVERIFY2(out->error.isEmpty(), qPrintable(out->error));
    QCOMPARE(out->body, QByteArray("from the second address"));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpClient::leftoversOfAKeptConnection()
{
    FixtureServer server;
    QVERIFY(server.listen());
    Route route;
    route.path = "/f";
    route.body = "the file";
    route.excessBytes = 5000;
    server.addRoute(route);
    HttpClient client;
    // The server sends 5000 bytes more than the 8 of the declared body. The second and third
    // rounds are the ones that can meet the leftovers of the round before, and these must neither
    // show up in the body nor delay it. The limit of 2000 ms lies below the request's own 5000 ms,
    // so waiting for a time-out fails too.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto out = get(client, server.url("/f"));
        QVERIFY2(out->error.isEmpty(), qPrintable(out->error));
        QCOMPARE(out->body, QByteArray("the file"));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(100); // the leftovers are in
    }
}

void TestHttpClient::failureNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<NetFailure>("code"); // what the callers tell apart
    QTest::addColumn<QString>("key");     // the user's text
    QTest::addColumn<QString>("detail");  // what follows it, or the byte counts ({r}|{t})
    const auto row = [](const char *kind, NetFailure code, const char *key, const char *detail = "") {
        QTest::newRow(kind) << QString::fromLatin1(kind) << code << QString::fromLatin1(key)
                            << QString::fromUtf8(detail);
    };
    row("refused", NetFailure::connectionRefused, "errConnectionRefused");
    row("cut head", NetFailure::connectionClosed, "errConnectionClosed");
    row("reset", NetFailure::connectionClosed, "errConnectionReset");
    row("closed early", NetFailure::connectionClosed, "errConnectionDroppedFmt", "300|1000");
    row("no status line", NetFailure::malformedAnswer, "errMalformedAnswer");
    row("lengths that differ", NetFailure::malformedAnswer, "errMalformedAnswer");
    row("header line of 1 MiB", NetFailure::malformedAnswer, "errMalformedAnswer");
    row("no head in time", NetFailure::timedOut, "errTimedOut");
    row("body stalls", NetFailure::timedOut, "errTimedOut");
    row("redirect loop", NetFailure::tooManyRedirects, "errTooManyRedirects");
    row("ftp address", NetFailure::refusedAddress, "errUnsupportedUrl");
    row("http where https only", NetFailure::refusedAddress, "errSecureConnectionFailed", " — {url}");
    row("client closed", NetFailure::cancelled, "");
}

// Each failure of a request: the code the callers act on, and the user's text.
void TestHttpClient::failureNamed()
{
    QFETCH(QString, kind);
    QFETCH(NetFailure, code);
    QFETCH(QString, key);
    QFETCH(QString, detail);
    FixtureServer server;
    QVERIFY(server.listen());
    QUrl url = server.url("/f");
    HttpClient::Policy policy;
    Route route;
    route.path = "/f";
    const auto raw = [](QByteArray answer) {
        return [answer](const FixtureRequest &) {
            FixtureResponse r;
            r.raw = answer;
            return r;
        };
    };
    QTcpServer closed; // a port nobody takes connections on
    if (kind == "refused") {
        // Listening first gets a port that is free. The URL is built before the close, since
        // serverPort() is 0 afterwards.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(closed.serverPort()));
        closed.close();
    } else if (kind == "cut head") {
        route.handler = raw("HTTP/1.1 200 OK\r\nContent-Le");
    } else if (kind == "reset") {
        route.generatedSize = 1000;
        route.resetAfterBytes = 0;
    } else if (kind == "closed early") {
        // Announces 1000 bytes and sends 300, the two counts that the row expects in the user's
        // text.
        route.handler = raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(300, 'a'));
    } else if (kind == "no status line") {
        route.handler = raw("hello\r\n\r\nthere");
    } else if (kind == "lengths that differ") {
        route.handler = raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!");
    } else if (kind == "header line of 1 MiB") {
        route.handler = raw("HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(1024 * 1024, 'a') + "\r\n\r\nx");
    } else if (kind == "no head in time") {
        route.body = "late";
        // Four times the 500 ms the request is given below, so the head comes too late. In the
        // stalling case the head and 10 bytes arrive in time, and it is the read that runs out.
        route.delayMs = 2000;
    } else if (kind == "body stalls") {
        route.generatedSize = 1000;
        route.stallAfterBytes = 10;
    } else if (kind == "redirect loop") {
        route.status = 302;
        // The path redirects to itself, so following it ends when the limit on redirects does.
        route.headers = {{"Location", "/f"}};
    } else if (kind == "ftp address") {
        url = QUrl(QStringLiteral("ftp://127.0.0.1:%1/f").arg(server.port()));
    } else if (kind == "http where https only") {
        policy.httpsOnly = true;
    }
    server.addRoute(route);

    HttpClient client(policy);
    if (kind == "client closed")
        client.close();
    const auto out = get(client, url, 500);
    QVERIFY(out->done);
    QCOMPARE(out->code, code);
    // Builds the text from the row. "300|1000" is split at the bar and fills {r} with 300 and {t}
    // with 1000; any other detail is appended, with {url} replaced by the address asked for. The
    // replacement works on a copy because replace() changes the string it is called on.
    QString expected = key.isEmpty() ? QStringLiteral("Operation canceled") : uiText(key.toLatin1().constData());
    if (detail.contains(u'|'))
        expected = fillPlaceholder(fillPlaceholder(expected, u"{r}", detail.section(u'|', 0, 0)), u"{t}",
                                   detail.section(u'|', 1));
    else
        expected += QString(detail).replace(QLatin1String("{url}"), url.toDisplayString());
    QCOMPARE(out->error, expected);
}

// A chain of redirects /r0 -> /r1 -> ... -> /rN, then the file.
static void addChain(FixtureServer &server, int chain)
{
    // A chain of 2 gives /r0 to /r1, /r1 to /r2, and /r2 with the body; a chain of 0 gives just
    // /r0 with the body. Each handler holds its own copy of the next path, as it runs long after
    // the loop.
    for (int i = 0; i < chain; ++i) {
        Route hop;
        hop.path = QStringLiteral("/r%1").arg(i);
        hop.handler = [next = QByteArray("/r") + QByteArray::number(i + 1)](const FixtureRequest &) {
            FixtureResponse r;
            r.status = 302;
            r.headers = {{"Location", next}};
            return r;
        };
        server.addRoute(hop);
    }
    Route end;
    end.path = QStringLiteral("/r%1").arg(chain);
    end.body = "end";
    server.addRoute(end);
}

// The hops the one loop follows: send()'s own for the transfers, and other
// values as the extractors' and the trackers' clients give them (a redirect
// past the limit fails, or is the answer).
void TestHttpClient::redirectLimits_data()
{
    QTest::addColumn<int>("maxRedirects"); // -1: send()'s own
    QTest::addColumn<bool>("handBack");
    QTest::addColumn<int>("chain");
    QTest::addColumn<int>("status"); // 0: fails with too many redirects
    QTest::newRow("transfers, 20 of 20") << -1 << false << 20 << 200;
    QTest::newRow("transfers, 21 of 20") << -1 << false << 21 << 0;
    QTest::newRow("5 of 5") << 5 << false << 5 << 200;
    QTest::newRow("6 of 5") << 5 << false << 6 << 0;
    QTest::newRow("5 of 5, handing back") << 5 << true << 5 << 200;
    QTest::newRow("6 of 5: the redirect is the answer") << 5 << true << 6 << 302;
    QTest::newRow("not followed") << 0 << true << 1 << 302;
}

void TestHttpClient::redirectLimits()
{
    QFETCH(int, maxRedirects);
    QFETCH(bool, handBack);
    QFETCH(int, chain);
    QFETCH(int, status);
    FixtureServer server;
    QVERIFY(server.listen());
    addChain(server, chain);
    HttpClient client;
    RedirectTrail trail;
    // A negative limit goes through send(), which has its own limit and is given no trail. The
    // other rows go through follow() and have the trail filled, which is why it is checked for
    // them alone.
    const auto sending = [&]() -> QCoro::Task<Reply> {
        if (maxRedirects < 0)
            return client.send("GET", server.url("/r0"), {}, 5000);
        RequestPolicy policy;
        policy.maxRedirects = maxRedirects;
        policy.handBackPastLimit = handBack;
        policy.headTimeoutMs = 5000;
        return client.follow({"GET", server.url("/r0"), {}}, policy, nullptr, &trail);
    };
    try {
        // A status of 0 in the row matches no real reply, so a request that should have failed but
        // did not is caught here, and one that failed unexpectedly is caught in the handler below.
        Reply reply = runTask(sending(), 20000);
        QCOMPARE(reply.status(), status);
        reply.abort();
    } catch (const NetworkError &e) {
        QCOMPARE(status, 0);
        QCOMPARE(e.code(), NetFailure::tooManyRedirects);
    }
    // With a limit of 20, a chain of 20 costs 20 redirects and the file, 21 requests. A chain of
    // 21 also costs 21, all redirects, as the last one is received but not followed. With a limit
    // of 0 and a chain of 1 there is a single request.
    const int limit = maxRedirects < 0 ? 20 : maxRedirects;
    // Each redirect within the limit is followed, and one more is asked at most.
    QCOMPARE(server.requests().size(), std::min(chain, limit + 1) + (chain <= limit ? 1 : 0));
    // For 6 redirects with a limit of 5, the trail has 5 hops and the location not followed is
    // /r6. When the file was reached, there is no such location.
    if (maxRedirects >= 0 && status != 0) {
        QCOMPARE(trail.hops.size(), std::min(chain, limit));
        QCOMPARE(trail.location.has_value(), status == 302);
        if (trail.location)
            QCOMPARE(*trail.location, server.url(QStringLiteral("/r%1").arg(limit + 1)));
    }
}

// Credentials go to the host they were given for only (a name of the same
// site is another server), as curl sends them; the site's Cookie goes to the
// whole site, never to another.
void TestHttpClient::headersAcrossRedirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<bool>("cookie");
    QTest::newRow("same host") << QByteArray("/b") << true << true;
    QTest::newRow("same site, another host") << QByteArray("http://b.example.com/b") << false << true;
    QTest::newRow("another site") << QByteArray("http://cdn.example.net/b") << false << false;
}

void TestHttpClient::headersAcrossRedirects()
{
    QFETCH(QByteArray, location);
    QFETCH(bool, credentials);
    QFETCH(bool, cookie);
    FixtureServer server;
    QVERIFY(server.listen());
    Route hop;
    // The redirect answers for this host alone, while the route for /b names no host and so serves
    // all three rows.
    hop.host = "a.example.com";
    hop.path = QStringLiteral("/a");
    hop.handler = [location](const FixtureRequest &) {
        FixtureResponse r;
        r.status = 302;
        r.headers = {{"Location", location}};
        return r;
    };
    server.addRoute(hop);
    Route end;
    end.path = QStringLiteral("/b");
    end.body = "end";
    server.addRoute(end);
    HttpClient::Policy policy;
    // All three names lead to the one fixture server, so its log shows both requests whichever
    // host the redirect names. The path is removed to leave just scheme, address and port.
    const QUrl base = server.url("/").adjusted(QUrl::RemovePath);
    for (const char *host : {"a.example.com", "b.example.com", "cdn.example.net"})
        policy.standIns.insert(QString::fromLatin1(host), base);
    HttpClient client(policy);
    Reply reply = runTask(client.send("GET", QUrl(QStringLiteral("http://a.example.com/a")),
                                      {{"Authorization", "Bearer t"}, {"Cookie", "sid=1"}}, 5000));
    QCOMPARE(reply.status(), 200);
    reply.abort();
    const auto log = server.requests();
    QCOMPARE(log.size(), 2);
    // Shows that the first request did carry the credentials, so their absence from the second
    // means that they were removed at the redirect.
    QVERIFY(log[0].hasHeader("authorization"));
    QCOMPARE(log[1].hasHeader("authorization"), credentials);
    QCOMPARE(log[1].hasHeader("cookie"), cookie);
}

// Runs the tests under a QCoreApplication, which gives the sockets and coroutines their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_HttpClient.moc"
