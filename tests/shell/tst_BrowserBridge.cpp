// The browser-extension bridge over real sockets on a free port range: the
// wire table, the Host and identity checks, bodies, limits, approvals, and
// peers of another account.

#include "controller/Clock.h"
#include "core/base/Log.h"
#include "core/stores/Preferences.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"
#include "platform/PlatformFakes.h"
#include "shell/BrowserBridgeServer.h"
#include "shell/Shell.h"
#include "shell/ThemeState.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/shell/FakeWindow.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <qcoro/qcorotimer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop"); // 32 letters
// Carries the same id as kId, so approving kId covers requests that identify themselves by Origin
// as well as those that use the X-Kestro-Ext-Id header.
const QByteArray kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

const QByteArray kPlainUrl = "{\"url\":\"http://a.example/\"}";
// The expected answers are compared byte for byte, so the order of the keys and the lack of blanks
// are part of what is tested.
const QByteArray kHeld = "{\"ok\":true,\"queued\":false,\"handoff\":\"held\"}";
const QByteArray kRefused = "{\"ok\":true,\"queued\":false,\"handoff\":\"refused\"}";
const QByteArray kNotReady = "{\"ok\":false,\"reason\":\"not_ready\"}";
const QByteArray kBadRequest = "{\"ok\":false,\"reason\":\"bad_request\"}";
const QByteArray kPendingApproval = "{\"ok\":false,\"reason\":\"pending_approval\"}";
const QByteArray kApprovedPing = "{\"app\":\"kestro\",\"protocol\":1,\"approved\":true}";

struct Answer {
    int status = 0; // 0: closed without an answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Gives the first header of that name in any letter case. An absent header is nullopt and so
    // differs from one with an empty value, which the checks on Access-Control-Allow-Origin rely
    // on.
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return std::nullopt;
    }
    // The methods header stands for the whole CORS set. Access-Control-Allow-Origin would not do,
    // because the "plain" answers carry the set without it.
    bool hasCors() const { return header("Access-Control-Allow-Methods").has_value(); }
};

// Without the blank line that ends a head the answer keeps status 0, so a connection closed early
// and a broken-off head look the same to a test. From "HTTP/1.1 200 OK" the second word gives 200.
Answer parseAnswer(const QByteArray &raw)
{
    Answer a;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return a;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    a.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The split is on the line feed alone; trimming takes off the carriage return that is
        // left.
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        a.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    a.body = raw.mid(end + 4);
    return a;
}

// Sends `raw` on a new connection and reads until the server closes it.
// `rest` goes after `pause`, when given.
Answer exchange(quint16 port, const QByteArray &raw, const QByteArray &rest = {}, int pauseMs = 0)
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    // A refused connection never emits disconnected, so without this the waits below would run to
    // their full time. The empty result then parses to status 0.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 10000))
        return {};
    socket.write(raw);
    if (!rest.isEmpty()) {
        // qWait keeps the event loop turning, so the server, which lives in this process, reads
        // the first part and runs its timers during the pause.
        QTest::qWait(pauseMs);
        socket.write(rest);
    }
    waitUntil([&] { return closed; }, 20000);
    // Picks up bytes that were still buffered when the close was noticed.
    received += socket.readAll();
    return parseAnswer(received);
}

// Puts a correct Host line first and the caller's header lines after it, each of which must end in
// CRLF. A test can thus add a second Content-Length or Origin, but one that needs a wrong Host has
// to build its request by hand.
QByteArray request(const QByteArray &method, const QByteArray &path, quint16 port, const QByteArray &headers,
                   const QByteArray &body = {})
{
    QByteArray out =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + headers;
    // A POST states its length even when it is 0; other methods do so only when a body is given.
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A run of `count` free consecutive ports, held until released.
struct PortRun {
    // Stays 0 when no run was found, which everyPortTaken checks before it goes on.
    quint16 first = 0;
    std::vector<std::unique_ptr<QTcpServer>> held;

    // Lets the system pick a free port and then tries to bind that one and those after it. With
    // base 40000 and a count of 3 it needs 40000, 40001 and 40002; if 40001 is in use the partial
    // run is closed and a new base is tried, up to 50 times.
    explicit PortRun(int count)
    {
        for (int attempt = 0; attempt < 50 && held.empty(); ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                continue;
            const quint16 base = probe.serverPort();
            // The probe has to let go of the port first, or the first listen of the run would fail
            // on it.
            probe.close();
            // Leaves room above the base so that base + i stays within 16 bits.
            if (base > 65000)
                continue;
            std::vector<std::unique_ptr<QTcpServer>> run;
            for (int i = 0; i < count; ++i) {
                auto s = std::make_unique<QTcpServer>();
                if (!s->listen(QHostAddress::LocalHost, quint16(base + i)))
                    break;
                run.push_back(std::move(s));
            }
            if (int(run.size()) == count) {
                first = base;
                held = std::move(run);
            }
        }
    }
    // Counts the held sockets, so it is right only before release(): with 3 held from 40000 it
    // gives 40002, with none held 39999.
    quint16 last() const { return quint16(first + held.size() - 1); }
    void release() { held.clear(); }
};

// A running server with fakes around it, whose callbacks write what they receive into this object.
// The server is declared after the preferences, the owners and the clock, because it keeps using
// them and must be destroyed before them. The callbacks capture this, so a Rig has to stay where
// it was built.
struct Rig {
    PortRun ports{1};
    QTemporaryDir dir;
    std::unique_ptr<Preferences> prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("p.ini")));
    FakeSocketOwner owners;
    SystemClock clock;
    std::unique_ptr<BrowserBridgeServer> server;
    QList<QPair<QString, QString>> offered;
    QList<BridgeDownloadRequest> handedOff;
    // Read when a download arrives, so a test may change it between two requests.
    BrowserHandoff outcome = BrowserHandoff::queued;

    explicit Rig(std::chrono::milliseconds readLimit = std::chrono::seconds(5), bool realOwners = false)
    {
        BrowserBridgeServer::Options o;
        o.firstPort = ports.first;
        o.lastPort = ports.last();
        o.readLimit = readLimit;
        o.clock = &clock;
        // The fake owner would hide who really opened a connection; otherAccountRefused passes
        // null because it connects under another user id.
        o.owners = realOwners ? nullptr : &owners;
        o.preferences = [this] { return prefs.get(); };
        server = std::make_unique<BrowserBridgeServer>(o);
        server->setOnPending([this](const QString &id, const QString &b) { offered.append({id, b}); });
        server->setOnDownload([this](BridgeDownloadRequest r) -> QCoro::Task<BrowserHandoff> {
            handedOff << r;
            co_return outcome;
        });
        // Approvals reach the preferences only after the stored list was loaded, so this comes
        // before a test calls approve().
        runTask(server->loadApproved());
        // The ports are held up to here and freed just before the server binds them, which keeps
        // the time in which another process could take them short.
        ports.release();
        runTask(server->start());
    }
    // 0 means the server is not listening.
    quint16 port() const { return server->port().value_or(0); }
    Answer send(const QByteArray &method, const QByteArray &path, const QByteArray &headers,
                const QByteArray &body = {})
    {
        return exchange(port(), request(method, path, port(), headers, body));
    }
    // Sends the identity and the marker header, so the outcome depends on the approval, the body
    // and the extra header lines.
    Answer download(const QByteArray &body, const QByteArray &extra = {})
    {
        return send("POST", "/download", "Origin: " + kOrigin + "\r\nX-Kestro-Ext: 1\r\n" + extra, body);
    }
};

} // namespace

