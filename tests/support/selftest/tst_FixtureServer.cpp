// Keeps the fixture server honest: every network test of the project trusts it.

#include "tests/support/FixtureServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

using namespace kestro::test;

namespace {

struct Answer {
    int status = 0;
    HeaderList headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
    bool has(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &extra = {},
                   const QByteArray &host = "127.0.0.1")
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: " + host + ":80\r\n" + extra + "\r\n";
}

// A plain socket client that reads answers one by one, so the framing the
// server writes is checked byte for byte.
class RawClient {
public:
    explicit RawClient(const FixtureServer &server)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { in += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        socket.waitForConnected(2000);
    }

    void send(const QByteArray &bytes) { socket.write(bytes); }

    // headOnly: the answer to a HEAD, whose Content-Length promises no body.
    std::optional<Answer> read(bool headOnly = false, int timeoutMs = 5000)
    {
        if (!waitUntil([&] { return in.contains("\r\n\r\n") || closed; }, timeoutMs) || !in.contains("\r\n\r\n"))
            return std::nullopt;
        const qsizetype headEnd = in.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = in.left(headEnd).split('\n');
        Answer a;
        a.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype c = lines[i].indexOf(':');
            a.headers.append({lines[i].left(c).trimmed(), lines[i].mid(c + 1).trimmed()});
        }
        in.remove(0, headEnd + 4);
        if (headOnly)
            return a;
        if (a.has("Content-Length")) {
            const qint64 len = a.header("Content-Length").toLongLong();
            if (!waitUntil([&] { return in.size() >= len || closed; }, timeoutMs) || in.size() < len)
                return std::nullopt;
            a.body = in.left(len);
            in.remove(0, len);
        } else {
            waitUntil([&] { return closed; }, timeoutMs);
            a.body = std::exchange(in, {});
        }
        return a;
    }

    QTcpSocket socket;
    QByteArray in;
    bool closed = false;
};

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

class TestFixtureServer : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        server = std::make_unique<FixtureServer>();
        QVERIFY(server->listen());
    }
    void cleanup() { server.reset(); }

    void patternBytesAreOffsetStable_data();
    void patternBytesAreOffsetStable();
    void ranges_data();
    void ranges();
    void routing_data();
    void routing();
    void requestLogAndRepeatedHeaders();
    void statusSequenceThenNormal();
    void throttleIsPerConnection();
    void delayBeforeHead();
    void resetAfterBytes();
    void stallThenDrop();
    void unframedAndHandlerBodiesOverQnam();
    void largeBodyStreamsInBoundedMemory();

private:
    std::unique_ptr<FixtureServer> server;
};

void TestFixtureServer::patternBytesAreOffsetStable_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("len");
    QTest::newRow("first byte") << qint64(0) << qint64(1);
    QTest::newRow("unaligned both ends") << qint64(3) << qint64(17);
    QTest::newRow("one aligned word") << qint64(8) << qint64(8);
    QTest::newRow("long unaligned") << qint64(1021) << qint64(3000);
}

void TestFixtureServer::patternBytesAreOffsetStable()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, len);
    const QByteArray whole = FixtureServer::patternBytes(0, offset + len);
    QCOMPARE(FixtureServer::patternBytes(offset, len), whole.mid(offset));
    QVERIFY(FixtureServer::patternBytes(offset, len, 1) != whole.mid(offset) || len == 1);
}

void TestFixtureServer::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<bool>("acceptRanges");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first"); // -1: no body
    QTest::addColumn<qint64>("last");
    QTest::addColumn<QByteArray>("contentRange");

    QTest::newRow("whole") << QByteArray() << true << 200 << qint64(0) << qint64(999) << QByteArray();
    QTest::newRow("a-b") << QByteArray("bytes=10-19") << true << 206 << qint64(10) << qint64(19)
                         << QByteArray("bytes 10-19/1000");
    QTest::newRow("a-") << QByteArray("bytes=990-") << true << 206 << qint64(990) << qint64(999)
                        << QByteArray("bytes 990-999/1000");
    QTest::newRow("end past size") << QByteArray("bytes=500-5000") << true << 206 << qint64(500) << qint64(999)
                                   << QByteArray("bytes 500-999/1000");
    QTest::newRow("last byte") << QByteArray("bytes=999-999") << true << 206 << qint64(999) << qint64(999)
                               << QByteArray("bytes 999-999/1000");
    QTest::newRow("start at size") << QByteArray("bytes=1000-") << true << 416 << qint64(-1) << qint64(-1)
                                   << QByteArray("bytes */1000");
    QTest::newRow("route ignores ranges")
        << QByteArray("bytes=10-19") << false << 200 << qint64(0) << qint64(999) << QByteArray();
    QTest::newRow("malformed is ignored")
        << QByteArray("bytes=x-1") << true << 200 << qint64(0) << qint64(999) << QByteArray();
}

void TestFixtureServer::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(bool, acceptRanges);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(QByteArray, contentRange);

    Route r;
    r.path = "/file";
    r.generatedSize = 1000;
    r.acceptRanges = acceptRanges;
    server->addRoute(r);

    RawClient c(*server);
    c.send(request("GET", "/file", range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n"));
    const auto a = c.read();
    QVERIFY(a);
    QCOMPARE(a->status, status);
    QCOMPARE(a->header("Content-Range"), contentRange);
    QCOMPARE(a->has("Accept-Ranges"), acceptRanges);
    const QByteArray expected = first < 0 ? QByteArray() : FixtureServer::patternBytes(first, last - first + 1);
    QCOMPARE(a->body, expected);
    const FixtureRequest logged = server->requests().value(0);
    QCOMPARE(logged.status, status);
    QVERIFY(waitUntil([&] { return server->bodyBytesSent("/file") == expected.size(); }));
}

void TestFixtureServer::routing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("contentLength");

    const QByteArray local = "127.0.0.1";
    QTest::newRow("exact before prefix") << QByteArray("GET") << local << QByteArray("/files/exact") << 200
                                         << QByteArray("exact") << qint64(5);
    QTest::newRow("prefix") << QByteArray("GET") << local << QByteArray("/files/a/b.bin?x=1") << 200
                            << QByteArray("prefix") << qint64(6);
    QTest::newRow("prefix needs its stem")
        << QByteArray("GET") << local << QByteArray("/filesx") << 404 << QByteArray("Not Found") << qint64(9);
    QTest::newRow("percent-encoded path")
        << QByteArray("GET") << local << QByteArray("/fil%65s/exact") << 200 << QByteArray("exact") << qint64(5);
    QTest::newRow("host route") << QByteArray("GET") << QByteArray("Media.Test") << QByteArray("/h") << 200
                                << QByteArray("media") << qint64(5);
    QTest::newRow("other host") << QByteArray("GET") << QByteArray("other.test") << QByteArray("/h") << 200
                                << QByteArray("any-host") << qint64(8);
    QTest::newRow("any method") << QByteArray("DELETE") << local << QByteArray("/any") << 200 << QByteArray("any")
                                << qint64(3);
    QTest::newRow("wrong method") << QByteArray("POST") << local << QByteArray("/files/exact") << 405
                                  << QByteArray("Method Not Allowed") << qint64(18);
    QTest::newRow("HEAD by GET route") << QByteArray("HEAD") << local << QByteArray("/files/exact") << 200
                                       << QByteArray() << qint64(5);
    QTest::newRow("HEAD route wins") << QByteArray("HEAD") << local << QByteArray("/head") << 200 << QByteArray()
                                     << qint64(10);
    QTest::newRow("HEAD refused") << QByteArray("HEAD") << local << QByteArray("/nohead") << 405 << QByteArray()
                                  << qint64(0);
}

void TestFixtureServer::routing()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(qint64, contentLength);

    server->get("/files/exact", "exact");
    server->get("/files/*", "prefix");
    Route media;
    media.host = "media.test";
    media.path = "/h";
    media.body = "media";
    server->addRoute(media);
    server->get("/h", "any-host");
    Route any;
    any.method = "*";
    any.path = "/any";
    any.body = "any";
    server->addRoute(any);
    server->get("/head", "get-route");
    Route head;
    head.method = "HEAD";
    head.path = "/head";
    head.body = "head-route";
    server->addRoute(head);
    server->get("/nohead", "x").headAllowed = false;

    RawClient c(*server);
    c.send(request(method, target, {}, host));
    const auto a = c.read(method == "HEAD");
    QVERIFY(a);
    QCOMPARE(a->status, status);
    QCOMPARE(a->body, body);
    QCOMPARE(a->header("Content-Length").toLongLong(), contentLength);
    // The same connection serves the next request: nothing stray was sent.
    c.send(request("GET", "/files/exact"));
    const auto next = c.read();
    QVERIFY(next);
    QCOMPARE(next->body, QByteArray("exact"));
    QVERIFY(c.in.isEmpty());
}