// The cases share no state: each one that needs a server builds its own, so approvals and waiting
// extensions do not carry over.
class TestBrowserBridge : public QObject {
    Q_OBJECT

private slots:
    // Each row is one request to a new server that has approved nobody. The cors column tells
    // three answers apart: no CORS headers at all, the set with the Origin repeated, or the set
    // without an Allow-Origin line for callers known only by their header id.
    void identityTable_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("cors"); // "none", "origin" (with the Origin repeated), "plain"
        const QByteArray ping = "{\"app\":\"kestro\",\"protocol\":1,\"approved\":false}";
        const QByteArray ext = "Origin: " + kOrigin + "\r\n";
        // An id of n equal letters, so the rows can step right over the length limits.
        auto idHeader = [](int n, char c = 'a') { return "X-Kestro-Ext-Id: " + QByteArray(n, c) + "\r\n"; };
        // clang-format off
        QTest::newRow("extension origin") << QByteArray("GET") << QByteArray("/ping") << ext << 200 << ping << "origin";
        // The Origin has to be the scheme and the id and nothing more, so even a harmless path
        // turns it into no identity.
        QTest::newRow("extension origin with a path") << QByteArray("GET") << QByteArray("/ping") << QByteArray("Origin: " + kOrigin + "/popup.html\r\n") << 403 << QByteArray() << "none";
        QTest::newRow("extension origin with a climbing path") << QByteArray("GET") << QByteArray("/ping") << QByteArray("Origin: " + kOrigin + "/../x\r\n") << 403 << QByteArray() << "none";
        // The id here has 19 characters including a hyphen, which is allowed; the underscore and
        // the dot further down are not.
        QTest::newRow("moz-extension") << QByteArray("GET") << QByteArray("/ping") << QByteArray("Origin: moz-extension://0123456789abcdef-12\r\n") << 200 << ping << "origin";
        // Capitals are accepted within the id, while the row "prefix in capitals" shows that the
        // scheme has to be in lower case.
        QTest::newRow("extension://") << QByteArray("GET") << QByteArray("/ping") << QByteArray("Origin: extension://0123456789ABCDEF\r\n") << 200 << ping << "origin";
        // The header id is valid by itself, with 20 letters, but it cannot make up for an Origin
        // that is not an extension's.
        QTest::newRow("web origin with a header id") << QByteArray("GET") << QByteArray("/ping") << ("Origin: https://evil.example\r\n" + idHeader(20)) << 403 << QByteArray() << "none";
        QTest::newRow("prefix in capitals") << QByteArray("GET") << QByteArray("/ping") << QByteArray("Origin: Chrome-Extension://abcdefghijklmnop\r\n") << 403 << QByteArray() << "none";
        // This and the next three rows fix the length of an id at 16 to 64 characters, both ends
        // included.
        QTest::newRow("id of 15") << QByteArray("GET") << QByteArray("/ping") << idHeader(15) << 403 << QByteArray() << "none";
        QTest::newRow("id of 16") << QByteArray("GET") << QByteArray("/ping") << idHeader(16) << 200 << ping << "plain";
        QTest::newRow("id of 64") << QByteArray("GET") << QByteArray("/ping") << idHeader(64) << 200 << ping << "plain";
        QTest::newRow("id of 65") << QByteArray("GET") << QByteArray("/ping") << idHeader(65) << 403 << QByteArray() << "none";
        QTest::newRow("id with underscore") << QByteArray("GET") << QByteArray("/ping") << QByteArray("X-Kestro-Ext-Id: abcdefgh_ijklmnop\r\n") << 403 << QByteArray() << "none";
        QTest::newRow("id with a dot") << QByteArray("GET") << QByteArray("/ping") << QByteArray("X-Kestro-Ext-Id: abcdefgh.ijklmnop\r\n") << 403 << QByteArray() << "none";
        QTest::newRow("two Origins, the extension's first") << QByteArray("GET") << QByteArray("/ping") << (ext + "Origin: https://evil.example\r\n") << 403 << QByteArray() << "none";
        // Two equal Origins are refused as well: the repetition itself counts, not whether the
        // values differ.
        QTest::newRow("the extension's Origin twice") << QByteArray("GET") << QByteArray("/ping") << (ext + ext) << 403 << QByteArray() << "none";
        QTest::newRow("two header ids") << QByteArray("GET") << QByteArray("/ping") << (idHeader(20) + idHeader(20)) << 403 << QByteArray() << "none";
        QTest::newRow("no identity") << QByteArray("GET") << QByteArray("/ping") << QByteArray() << 403 << QByteArray() << "none";
        QTest::newRow("preflight without identity") << QByteArray("OPTIONS") << QByteArray("/download") << QByteArray() << 403 << QByteArray() << "none";
        QTest::newRow("preflight from the extension") << QByteArray("OPTIONS") << QByteArray("/download") << ext << 204 << QByteArray() << "origin";
        // A preflight needs an identity but not a known path; "/x" gets 204 too.
        QTest::newRow("preflight by header id") << QByteArray("OPTIONS") << QByteArray("/x") << idHeader(16) << 204 << QByteArray() << "plain";
        QTest::newRow("ping with a query") << QByteArray("GET") << QByteArray("/ping?t=1") << ext << 200 << ping << "origin";
        // The caller has been identified by now, so even a 404 carries the CORS headers. The path
        // and the method must both match: GET fits only /ping here and POST only /download.
        QTest::newRow("GET /download") << QByteArray("GET") << QByteArray("/download") << ext << 404 << QByteArray() << "origin";
        QTest::newRow("POST /ping") << QByteArray("POST") << QByteArray("/ping") << ext << 404 << QByteArray() << "origin";
        QTest::newRow("HEAD /ping") << QByteArray("HEAD") << QByteArray("/ping") << ext << 404 << QByteArray() << "origin";
        // This caller is not approved either, yet the reason is bad_request, which shows that the
        // marker header is checked before the approval.
        QTest::newRow("download without X-Kestro-Ext") << QByteArray("POST") << QByteArray("/download") << ext << 403 << QByteArray("{\"ok\":false,\"reason\":\"bad_request\"}") << "origin";
        QTest::newRow("download not approved") << QByteArray("POST") << QByteArray("/download") << (ext + "X-Kestro-Ext: 1\r\n") << 403 << QByteArray("{\"ok\":false,\"reason\":\"pending_approval\"}") << "origin";
        // clang-format on
    }
    void identityTable()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, cors);
        // A new server for each row, since an earlier request would already have recorded its id
        // as waiting.
        Rig rig;
        QVERIFY(rig.port());
        const Answer a = rig.send(method, path, headers);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body, body);
        QCOMPARE(a.hasCors(), cors != QLatin1String("none"));
        if (cors == QLatin1String("none"))
            return;
        QCOMPARE(a.header("Access-Control-Allow-Headers").value_or(""),
                 QByteArray("Content-Type, X-Kestro-Ext, X-Kestro-Browser, X-Kestro-Ext-Id"));
        QCOMPARE(a.header("Access-Control-Allow-Methods").value_or(""), QByteArray("GET, POST, OPTIONS"));
        QCOMPARE(a.header("Access-Control-Max-Age").value_or(""), QByteArray("600"));
        QCOMPARE(a.header("Cache-Control").value_or(""), QByteArray("no-store"));
        // "Origin: " is 8 characters long, so this cuts out the value up to the first line end.
        // For the "plain" rows, which start with another header, the result is meaningless and is
        // not used.
        const QByteArray origin = headers.mid(8, headers.indexOf("\r\n") - 8);
        // nullopt requires that the header is missing, not just empty.
        QCOMPARE(a.header("Access-Control-Allow-Origin"),
                 cors == QLatin1String("origin") ? std::optional(origin) : std::nullopt);
        if (!body.isEmpty())
            QCOMPARE(a.header("Content-Type").value_or(""), QByteArray("application/json; charset=utf-8"));
    }

    // Only this server's own name gets past the front: a page whose name
    // resolves to loopback sends its own.
    void hostCheck_data()
    {
        // The value is put into a raw Host line, so one that contains a line break adds a second
        // header line to the request.
        QTest::addColumn<QByteArray>("host"); // "%p": the bound port; empty: no Host line
        QTest::addColumn<int>("status");
        QTest::newRow("ip and port") << QByteArray("127.0.0.1:%p") << 200;
        QTest::newRow("localhost") << QByteArray("localhost:%p") << 200;
        QTest::newRow("localhost in capitals") << QByteArray("LOCALHOST:%p") << 200;
        QTest::newRow("rebound name") << QByteArray("evil.example:%p") << 403;
        QTest::newRow("no port") << QByteArray("127.0.0.1") << 403;
        QTest::newRow("another port") << QByteArray("127.0.0.1:1") << 403;
        QTest::newRow("no Host") << QByteArray() << 403;
        QTest::newRow("two Hosts") << QByteArray("127.0.0.1:%p\r\nHost: evil.example") << 403;
        // Both names would pass alone; two Host lines are refused whatever they say.
        QTest::newRow("two Hosts, both ours") << QByteArray("127.0.0.1:%p\r\nHost: localhost:%p") << 403;
        QTest::newRow("a second Host spelt apart") << QByteArray("127.0.0.1:%p\r\nhOST : evil.example") << 403;
    }
    void hostCheck()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        Rig rig;
        // Built by hand because request() would add a correct Host line of its own.
        QByteArray raw = "GET /ping HTTP/1.1\r\nX-Kestro-Ext-Id: " + kId.toLatin1() + "\r\n";
        if (!host.isEmpty())
            raw += "Host: " + QByteArray(host).replace("%p", QByteArray::number(rig.port())) + "\r\n";
        const Answer a = exchange(rig.port(), raw + "\r\n");
        QCOMPARE(a.status, status);
        QCOMPARE(a.hasCors(), status == 200);
        // A request refused for its Host must leave no trace: its id, valid in itself, is not put
        // on the waiting list.
        QCOMPARE(rig.server->pending().size(), status == 200 ? 1 : 0);
    }

    // The rows run from bodies that are accepted, through wrong URLs and types, to broken
    // encoding, unclear framing and bodies longer than the server reads. A bad one gets the same
    // 400 whatever is wrong with it.
    void downloadBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray bad = "{\"ok\":false,\"reason\":\"bad_request\"}";
        const QByteArray queued = "{\"ok\":true,\"queued\":true,\"handoff\":\"queued\"}";
        // clang-format off
        QTest::newRow("queued") << QByteArray("{\"url\":\" https://a.example/f.zip \",\"filename\":\"C:\\\\d\\\\<f>.zip\",\"cookie\":\" a=1 \"}") << QByteArray() << 200 << queued;
        QTest::newRow("unused keys") << QByteArray("{\"url\":\"http://a.example/\",\"referrer\":\"x\",\"userAgent\":\"u\",\"mime\":\"m\",\"size\":12,\"kind\":\"k\"}") << QByteArray() << 200 << queued;
        QTest::newRow("ftp") << QByteArray("{\"url\":\"ftp://a.example/f\"}") << QByteArray() << 400 << bad;
        // Three slashes leave the host part empty, so the URL is refused although its scheme is
        // fine.
        QTest::newRow("no host") << QByteArray("{\"url\":\"http:///f\"}") << QByteArray() << 400 << bad;
        QTest::newRow("no url") << QByteArray("{\"filename\":\"a\"}") << QByteArray() << 400 << bad;
        QTest::newRow("array") << QByteArray("[1]") << QByteArray() << 400 << bad;
        QTest::newRow("not JSON") << QByteArray("{url") << QByteArray() << 400 << bad;
        QTest::newRow("url a number") << QByteArray("{\"url\":5}") << QByteArray() << 400 << bad;
        QTest::newRow("url an object") << QByteArray("{\"url\":{}}") << QByteArray() << 400 << bad;
        // The url is good, but a known key of the wrong type spoils the whole body; the row
        // "unused keys" has size as a number and passes.
        QTest::newRow("size a text") << QByteArray("{\"url\":\"http://a.example/\",\"size\":\"5\"}") << QByteArray() << 400 << bad;
        // The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("{\"url\":\"http://a.example/\xff\"}") << QByteArray() << 400 << bad;
        // 0xc3 opens a two-byte sequence, but the closing quote follows in place of the second
        // byte.
        QTest::newRow("half a UTF-8 sequence") << QByteArray("{\"url\":\"http://a.example/\xc3\"}") << QByteArray() << 400 << bad;
        // request() has already written a Content-Length, so this one asks for two kinds of
        // framing at once.
        QTest::newRow("chunked") << QByteArray("{\"url\":\"http://a.example/\"}") << QByteArray("Transfer-Encoding: chunked\r\n") << 400 << bad;
        // The true length is there as well; with two that disagree the end of the body is not
        // certain.
        QTest::newRow("two lengths") << QByteArray("{\"url\":\"http://a.example/\"}") << QByteArray("Content-Length: 3\r\n") << 400 << bad;
        // A whole object before the cut, then only blanks.
        QTest::newRow("cut after the object") << (QByteArray("{\"url\":\"http://a.example/\"}") + QByteArray(70000, ' ')) << QByteArray() << 200 << queued;
        // The cut falls within the long string, so what is left has no closing quote or brace and
        // does not parse. In the row above, only blanks are lost.
        QTest::newRow("cut inside the object") << (QByteArray("{\"url\":\"http://a.example/\",\"x\":\"") + QByteArray(70000, 'x') + "\"}") << QByteArray() << 400 << bad;
        // clang-format on
    }
    void downloadBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, extra);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        Rig rig;
        // Without the approval every row would end in pending_approval before its body mattered.
        rig.server->approve(kId);
        const Answer a = rig.download(body, extra);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body, answer);
        // A refused body must not reach the download handler at all.
        QCOMPARE(rig.handedOff.size(), status == 200 ? 1 : 0);
        if (QByteArray(QTest::currentDataTag()) == "queued") {
            // Shows the cleaning of each field: the blanks around the URL and the cookie go, and
            // the name C:\d\<f>.zip is cut to its last part, <f>.zip, whose angle brackets become
            // underscores.
            const BridgeDownloadRequest &r = rig.handedOff.first();
            QCOMPARE(r.url, QStringLiteral("https://a.example/f.zip"));
            QCOMPARE(r.fileName, std::optional(QStringLiteral("_f_.zip")));
            QCOMPARE(r.cookie, std::optional(QStringLiteral("a=1")));
        }
    }

    // Held and refused are still "ok":true, because the request itself was understood; only the
    // handoff word tells the extension what became of the download.
    void handoffOutcomes()
    {
        Rig rig;
        rig.server->approve(kId);
        rig.outcome = BrowserHandoff::held;
        QCOMPARE(rig.download(kPlainUrl).body, kHeld);
        rig.outcome = BrowserHandoff::refused;
        QCOMPARE(rig.download(kPlainUrl).body, kRefused);
        // With no handler set the request is valid and approved but there is nobody to take it,
        // which is answered with 503 and not as a bad request.
        rig.server->setOnDownload({});
        const Answer a = rig.download(kPlainUrl);
        QCOMPARE(a.status, 503);
        QCOMPARE(a.body, kNotReady);
    }

    // The controller's hand-off behind the socket: a desktop that cannot show
    // the notification costs the note, never the download.
    void handOffWithoutNotifications_data()
    {
        QTest::addColumn<bool>("toastNotif");
        QTest::addColumn<bool>("failing");
        QTest::newRow("notification refused") << true << true;
        // The notifier would fail here too, but it must not be asked: nothing is shown and nothing
        // is logged.
        QTest::newRow("notifications off") << false << true;
        QTest::newRow("notification shown") << true << false;
    }
    void handOffWithoutNotifications()
    {
        QFETCH(bool, toastNotif);
        QFETCH(bool, failing);
        FixtureServer files;
        QVERIFY(files.listen());
        files.get(QStringLiteral("/f.zip"), QByteArray(1000, 'f'));
        // Link analysis as the program has it; not started, so the new task
        // waits in the queue.
        ExtractorConfig config;
        SiteExtractor sites(config);
        ControllerHarness h(false, &sites, &config);
        h.c().setSetting(&AppSettings::toastNotif, toastNotif);
        h.notifications.fail = failing;
        Rig rig;
        rig.server->approve(kId);
        // The handler below keeps a reference to the controller. The harness is declared before
        // the rig, so it outlives the server that calls the handler.
        DownloadController &c = h.c();
        rig.server->setOnDownload([&c](BridgeDownloadRequest r) { return c.handleBridgeDownload(std::move(r)); });
        QStringList log;
        // The sink writes into a local list, so it is set only around this one request and taken
        // away before the checks, where a failure would leave the function early.
        setLogSink([&log](const QString &line) { log << line; });
        const Answer a = rig.download("{\"url\":\"" + files.url(QStringLiteral("/f.zip")).toEncoded() + "\"}");
        setLogSink({});
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, QByteArray("{\"ok\":true,\"queued\":true,\"handoff\":\"queued\"}"));
        // Queued exactly once in every row, whatever became of the notification.
        QCOMPARE(c.queue().tasks().size(), 1);
        QCOMPARE(c.bridgeHandoffCount(), 1);
        QCOMPARE(h.notifications.shown.size(), toastNotif && !failing ? 1 : 0);
        // Both parts have to be in the same line, so an unrelated message that mentions only one
        // of them does not count.
        const bool logged = std::any_of(log.begin(), log.end(), [](const QString &l) {
            return l.contains(QStringLiteral("handleBridgeDownload"))
                && l.contains(QStringLiteral("notification refused"));
        });
        QCOMPARE(logged, toastNotif && failing);
    }

    // A body slower than the read limit counts as empty.
    void slowBody()
    {
        Rig rig(std::chrono::milliseconds(300));
        rig.server->approve(kId);
        const QByteArray body = kPlainUrl;
        const QByteArray head =
            request("POST", "/download", rig.port(), "Origin: " + kOrigin + "\r\nX-Kestro-Ext: 1\r\n", body);
        // The first part holds the head and 22 of the 27 body bytes. The last 5 follow after 1500
        // ms, five times the read limit of 300 ms.
        const Answer a = exchange(rig.port(), head.left(head.size() - 5), head.right(5), 1500);
        QCOMPARE(a.status, 400);
        QCOMPARE(a.body, kBadRequest);
        // The part that did arrive must not be used as a request.
        QVERIFY(rig.handedOff.isEmpty());
    }

    void limits()
    {
        Rig rig(std::chrono::milliseconds(400));
        // A head that never ends within 16 KiB.
        QByteArray flood = "GET /ping HTTP/1.1\r\n";
        // A filler line has 112 bytes, so the loop ends after 183 of them at 20516 bytes, still
        // without the blank line that would end the head.
        while (flood.size() < 20 * 1024)
            flood += "X-Filler: " + QByteArray(100, 'f') + "\r\n";
        // A status of 400 shows that the size ended this request: running out of time gives no
        // answer, as the next step checks.
        QCOMPARE(exchange(rig.port(), flood).status, 400);
        // A head that never arrives: closed without an answer.
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(exchange(rig.port(), "GET /ping HTTP/1.1\r\n").status, 0);
        // The limit is 400 ms; 300 leaves room for coarse timers and still shows that the server
        // did wait.
        QVERIFY(waited.elapsed() >= 300);
        // A line with a bare line feed is never echoed back.
        const QByteArray injected = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(rig.port())
            + "\r\nOrigin: " + kOrigin + "\nSet-Cookie: x=1\r\n\r\n";
        // parseAnswer also splits at a bare line feed, so an echoed Origin would show up here as a
        // Set-Cookie header of its own.
        const Answer a = exchange(rig.port(), injected);
        QCOMPARE(a.status, 400);
        QVERIFY(!a.header("Set-Cookie"));
    }

    // Slow connections never lock the bridge: at the cap the oldest one that
    // waits on its peer makes room; hand-offs in progress are kept.
    void connectionCap()
    {
        // The long read limit makes sure that connections closed during this test were closed by
        // the cap and not by time.
        Rig rig(std::chrono::seconds(30));
        rig.server->approve(kId);
        // One hand-off that waits until released.
        bool release = false;
        // After each sleep the coroutine reads `release` through the lambda it belongs to, so the
        // handler has to stay in place until the hand-off has returned.
        rig.server->setOnDownload([&](BridgeDownloadRequest) -> QCoro::Task<BrowserHandoff> {
            while (!release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_return BrowserHandoff::queued;
        });
        QTcpSocket handing;
        QByteArray handed;
        connect(&handing, &QTcpSocket::readyRead, [&] { handed += handing.readAll(); });
        handing.connectToHost(QHostAddress::LocalHost, rig.port());
        // This succeeds although the server runs on the same thread: the system completes the
        // connection for a listening socket before the server accepts it.
        QVERIFY(handing.waitForConnected(5000));
        handing.write(
            request("POST", "/download", rig.port(), "Origin: " + kOrigin + "\r\nX-Kestro-Ext: 1\r\n", kPlainUrl));
        QVERIFY(waitUntil([&] { return rig.server->openConnections() == 1; }, 10000));
        QTest::qWait(200); // its request is read: it waits for the hand-off
        // Many more that send half a head and stall.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        // Together with the hand-off these have to exceed kMaxConnections, or none would be pushed
        // out and the checks after the loop would fail.
        for (int i = 0; i < 40; ++i) {
            slow.push_back(std::make_unique<QTcpSocket>());
            slow.back()->connectToHost(QHostAddress::LocalHost, rig.port());
            QVERIFY(slow.back()->waitForConnected(5000));
            slow.back()->write("GET /ping HTTP/1.1\r\n");
            QVERIFY(slow.back()->waitForBytesWritten(5000));
            // One hand-off and i + 1 slow peers make i + 2 connections, so 2 in the first round,
            // until the number stays at the cap. Waiting in every round makes the server take them
            // in one by one, so slow.front() really is the oldest.
            QVERIFY(waitUntil(
                [&] { return rig.server->openConnections() == std::min(i + 2, BrowserBridgeServer::kMaxConnections); },
                10000));
        }
        // A new request is answered well before any of them times out.
        QCOMPARE(rig.send("GET", "/ping", "Origin: " + kOrigin + "\r\n").status, 200);
        // The oldest slow ones were closed; the newest still wait.
        QVERIFY(waitUntil([&] { return slow.front()->state() == QAbstractSocket::UnconnectedState; }, 10000));
        // Only as many as needed are closed; the most recent peer is not touched.
        QCOMPARE(slow.back()->state(), QAbstractSocket::ConnectedState);
        // The hand-off kept its connection and gets its answer.
        release = true;
        // The answer arrives on the first connection, which is older than all the slow ones, so
        // age alone does not decide who has to go.
        QVERIFY(waitUntil([&] { return handed.contains("\"handoff\":\"queued\""); }, 10000));
    }

    // A local process that opens connections by the thousand pushes out the
    // oldest; the extension's request that came among them is kept.
    void approvedRequestAmongAFlood()
    {
        Rig rig(std::chrono::seconds(30));
        rig.server->approve(kId);
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        // Connects without sending anything. waitForConnected() does not run this thread's event
        // loop, so the server cannot accept in between. The lambda reports failure by its result
        // because QVERIFY would return only from the lambda, without a value.
        const auto openSilent = [&](int count) {
            for (int i = 0; i < count; ++i) {
                flood.push_back(std::make_unique<QTcpSocket>());
                flood.back()->connectToHost(QHostAddress::LocalHost, rig.port());
                if (!flood.back()->waitForConnected(5000))
                    return false;
            }
            return true;
        };
        // All of them wait in the listener's queue: the server takes them in
        // at once, in the order they came.
        QVERIFY(openSilent(BrowserBridgeServer::kMaxConnections));
        QTcpSocket extension;
        QByteArray answer;
        connect(&extension, &QTcpSocket::readyRead, [&] { answer += extension.readAll(); });
        extension.connectToHost(QHostAddress::LocalHost, rig.port());
        QVERIFY(extension.waitForConnected(5000));
        extension.write(request("GET", "/ping", rig.port(), "Origin: " + kOrigin + "\r\n"));
        // The request has to be with the system before the server first looks at this connection,
        // or it would appear as silent as the others.
        QVERIFY(extension.waitForBytesWritten(5000));
        // As many newer connections as the cap allows: if age alone counted, the extension's would
        // be pushed out by these.
        QVERIFY(openSilent(BrowserBridgeServer::kMaxConnections));
        QVERIFY2(waitUntil([&] { return answer.contains("\r\n\r\n"); }, 10000), answer.constData());
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    }

    // Head and body together have one read limit from the connection on: a
    // peer cannot stretch a request by sending each part just in time.
    void oneReadLimitForHeadAndBody()
    {
        Rig rig(std::chrono::milliseconds(3000));
        rig.server->approve(kId);
        const QByteArray raw =
            request("POST", "/download", rig.port(), "Origin: " + kOrigin + "\r\nX-Kestro-Ext: 1\r\n", kPlainUrl);
        // The 4 characters of the blank line belong to the head, so the first byte after this is
        // the body's.
        const qsizetype headEnd = raw.indexOf("\r\n\r\n") + 4;
        QTcpSocket socket;
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, rig.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(raw.left(10));
        QTest::qWait(1000);
        socket.write(raw.mid(10, headEnd - 10)); // the head, in time
        // The body goes out about 3500 ms after the connection, past the limit of 3000 ms, but
        // only 2500 ms after the head. A limit that started again with the head would let it
        // through.
        QTest::qWait(2500);
        socket.write(raw.mid(headEnd)); // the body, too late
        QVERIFY(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
        received += socket.readAll();
        const Answer a = parseAnswer(received);
        QCOMPARE(a.status, 400);
        QCOMPARE(a.body, kBadRequest);
        QVERIFY(rig.handedOff.isEmpty());
    }

    // The refusal reaches the client even with its body unread.
    void answerSurvivesAnUnreadBody()
    {
        Rig rig;
        // Nobody is approved, so the refusal comes before the body counts; 'x' repeated is not
        // JSON, yet the reason is not bad_request. Closing a TCP socket with unread data can reset
        // the connection and lose the answer, which is what this guards against.
        const Answer a = rig.download(QByteArray(60000, 'x'));
        QCOMPARE(a.status, 403);
        QCOMPARE(a.body, kPendingApproval);
    }

    void pendingApprovals()
    {
        Rig rig;
        // Unknown extensions sending downloads without the marker are not recorded.
        rig.send("POST", "/download", "X-Kestro-Ext-Id: " + kId.toLatin1() + "\r\n");
        QVERIFY(rig.server->pending().isEmpty());
        // The first ping records it once, with its browser name.
        rig.send("GET", "/ping", "Origin: " + kOrigin + "\r\nX-Kestro-Browser: Chrome\x01\xe2\x80\xae 120\r\n");
        // The second ping has the same id, so it is not offered again and the name offered at
        // first stays, but it does replace the last ping.
        rig.send("GET", "/ping", "Origin: " + kOrigin + "\r\nX-Kestro-Browser: Other\r\n");
        // The control character 0x01 and the direction mark U+202E, sent as the bytes e2 80 ae,
        // are dropped from the name.
        QCOMPARE(rig.offered, (QList<QPair<QString, QString>>{{kId, QStringLiteral("Chrome 120")}}));
        QCOMPARE(rig.server->lastPing()->browser, QStringLiteral("Other"));
        // No browser name: "Browser".
        const QString other = QString(20, u'z');
        rig.send("GET", "/ping", "X-Kestro-Ext-Id: " + other.toLatin1() + "\r\n");
        QCOMPARE(rig.server->pending().value(other), QStringLiteral("Browser"));
        // Approved: "approved" true, and downloads go through.
        rig.server->approve(kId);
        QVERIFY(!rig.server->pending().contains(kId));
        QCOMPARE(rig.send("GET", "/ping", "Origin: " + kOrigin + "\r\n").body, kApprovedPing);
        // A stop forgets who waits; the next request records it again.
        runTask(rig.server->stop());
        // Stopping also frees the port, so start() below has to bind it anew.
        QVERIFY(!rig.server->port());
        QVERIFY(rig.server->pending().isEmpty());
        runTask(rig.server->start());
        rig.send("GET", "/ping", "X-Kestro-Ext-Id: " + other.toLatin1() + "\r\n");
        // One offer for kId and two for the other id, before and after the stop.
        QCOMPARE(rig.offered.size(), 3);
        // Denied: pending no more, and it may ask again.
        rig.server->deny(other);
        QVERIFY(rig.server->pending().isEmpty());
        rig.send("GET", "/ping", "X-Kestro-Ext-Id: " + other.toLatin1() + "\r\n");
        // Denying keeps no memory of the id, so the next ping makes a fourth offer.
        QCOMPARE(rig.offered.size(), 4);
    }

    // A full list of extensions waiting for the user turns a new one away
    // with an answer that says so; those on the list are answered as usual.
    void pendingListIsCapped_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const QByteArray full = "{\"ok\":false,\"reason\":\"pending_full\"}";
        const QByteArray waiting = "{\"app\":\"kestro\",\"protocol\":1,\"approved\":false}";
        // clang-format off
        QTest::newRow("ping of a new one") << QByteArray("GET") << QByteArray("/ping") << QByteArray("ext-999999999999") << 503 << full;
        // A download from an unknown extension would normally be answered with pending_approval;
        // with the list full it learns that it has not been recorded.
        QTest::newRow("download of a new one") << QByteArray("POST") << QByteArray("/download") << QByteArray("ext-999999999999") << 503 << full;
        QTest::newRow("ping of one waiting") << QByteArray("GET") << QByteArray("/ping") << QByteArray("ext-100000000000") << 200 << waiting;
        // This is the first id the test itself puts on the list, so it already has its place and
        // gets the usual answer.
        QTest::newRow("download of one waiting") << QByteArray("POST") << QByteArray("/download") << QByteArray("ext-100000000000") << 403 << kPendingApproval;
        // An approved extension needs no place on the list, so a full one does not affect it.
        QTest::newRow("ping of an approved one") << QByteArray("GET") << QByteArray("/ping") << kId.toLatin1() << 200 << kApprovedPing;
        // clang-format on
    }
    void pendingListIsCapped()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, id);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Rig rig;
        rig.server->approve(kId);
        // Twelve digits after "ext-" make 16 characters, the shortest id accepted. Counting up
        // from 100000000000 keeps the length and makes each id new.
        for (int i = 0; i < BrowserBridgeServer::kMaxPending; ++i)
            rig.send("GET", "/ping", "X-Kestro-Ext-Id: ext-" + QByteArray::number(100000000000 + i) + "\r\n");
        QCOMPARE(rig.server->pending().size(), BrowserBridgeServer::kMaxPending);
        const Answer a = rig.send(method, path, "X-Kestro-Ext-Id: " + id + "\r\nX-Kestro-Ext: 1\r\n", kPlainUrl);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body, body);
        // The request in the row neither grew the list nor pushed out somebody who was waiting,
        // and the user was not asked about it.
        QCOMPARE(rig.server->pending().size(), BrowserBridgeServer::kMaxPending);
        QCOMPARE(rig.offered.size(), BrowserBridgeServer::kMaxPending);
    }

    void browserNameIsCut()
    {
        // The limit is 64 UTF-16 units.
        QCOMPARE(cleanBrowserName(QString(70, u'b')), QString(64, u'b'));
        // The tab and the direction mark are removed without a blank in their place.
        QCOMPARE(cleanBrowserName(QStringLiteral("Fire\tfox\u202E")), QStringLiteral("Firefox"));
        // The emoji takes two UTF-16 units, so the name has 65. A cut at 64 would leave half of
        // the pair, so the whole character goes and 63 letters remain.
        QCOMPARE(cleanBrowserName(QString(63, u'b') + QStringLiteral("\U0001F600")), QString(63, u'b'));
    }

    void approvalsAreStored()
    {
        Rig rig;
        const QString later = QStringLiteral("0000000000000000");
        rig.server->approve(kId);
        rig.server->approve(later);
        // Five characters are below the minimum of 16, so this approval is ignored and appears in
        // neither list below.
        rig.server->approve(QStringLiteral("short"));
        QCOMPARE(rig.prefs->stringList(QStringLiteral("browser_bridge_approved")),
                 std::optional(QStringList{kId, later}));
        // The stored list keeps the order in which the ids were approved, while approvedIds()
        // returns them in another order.
        QCOMPARE(rig.server->approvedIds(), (QStringList{later, kId}));
        rig.server->revoke(kId);
        QCOMPARE(rig.prefs->stringList(QStringLiteral("browser_bridge_approved")), std::optional(QStringList{later}));
        // Read back as stored.
        rig.prefs->setStringList(QStringLiteral("browser_bridge_approved"), {QStringLiteral("x")});
        runTask(rig.server->loadApproved());
        // Loading takes the list as it stands: "x" is far too short for approve(), yet it is kept.
        QCOMPARE(rig.server->approvedIds(), QStringList{QStringLiteral("x")});

        // Before the store is loaded, the set changes in memory only.
        QTemporaryDir dir;
        Preferences prefs(dir.filePath(QStringLiteral("q.ini")));
        // loadApproved() is not called on this server. Writing its set now would replace a stored
        // list it has not read with a single entry.
        BrowserBridgeServer unloaded({.preferences = [&prefs] { return &prefs; }});
        unloaded.approve(kId);
        QCOMPARE(unloaded.approvedIds(), QStringList{kId});
        QVERIFY(!prefs.contains(QStringLiteral("browser_bridge_approved")));
    }

    void liveWindow()
    {
        ManualClock clock;
        FakeSocketOwner owners;
        PortRun run(1);
        // The server binds this port itself, so it has to be free. first stays valid after the
        // release, but last() does not, so both ends of the range use first.
        run.release();
        BrowserBridgeServer server(
            {.firstPort = run.first, .lastPort = run.first, .clock = &clock, .owners = &owners, .preferences = {}});
        runTask(server.start());
        // Without a ping so far there is nothing to count from.
        QVERIFY(!server.isLive());
        exchange(*server.port(),
                 request("GET", "/ping", *server.port(), "X-Kestro-Ext-Id: " + kId.toLatin1() + "\r\n"));
        QVERIFY(server.lastPing());
        // The ping was stamped by the manual clock, which stands still during the exchange, so
        // exactly 179 seconds have passed.
        clock.advance(std::chrono::seconds(179));
        QVERIFY(server.isLive());
        clock.advance(std::chrono::seconds(1));
        // At 180 seconds the window is over; the limit itself no longer counts as live.
        QVERIFY(!server.isLive());
    }

    void everyPortTaken()
    {
        PortRun taken(3);
        QVERIFY(taken.first);
        QStringList log;
        setLogSink([&log](const QString &line) { log << line; });
        BrowserBridgeServer server({.firstPort = taken.first, .lastPort = taken.last(), .preferences = {}});
        runTask(server.start());
        // Reset before the checks, since a failing one returns at once and would leave the sink
        // writing to a list that no longer exists.
        setLogSink({});
        QVERIFY(!server.port());
        // The comparison is with the whole log, so it also requires that the failure is reported
        // once for the range and not once per port.
        QCOMPARE(
            log,
            QStringList{QStringLiteral("Browser bridge: no free port in %1-%2").arg(taken.first).arg(taken.last())});
        // A later start tries again from the first.
        taken.held[1].reset();
        runTask(server.start());
        // Only the middle one of the three ports was freed, so the first is still refused and the
        // search moves on by one.
        QCOMPARE(server.port(), std::optional(quint16(taken.first + 1)));
    }

    // The shell starts the bridge with the controller when integration is on,
    // wires its offers to the controller, and stops it on quit.
    void shellStartUpAndQuit_data()
    {
        QTest::addColumn<bool>("integration");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void shellStartUpAndQuit()
    {
        QFETCH(bool, integration);
        ControllerHarness h(false);
        h.preferences.setBoolean(QStringLiteral("browserIntegration"), integration);
        // Stored before the shell starts, since the approvals are read during start-up.
        h.preferences.setStringList(QStringLiteral("browser_bridge_approved"), {kId});
        PortRun run(1);
        run.release();
        FakeSocketOwner owners;
        // The callback refers to the harness, which is declared earlier and so outlives the
        // bridge; the shell comes last for the same reason.
        BrowserBridgeServer bridge(
            {.firstPort = run.first, .lastPort = run.first, .owners = &owners, .preferences = [&h] {
                 return &h.preferences;
             }});
        FakeWindow window;
        ThemeState theme;
        Shell::Services services;
        services.window = &window;
        services.systemLang = [] { return AppLang::en; };
        services.bridge = &bridge;
        Shell shell(h.c(), theme, services);
        QSignalSpy done(&shell, &Shell::startUpDone);
        shell.start({});
        // The signal may already have been sent inside start(), and wait() would then miss it, so
        // the count is looked at first.
        QVERIFY(done.count() == 1 || done.wait(10000));
        // The approvals are loaded even when integration is off; only the port depends on the
        // setting.
        QCOMPARE(bridge.approvedIds(), QStringList{kId});
        QCOMPARE(bridge.port().has_value(), integration);
        if (!integration)
            return;
        const QString other = QString(16, u'q');
        exchange(run.first, request("GET", "/ping", run.first, "X-Kestro-Ext-Id: " + other.toLatin1() + "\r\n"));
        // The offer has passed from the bridge through the shell to the controller. The fallback
        // makes a missing offer fail the comparison instead of reading an empty optional.
        QCOMPARE(h.c().pendingApproval().value_or(DownloadController::PendingApproval{}).id, other);
        shell.quit();
        // The port need not be free yet when quit() returns, so this waits for it.
        QVERIFY(waitUntil([&] { return !bridge.port(); }));
    }

    // An approval is never usable from another local account.
    void otherAccountRefused()
    {
        // Only root can switch to another user id, which the child process below has to do.
        if (::getuid() != 0)
            QSKIP("needs root to act as another user");
        Rig rig(std::chrono::seconds(5), true);
        rig.server->approve(kId);
        // This account's own connection is served.
        QCOMPARE(rig.send("GET", "/ping", "X-Kestro-Ext-Id: " + kId.toLatin1() + "\r\n").status, 200);
        // The request and the port are prepared before the fork, so the child needs nothing from
        // the server object.
        const QByteArray raw = request("GET", "/ping", rig.port(), "X-Kestro-Ext-Id: " + kId.toLatin1() + "\r\n");
        const quint16 port = rig.port();
        // The child makes plain system calls and leaves through _exit, so it runs neither Qt's
        // event loop nor the destructors of objects copied from the parent. Its exit code tells
        // the outcome: 3 to 5 mean it could not get as far as asking, 0 that it was served, 1 that
        // it was not.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user id has been given up, the process may no longer
            // change its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
                ::_exit(4);
            if (::write(fd, raw.constData(), size_t(raw.size())) != raw.size())
                ::_exit(5);
            char buf[16] = {};
            // A close without an answer reads 0 bytes and a reset gives -1; both count as not
            // served, as does any status other than 200.
            const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
            ::_exit(n > 0 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0 ? 0 : 1);
        }
        int status = 0;
        bool ended = false;
        // The server answers from this process, so a blocking waitpid() would keep it from serving
        // the child it waits for. Once the child has been collected, `ended` prevents a second
        // call, which would fail.
        QVERIFY(waitUntil([&] { return ended || (ended = ::waitpid(child, &status, WNOHANG) == child); }, 20000));
        QVERIFY(WIFEXITED(status));
        // Exactly 1 is required, so a child that failed to switch users, connect or write does not
        // pass for one that was refused.
        QCOMPARE(WEXITSTATUS(status), 1);
    }
};

// The sockets need an event loop but no window system, so this runs without a display.
QTEST_GUILESS_MAIN(TestBrowserBridge)
#include "tst_BrowserBridge.moc"