void TestFixtureServer::requestLogAndRepeatedHeaders()
{
    Route r;
    r.method = "*";
    r.path = "/echo";
    r.body = "ok";
    r.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    server->addRoute(r);

    RawClient c(*server);
    // Pipelined: three requests in one write, answered in order.
    c.send(request("POST", "/echo?q=%20x", "X-Dup: 1\r\nX-Dup: 2\r\nContent-Length: 5\r\nRange: bytes=5-9\r\n")
           + "hello" + request("PUT", "/echo", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
           + request("GET", "/echo", "Range: bytes=1-\r\n"));
    const auto first = c.read();
    const auto second = c.read();
    const auto third = c.read();
    QVERIFY(first && second && third);
    QCOMPARE(first->status, 416); // the route's body is 2 bytes: 5-9 cannot be served
    QCOMPARE(third->status, 206);
    QCOMPARE(third->body, QByteArray("k"));
    int cookies = 0;
    for (const auto &h : first->headers)
        if (h.first == "Set-Cookie")
            QCOMPARE(h.second, QByteArray(cookies++ ? "b=2" : "a=1"));
    QCOMPARE(cookies, 2);

    RawClient other(*server);
    other.send(request("GET", "/echo"));
    QVERIFY(other.read());

    const QList<FixtureRequest> log = server->requests();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[0].method, QByteArray("POST"));
    QCOMPARE(log[0].target, QByteArray("/echo?q=%20x"));
    QCOMPARE(log[0].path, QStringLiteral("/echo"));
    QCOMPARE(log[0].host, QByteArray("127.0.0.1"));
    QCOMPARE(log[0].headerValues("x-dup"), (QList<QByteArray>{"1", "2"}));
    QCOMPARE(log[0].body, QByteArray("hello"));
    QCOMPARE(log[0].rangeStart, std::optional<qint64>(5));
    QCOMPARE(log[0].rangeEnd, std::optional<qint64>(9));
    QCOMPARE(log[1].body, QByteArray("abcde"));
    QCOMPARE(log[2].rangeStart, std::optional<qint64>(1));
    QVERIFY(!log[2].rangeEnd);
    QCOMPARE(log[2].status, 206);
    QCOMPARE(log[0].connectionId, log[2].connectionId);
    QVERIFY(log[3].connectionId != log[0].connectionId);
    QCOMPARE(server->requestsFor("/echo").size(), 4);
    QVERIFY(waitUntil([&] { return server->bodyBytesSent("/echo") == 0 + 2 + 1 + 2; }));
    server->clearLog();
    QVERIFY(server->requests().isEmpty());
}

void TestFixtureServer::statusSequenceThenNormal()
{
    server->get("/flaky", "body").statusSequence = {503, 429};
    RawClient c(*server);
    QList<int> statuses;
    QList<QByteArray> bodies;
    for (int i = 0; i < 4; ++i) {
        c.send(request("GET", "/flaky"));
        const auto a = c.read();
        QVERIFY(a);
        statuses.append(a->status);
        bodies.append(a->body);
    }
    QCOMPARE(statuses, (QList<int>{503, 429, 200, 200}));
    QCOMPARE(bodies, (QList<QByteArray>{"", "", "body", "body"}));
}

void TestFixtureServer::throttleIsPerConnection()
{
    Route r;
    r.path = "/slow";
    r.generatedSize = 96 * 1024;
    r.throttleBytesPerSecond = 192 * 1024; // 0.5 s for the body
    server->addRoute(r);

    // Three connections at once: each gets the full rate, so all end near
    // 0.5 s; a rate shared between them would take 1.5 s.
    std::vector<std::unique_ptr<RawClient>> clients;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(*server));
        clients.back()->send(request("GET", "/slow"));
    }
    for (auto &c : clients) {
        const auto a = c->read();
        QVERIFY(a);
        QCOMPARE(a->body, FixtureServer::patternBytes(0, r.generatedSize));
    }
    const qint64 ms = t.elapsed();
    QVERIFY2(ms >= 400 && ms <= 1100, qPrintable(QString::number(ms)));
}

void TestFixtureServer::delayBeforeHead()
{
    server->get("/late", "x").delayMs = 200;
    RawClient c(*server);
    QElapsedTimer t;
    t.start();
    c.send(request("GET", "/late"));
    QVERIFY(c.read());
    QVERIFY(t.elapsed() >= 190);
}

void TestFixtureServer::resetAfterBytes()
{
    Route r;
    r.path = "/cut";
    r.generatedSize = 100000;
    r.resetAfterBytes = 30000;
    r.resetTimes = 1;
    server->addRoute(r);

    RawClient c(*server);
    c.send(request("GET", "/cut", "Range: bytes=1000-\r\n"));
    const auto a = c.read();
    QVERIFY(!a); // cut short
    QVERIFY(c.closed);
    // Exactly the bytes before the reset arrived, from the requested offset.
    QVERIFY(c.in.endsWith(FixtureServer::patternBytes(1000, 30000)));
    QCOMPARE(server->requests().value(0).bodyBytesSent, qint64(30000));

    RawClient again(*server);
    again.send(request("GET", "/cut"));
    const auto whole = again.read();
    QVERIFY(whole);
    QCOMPARE(whole->body.size(), 100000);
}

void TestFixtureServer::stallThenDrop()
{
    Route r;
    r.path = "/stuck";
    r.generatedSize = 100000;
    r.stallAfterBytes = 20000;
    r.stallTimes = 1;
    server->addRoute(r);

    RawClient c(*server);
    c.send(request("GET", "/stuck"));
    QVERIFY(waitUntil([&] { return c.in.size() >= 20000; }));
    QTest::qWait(300);
    QVERIFY(!c.closed);
    QVERIFY(c.in.endsWith(FixtureServer::patternBytes(0, 20000)));
    QVERIFY(c.in.size() < 20000 + 200); // head and 20000 bytes, no more

    RawClient again(*server);
    again.send(request("GET", "/stuck"));
    const auto whole = again.read();
    QVERIFY(whole);
    QCOMPARE(whole->body.size(), 100000);

    server->dropAllConnections();
    QVERIFY(waitUntil([&] { return c.closed && again.closed; }));
}

void TestFixtureServer::unframedAndHandlerBodiesOverQnam()
{
    server->get("/unframed", "no length here").sendContentLength = false;
    Route h;
    h.path = "/gen";
    h.handler = [](const FixtureRequest &req) {
        FixtureResponse resp;
        resp.headers = {{"Content-Type", "video/mp4"}, {"X-Method", req.method}};
        resp.generatedSize = 300000;
        resp.generator = [](qint64 off, qint64 len) { return FixtureServer::patternBytes(off, len, 7); };
        return resp;
    };
    server->addRoute(h);

    QNetworkAccessManager nam;
    auto fetch = [&](const QByteArray &verb, const QString &path) {
        const QNetworkRequest req(server->url(path));
        QNetworkReply *reply = verb == "HEAD" ? nam.head(req) : nam.get(req);
        waitUntil([&] { return reply->isFinished(); });
        reply->deleteLater();
        return reply;
    };
    QNetworkReply *unframed = fetch("GET", "/unframed");
    QCOMPARE(unframed->error(), QNetworkReply::NoError);
    QCOMPARE(unframed->readAll(), QByteArray("no length here"));
    QVERIFY(!unframed->hasRawHeader("Content-Length"));

    QNetworkReply *gen = fetch("GET", "/gen");
    QCOMPARE(gen->error(), QNetworkReply::NoError);
    QCOMPARE(gen->readAll(), FixtureServer::patternBytes(0, 300000, 7));
    QNetworkReply *head = fetch("HEAD", "/gen");
    QCOMPARE(head->rawHeader("X-Method"), QByteArray("HEAD"));
    QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 300000);
    QVERIFY(head->readAll().isEmpty());
}

void TestFixtureServer::largeBodyStreamsInBoundedMemory()
{
    constexpr qint64 size = qint64(1) << 30;
    Route r;
    r.path = "/big";
    r.generatedSize = size;
    server->addRoute(r);

    QTcpSocket socket;
    qint64 received = 0;
    QByteArray tail;
    const QByteArray lastBytes = FixtureServer::patternBytes(size - 4096, 4096);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        const QByteArray chunk = socket.readAll();
        received += chunk.size();
        tail = (tail + chunk).right(4096);
    });
    const qint64 rssBefore = residentKiB();
    QElapsedTimer t;
    t.start();
    socket.connectToHost(QHostAddress::LocalHost, server->port());
    socket.write(request("GET", "/big"));
    QVERIFY(waitUntil([&] { return received >= size && tail == lastBytes; }, 30000));
    const qint64 ms = qMax<qint64>(1, t.elapsed());
    const qint64 grownMiB = (residentKiB() - rssBefore) / 1024;
    qInfo("1 GiB in %lld ms (%.0f MB/s), resident memory grew %lld MiB", ms, double(size) / 1e3 / double(ms), grownMiB);
    QVERIFY2(grownMiB < 48, qPrintable(QString::number(grownMiB)));
}

QTEST_GUILESS_MAIN(TestFixtureServer)
#include "tst_FixtureServer.moc"
