/*
 * Answers HTTP/1.x requests on the loopback address from a list of routes, with faults a test can
 * ask for: resets, stalls, throttling, delays, wrong totals and connection caps. Each accepted
 * socket gets a FixtureConnection, which collects input, parses one request, turns the matching
 * route into an Outgoing and pumps its body out before it looks at the next request. Routes, the
 * request log and the connection cap sit in ServerCore, which the connections reach by pointer.
 * Everything is driven by signals and timers, so a test has to run the event loop, for example
 * through waitUntil(), for anything to be served.
 */
#include "tests/support/FixtureServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cstring>
#include <deque>
#include <list>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace kestro::test {

namespace {

// The largest piece asked of a body source at once. As pump() tests the low-water mark before it
// adds a block, an answer leaves less than 256 + 128 = 384 KiB of body waiting in Qt's buffer.
constexpr qint64 kBlockSize = 128 * 1024;
// Top up the socket only below this, so a fast body never piles up in memory.
constexpr qint64 kLowWater = 256 * 1024;
// Checked only while the blank line that ends the head has not arrived yet.
constexpr qint64 kMaxHeadSize = 64 * 1024;
constexpr qint64 kMaxRequestBody = 64 * 1024 * 1024;
constexpr int kThrottleTickMs = 10;
// A reset waits this long at most for the bytes before it to reach the peer.
constexpr int kResetFlushLimitMs = 2000;

// The phrase also serves as the body text of the server's own answers, so a code missing here
// still gives a well-formed status line and a non-empty body.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool hasHeaderIn(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Unsigned arithmetic wraps, and each step can be undone (an addition, a shift folded in by xor, a
// multiplication by an odd number), so different inputs give different outputs. patternBytes()
// relies on the result being the same on every run.
quint64 mix64(quint64 z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Only the plain "bytes=a-b" and "bytes=a-" forms; anything else is ignored.
void parseRange(const QByteArray &value, std::optional<qint64> &start, std::optional<qint64> &end)
{
    // Both outputs stay unset unless the whole value is accepted, and answerFor() then sends the
    // full body as if no range had been asked for.
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes="))
        return;
    const QByteArray byteRanges = v.mid(6).trimmed();
    const qsizetype dash = byteRanges.indexOf('-');
    // A dash at position 0 is the suffix form, such as "bytes=-500"; a comma means several ranges.
    // Both are ignored.
    if (dash <= 0 || byteRanges.contains(','))
        return;
    bool ok = false;
    const qint64 a = byteRanges.left(dash).trimmed().toLongLong(&ok);
    if (!ok || a < 0)
        return;
    const QByteArray rest = byteRanges.mid(dash + 1).trimmed();
    if (rest.isEmpty()) {
        start = a;
        return;
    }
    const qint64 b = rest.toLongLong(&ok);
    // The start is stored only after the end has passed, so "bytes=5-2" leaves no half-set range
    // behind.
    if (!ok || b < a)
        return;
    start = a;
    end = b;
}

// Sets SO_LINGER to zero so that closing sends RST instead of FIN.
void armHardReset(QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        linger lg{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
#else
    Q_UNUSED(socket);
#endif
}

// Bytes the kernel still holds unsent or unacknowledged.
qint64 kernelOutQueue(QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
    const qintptr fd = socket->socketDescriptor();
    int pending = 0;
    if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &pending) == 0)
        return pending;
#else
    Q_UNUSED(socket);
#endif
    // On other systems, or when the query fails, nothing counts as pending, and a reset then waits
    // for Qt's own buffer alone.
    return 0;
}

} // namespace

// The first match wins, and a missing header looks the same as an empty one; hasHeader() tells
// them apart.
QByteArray FixtureRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QList<QByteArray> FixtureRequest::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(h.second);
    return values;
}

bool FixtureRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

// Each byte depends only on its offset and the seed, so a range can start anywhere and still agree
// with the whole body. For offset 5 and length 12 the first loop writes bytes 5 to 7, the second
// copies the word holding 8 to 15, and the last writes byte 16.
QByteArray FixtureServer::patternBytes(qint64 offset, qint64 len, quint32 seed)
{
    QByteArray out;
    if (offset < 0 || len <= 0)
        return out;
    out.resize(len);
    char *p = out.data();
    const quint64 salt = mix64(quint64(seed) ^ 0x5DEECE66Dull);
    qint64 pos = offset;
    const qint64 endPos = offset + len;
    // Byte i is byte (i % 8) of mix64((i / 8) ^ salt), little-endian.
    while (pos < endPos && (pos & 7)) {
        const quint64 w = mix64(quint64(pos >> 3) ^ salt);
        *p++ = char(w >> ((pos & 7) * 8));
        ++pos;
    }
    while (endPos - pos >= 8) {
        // The little-endian order makes the copied word match the bytes the shifting loops
        // produce, whatever the host's byte order.
        const quint64 w = qToLittleEndian(mix64(quint64(pos >> 3) ^ salt));
        std::memcpy(p, &w, 8);
        p += 8;
        pos += 8;
    }
    while (pos < endPos) {
        const quint64 w = mix64(quint64(pos >> 3) ^ salt);
        *p++ = char(w >> ((pos & 7) * 8));
        ++pos;
    }
    return out;
}

namespace {

// A route with the counters of its faults. Shared so that an answer in flight
// survives clearRoutes().
struct RouteEntry {
    Route route;
    // Index of the next code in the route's statusSequence. It only grows, so each code is served
    // once, over all connections together.
    int sequenceServed = 0;
    int concurrent = 0; // body answers of the route in flight
    int resetsDone = 0;
    int stallsDone = 0;
};

// One answer as it goes out.
struct Outgoing {
    std::shared_ptr<FixtureRequest> log;
    std::shared_ptr<RouteEntry> entry; // null for built-in and handler answers
    // Status line and headers up to the blank line, or a handler's raw bytes.
    QByteArray head;
    bool headOnly = false;
    qint64 bodySize = 0;
    qint64 bodyOffset = 0; // where the body starts in the source
    std::function<QByteArray(qint64, qint64)> source;
    qint64 throttle = 0;
    // Body offset at which the fault strikes; negative means none. The same holds for stallAfter.
    qint64 resetAfter = -1;
    qint64 stallAfter = -1;
    qint64 excess = 0; // sent after the body, once it is out
    int delayMs = 0;
    bool closeAfter = false;
    bool resetAtOnce = false;              // no answer: the connection is reset
    qint64 queued = 0;                     // body bytes handed to the socket
    std::shared_ptr<void> concurrencySlot; // released when the answer ends, however it ends
};

// Body bytes of one answer at their place in the connection's output stream,
// so the log counts what the kernel took, not what waits in Qt's buffer.
struct SentSpan {
    std::shared_ptr<FixtureRequest> log;
    // Counted from the start of the connection on the scale of m_queuedTotal, heads included.
    qint64 bodyStart = 0;
    qint64 bodyEnd = 0;
    // Set once no more body bytes will be queued; until then the span must stay in the queue, as
    // pump() still extends it.
    bool complete = false;
};

// What the connections share with the server.
struct ServerCore {
    FixtureServer *q = nullptr;
    std::list<std::shared_ptr<RouteEntry>> routes;
    // The entries are shared with the answers in flight, which go on updating the status and the
    // byte count of a request already logged.
    QList<std::shared_ptr<FixtureRequest>> log;
    int maxConnections = 0;
    bool resetBeyondMax = false;

    std::shared_ptr<RouteEntry> match(const FixtureRequest &req, bool *pathKnown) const;
};

// Declared ahead because Impl keeps pointers to connections, while the class itself needs
// ServerCore first.
class FixtureConnection;

} // namespace

struct FixtureServer::Impl : ServerCore {
    QTcpServer *server = nullptr;
    // A connection deletes itself when it ends, which turns its pointer here null; accept() sweeps
    // those out.
    QList<QPointer<FixtureConnection>> connections;
    int nextConnectionId = 1;

    void accept();
};

namespace {

// One client connection. At most one answer is under way at a time, so pipelined requests are
// answered in the order they came. It owns its socket and ends through shutDown(), whichever side
// closes first.
class FixtureConnection : public QObject {
public:
    FixtureConnection(ServerCore *server, QTcpSocket *socket, int id, bool overCap = false)
        : QObject(server->q), m_server(server), m_socket(socket), m_id(id), m_overCap(overCap)
    {
        // The socket arrives as a child of the QTcpServer; from here on it lives and dies with
        // this connection.
        m_socket->setParent(this);
        // Small throttled pieces should leave at once instead of being gathered into larger
        // packets.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_throttleTimer.setTimerType(Qt::PreciseTimer);
        m_throttleTimer.setInterval(kThrottleTickMs);
        connect(&m_throttleTimer, &QTimer::timeout, this, [this] { pump(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) { onBytesWritten(n); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { shutDown(); });
        // An error that leaves the socket connected does not end the connection.
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                shutDown();
        });
    }

    // Closes at once with RST: the server going away, or a reset fault.
    void hardReset()
    {
        if (m_closed)
            return;
        // The option has to be set while the descriptor is still open, so this comes before
        // abort(). The abort may already run shutDown() through the disconnected signal; the call
        // after it then does nothing.
        armHardReset(m_socket);
        m_socket->abort();
        shutDown();
    }

private:
    void onReadyRead()
    {
        // Bytes that arrive during an answer are kept here and wait until finishAnswer() calls
        // processInput().
        m_in.append(m_socket->readAll());
        processInput();
    }

    void processInput()
    {
        // A short answer can finish inside startAnswer(), so the loop goes on until input runs
        // out, an answer stays in flight or the connection is closing.
        while (!m_closed && !m_closing && !m_current) {
            std::shared_ptr<FixtureRequest> req;
            int error = 0;
            if (!parseRequest(req, error))
                return;
            if (error) {
                // A request that cannot be parsed gets a blank record that is never added to the
                // server's log, so requests() does not show it. The connection closes afterwards,
                // because where the next request starts is no longer known.
                auto bad = std::make_shared<FixtureRequest>();
                bad->connectionId = m_id;
                startAnswer(builtIn(bad, error, true));
                return;
            }
            startAnswer(answerFor(req));
        }
    }

    // Takes one whole request off the input. Returns false when more bytes are needed.
    bool parseRequest(std::shared_ptr<FixtureRequest> &out, int &error)
    {
        // The head is parsed once. If the body is still incomplete, m_head stays set and the next
        // call goes straight on to readBody().
        if (!m_head) {
            qsizetype headEnd = m_in.indexOf("\r\n\r\n");
            qsizetype sepLen = 4;
            const qsizetype lfEnd = m_in.indexOf("\n\n");
            // Heads that end lines with a bare LF are accepted too; whichever blank line comes
            // first ends the head.
            if (lfEnd >= 0 && (headEnd < 0 || lfEnd < headEnd)) {
                headEnd = lfEnd;
                sepLen = 2;
            }
            if (headEnd < 0) {
                if (m_in.size() > kMaxHeadSize) {
                    error = 431;
                    return true;
                }
                return false;
            }
            const QByteArray headText = m_in.left(headEnd);
            m_in.remove(0, headEnd + sepLen);
            auto req = std::make_shared<FixtureRequest>();
            req->connectionId = m_id;
            const QList<QByteArray> lines = headText.split('\n');
            const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
            if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
                error = 400;
                return true;
            }
            req->method = parts[0];
            req->target = parts[1];
            m_http10 = parts[2] == "HTTP/1.0";
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Splitting at LF leaves a CR at the end of each line, which the trim takes off.
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) {
                    error = 400;
                    return true;
                }
                req->headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
            QByteArray target = req->target;
            if (target.startsWith("http://") || target.startsWith("https://")) {
                const QUrl abs(QString::fromLatin1(target));
                target = abs.path(QUrl::FullyEncoded).toLatin1();
                if (target.isEmpty())
                    target = "/";
                if (abs.hasQuery())
                    target += "?" + abs.query(QUrl::FullyEncoded).toLatin1();
            }
            // The query is cut off before decoding, so an escaped question mark stays in the path:
            // "/a%3Fb?c" gives "/a?b".
            req->path = QUrl::fromPercentEncoding(target.split('?').value(0));
            QByteArray host = req->header("Host").trimmed().toLower();
            if (host.startsWith('[')) {
                host = host.mid(1, host.indexOf(']') - 1);
            } else if (const qsizetype c = host.lastIndexOf(':'); c >= 0) {
                host = host.left(c);
            }
            req->host = host;
            parseRange(req->header("Range"), req->rangeStart, req->rangeEnd);
            // Chunked coding wins over a Content-Length. A request with neither has no body and is
            // complete at once.
            m_chunked = req->header("Transfer-Encoding").toLower().contains("chunked");
            m_bodyLeft = 0;
            if (!m_chunked && req->hasHeader("Content-Length")) {
                bool ok = false;
                m_bodyLeft = req->header("Content-Length").toLongLong(&ok);
                if (!ok || m_bodyLeft < 0) {
                    error = 400;
                    return true;
                }
            }
            // An oversized body is refused from its announced length, before any of it is
            // gathered.
            if (m_bodyLeft > kMaxRequestBody) {
                error = 413;
                return true;
            }
            // Set only after every check has passed, so a body is never read for a rejected head.
            m_head = req;
        }
        if (!readBody(error))
            return false;
        if (error)
            return true;
        out = std::move(m_head);
        m_head.reset();
        return true;
    }

    // Returns true when the body is complete or when error has been set, and false when more bytes
    // are needed; what was read so far is kept for the next call.
    bool readBody(int &error)
    {
        if (!m_chunked) {
            // Takes no more than this body, so the start of a pipelined request stays in the
            // input.
            const qint64 n = qMin<qint64>(m_bodyLeft, m_in.size());
            m_head->body.append(m_in.left(n));
            m_in.remove(0, n);
            m_bodyLeft -= n;
            return m_bodyLeft == 0;
        }
        for (;;) {
            const qsizetype eol = m_in.indexOf("\r\n");
            if (eol < 0)
                return false;
            bool ok = false;
            // Chunk extensions after a semicolon are dropped, and the size is hexadecimal:
            // "1a;x=y" means 26 bytes.
            const QByteArray sizeText = m_in.left(eol).split(';').value(0).trimmed();
            const qint64 size = sizeText.toLongLong(&ok, 16);
            if (!ok || size < 0 || m_head->body.size() + size > kMaxRequestBody) {
                error = ok ? 413 : 400;
                return true;
            }
            // The search below starts at the CRLF of the size line itself, so a plain "0\r\n\r\n"
            // without trailers matches at once.
            if (size == 0) {
                // Trailers are not used by any client we test; skip to the blank line.
                const qsizetype end = m_in.indexOf("\r\n\r\n", eol);
                if (end < 0)
                    return false;
                m_in.remove(0, end + 4);
                return true;
            }
            // A chunk is taken whole or not at all. For "5\r\nhello\r\n" the line end is at 1, so
            // 1 + 2 + 5 + 2 = 10 bytes must be there.
            if (m_in.size() < eol + 2 + size + 2)
                return false;
            m_head->body.append(m_in.mid(eol + 2, size));
            m_in.remove(0, eol + 2 + size + 2);
        }
    }

    bool wantsClose(const FixtureRequest &req) const
    {
        const QByteArray conn = req.header("Connection").toLower();
        // HTTP/1.0 closes unless asked to keep the connection, HTTP/1.1 keeps it unless asked to
        // close. The flag belongs to the head parsed last, so this must be asked before the next
        // one is read.
        return m_http10 ? !conn.contains("keep-alive") : conn.contains("close");
    }

    // Neither list is checked for duplicates. Callers that let a route set its own length must
    // leave theirs out.
    static QByteArray headText(int status, const HeaderList &ours, const HeaderList &extra)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const HeaderList *list : {&ours, &extra})
            for (const auto &h : *list)
                head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";
        return head;
    }

    // A short answer of the server's own: 404, 405, parse errors.
    Outgoing builtIn(std::shared_ptr<FixtureRequest> req, int status, bool close)
    {
        Outgoing out;
        out.log = std::move(req);
        out.closeAfter = close || wantsClose(*out.log);
        const QByteArray text = reasonPhrase(status);
        HeaderList ours{{"Content-Type", "text/plain"}, {"Content-Length", QByteArray::number(text.size())}};
        if (out.closeAfter)
            ours.emplaceBack("Connection", "close");
        out.head = headText(status, ours, {});
        out.log->status = status;
        // A HEAD request still sees the length of the text, but startAnswer() drops the body.
        out.headOnly = out.log->method == "HEAD";
        out.bodySize = text.size();
        out.source = [text](qint64 off, qint64 len) { return text.mid(off, len); };
        return out;
    }

    Outgoing answerFor(const std::shared_ptr<FixtureRequest> &req)
    {
        // Logged before the outcome is known, so requests that end in a reset or a 503 are counted
        // as well.
        m_server->log.append(req);
        // The flag was fixed when the connection was accepted. Without the reset option the
        // connection stays open and gets a 503 for each request, even after others have closed.
        if (m_overCap) {
            Outgoing out;
            out.log = req;
            out.resetAtOnce = m_server->resetBeyondMax;
            out.head = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
            out.headOnly = true;
            // A logged status of 0 means the connection was reset without an answer.
            req->status = out.resetAtOnce ? 0 : 503;
            return out;
        }
        bool pathKnown = false;
        std::shared_ptr<RouteEntry> entry = m_server->match(*req, &pathKnown);
        // Some route has the path but not the method: 405. No route has the path: 404.
        if (!entry)
            return builtIn(req, pathKnown ? 405 : 404, false);
        const Route &route = entry->route;
        if (route.handler)
            return handlerAnswer(req, route.handler);

        Outgoing out;
        out.log = req;
        out.entry = entry;
        out.delayMs = route.delayMs;
        out.closeAfter = wantsClose(*req);
        out.headOnly = req->method == "HEAD";
        HeaderList ours;
        int status = route.status;
        // When the route brings its own framing headers the server adds no length and closes after
        // the body.
        const bool ownLength =
            hasHeaderIn(route.headers, "Content-Length") || hasHeaderIn(route.headers, "Transfer-Encoding");

        // HEAD requests neither take a slot nor are refused for want of one.
        const bool overCap =
            route.maxConcurrent > 0 && req->method != "HEAD" && entry->concurrent >= route.maxConcurrent;
        if (overCap && route.resetOverCap) {
            out.resetAtOnce = true;
            req->status = 0;
            return out;
        }
        // Codes of the sequence come before the real answer: with {503, 500} the first two
        // requests get those with an empty body and the third gets the file. A request over the
        // cap gets a 503 and does not use up a code.
        if (entry->sequenceServed < route.statusSequence.size() || overCap) {
            status = overCap ? 503 : route.statusSequence.at(entry->sequenceServed++);
            out.headOnly = true;
            ours.emplaceBack("Content-Length", "0");
            ours.append(route.statusHeaders);
        } else if (out.headOnly && !route.headAllowed) {
            status = 405;
            ours.emplaceBack("Content-Length", "0");
        } else {
            const bool generated = route.generatedSize >= 0;
            const qint64 size = generated ? route.generatedSize : route.body.size();
            qint64 first = 0;
            // For an empty body this is -1, which makes the body size below 0 - 0, and -1 - 0 + 1
            // = 0 bytes.
            qint64 last = size - 1;
            if (!route.etag.isEmpty())
                ours.emplaceBack("ETag", route.etag);
            if (!route.lastModified.isEmpty())
                ours.emplaceBack("Last-Modified", route.lastModified);
            // A range is honoured only if the client's validator is exactly the route's ETag or
            // date, or absent. Otherwise the file counts as changed and is sent whole.
            const QByteArray ifRange = req->header("If-Range");
            const bool sameFile = ifRange.isEmpty() || (ifRange == route.etag && !route.etag.isEmpty())
                || (ifRange == route.lastModified && !route.lastModified.isEmpty());
            if (route.acceptRanges) {
                ours.emplaceBack("Accept-Ranges", "bytes");
                if (req->rangeStart && sameFile) {
                    // An empty body has no valid start, so any range on it ends here too.
                    if (*req->rangeStart >= size) {
                        status = 416;
                        ours.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
                    } else {
                        status = 206;
                        first = *req->rangeStart;
                        // An end past the body is cut back. With 1000 bytes, "bytes=900-2000"
                        // gives 900 to 999, which is 100 bytes; a maxAnswerBytes of 10 shortens
                        // that to 900 to 909.
                        last = qMin(req->rangeEnd.value_or(size - 1), size - 1);
                        if (route.maxAnswerBytes > 0)
                            last = qMin(last, first + route.maxAnswerBytes - 1);
                        // Changes only the total named in the header, never the bytes sent, so a
                        // test can announce a size that does not fit.
                        const qint64 total = route.announcedTotal >= 0 ? route.announcedTotal : size;
                        ours.emplaceBack("Content-Range",
                                         "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                             + QByteArray::number(total));
                    }
                }
            }
            if (status == 416) {
                out.headOnly = true;
                ours.emplaceBack("Content-Length", "0");
            } else {
                out.bodyOffset = first;
                out.bodySize = last - first + 1;
                if (generated) {
                    const quint32 seed = route.seed;
                    out.source = [seed](qint64 off, qint64 len) { return FixtureServer::patternBytes(off, len, seed); };
                } else {
                    // The source keeps its own copy, so changing or clearing the route does not
                    // disturb an answer already on its way.
                    const QByteArray body = route.body;
                    out.source = [body](qint64 off, qint64 len) { return body.mid(off, len); };
                }
                if (!route.sendContentLength || ownLength)
                    out.closeAfter = true; // the body ends where the connection does
                // The full size is announced even if a reset or stall will cut the body short;
                // that is how the client can tell the answer is incomplete.
                if (route.sendContentLength && !ownLength)
                    ours.emplaceBack("Content-Length", QByteArray::number(out.bodySize));
                out.throttle = route.throttleFor ? route.throttleFor(*req) : route.throttleBytesPerSecond;
                if (!out.headOnly) {
                    ++entry->concurrent;
                    // A shared_ptr runs its deleter even for a null pointer, so the count drops
                    // when the Outgoing is destroyed, whether it finished or the connection broke.
                    // The captured entry keeps the counter alive after clearRoutes().
                    out.concurrencySlot = std::shared_ptr<void>(nullptr, [entry](void *) { --entry->concurrent; });
                }
                out.resetAfter = route.resetAfterBytes;
                out.stallAfter = route.stallAfterBytes;
                out.excess = out.headOnly ? 0 : route.excessBytes;
            }
        }
        if (out.closeAfter)
            ours.emplaceBack("Connection", "close");
        out.head = headText(status, ours, route.headers);
        req->status = status;
        return out;
    }

    Outgoing handlerAnswer(const std::shared_ptr<FixtureRequest> &req,
                           const std::function<FixtureResponse(const FixtureRequest &)> &handler)
    {
        // Handler answers carry no RouteEntry and copy none of the route's fault settings, so
        // delays, throttles and resets do not apply to them.
        FixtureResponse resp;
        try {
            resp = handler(*req);
        } catch (...) {
            // An exception must not travel up into the event loop; the client gets a 500 and the
            // connection closes.
            return builtIn(req, 500, true);
        }
        Outgoing out;
        out.log = req;
        out.closeAfter = wantsClose(*req);
        out.headOnly = req->method == "HEAD";
        // Raw bytes go out untouched, with no headers or body added. The close marks their end,
        // and the logged status is the one the handler set, not one read from the bytes.
        if (!resp.raw.isEmpty()) {
            out.head = resp.raw;
            out.headOnly = true;
            out.closeAfter = true;
            req->status = resp.status;
            return out;
        }
        if (resp.generator && resp.generatedSize >= 0) {
            out.bodySize = resp.generatedSize;
            out.source = resp.generator;
        } else {
            const QByteArray body = resp.body;
            out.bodySize = body.size();
            out.source = [body](qint64 off, qint64 len) { return body.mid(off, len); };
        }
        HeaderList ours;
        if (hasHeaderIn(resp.headers, "Content-Length") || hasHeaderIn(resp.headers, "Transfer-Encoding"))
            out.closeAfter = true;
        else
            ours.emplaceBack("Content-Length", QByteArray::number(out.bodySize));
        if (out.closeAfter)
            ours.emplaceBack("Connection", "close");
        out.head = headText(resp.status, ours, resp.headers);
        req->status = resp.status;
        return out;
    }

    void startAnswer(Outgoing out)
    {
        // From here m_current blocks the next request, also during a delay.
        m_current = std::make_unique<Outgoing>(std::move(out));
        // The head was built with the real length; only the body is dropped. With a size of 0 the
        // reset and stall limits can no longer apply.
        if (m_current->headOnly)
            m_current->bodySize = 0;
        if (m_current->delayMs > 0) {
            QTimer::singleShot(m_current->delayMs, this, [this] { sendHead(); });
        } else {
            sendHead();
        }
    }

    void sendHead()
    {
        // The connection may have ended during the delay, while its deletion was still pending.
        if (m_closed || !m_current)
            return;
        if (m_current->resetAtOnce) {
            hardReset();
            return;
        }
        queue(m_current->head);
        // Pushed after the head is queued, so the head's bytes are not counted as body.
        m_spans.push_back({m_current->log, m_queuedTotal, m_queuedTotal, false});
        if (m_current->throttle > 0) {
            // Each answer starts without credit, so time spent idle does not give it a burst.
            m_tokens = 0;
            m_lastRefill.start();
            m_throttleTimer.start();
        }
        pump();
    }

    // Caps this answer's body at the next fault that applies to it.
    qint64 bodyLimit(bool *isReset, bool *isStall) const
    {
        const Outgoing &o = *m_current;
        // The earlier fault wins. With a body of 1000 bytes, a reset after 600 and a stall after
        // 200, the limit is 200 and the answer stalls; at equal offsets the reset wins. A fault at
        // or past the end of the body never strikes, and a negative number of times means no limit
        // on repeats.
        qint64 limit = o.bodySize;
        *isReset = *isStall = false;
        if (!o.entry)
            return limit;
        const RouteEntry &e = *o.entry;
        if (o.resetAfter >= 0 && o.resetAfter < limit
            && (e.route.resetTimes < 0 || e.resetsDone < e.route.resetTimes)) {
            limit = o.resetAfter;
            *isReset = true;
        }
        if (o.stallAfter >= 0 && o.stallAfter < limit
            && (e.route.stallTimes < 0 || e.stallsDone < e.route.stallTimes)) {
            limit = o.stallAfter;
            *isReset = false;
            *isStall = true;
        }
        return limit;
    }

    // Called on each throttle tick and whenever the socket has written bytes; it sends what fits
    // now and returns. Extra calls do no harm, since the rate follows elapsed time and not the
    // number of calls.
    void pump()
    {
        if (m_closed || !m_current || m_resetting || m_stalled)
            return;
        Outgoing &o = *m_current;
        bool isReset = false, isStall = false;
        const qint64 limit = bodyLimit(&isReset, &isStall);
        if (o.throttle > 0) {
            // At 100000 bytes a second a 10 ms tick earns 1000 bytes and the cap is 5001. The
            // added 1 matters for slow rates: at 10 bytes a second the cap would be 0.5 and no
            // whole byte could ever be sent.
            const double cap = double(o.throttle) / 20 + 1; // at most 50 ms of burst
            m_tokens = qMin(cap, m_tokens + double(o.throttle) * double(m_lastRefill.nsecsElapsed()) / 1e9);
            m_lastRefill.restart();
        }
        while (o.queued < limit && m_socket->bytesToWrite() < kLowWater) {
            qint64 n = qMin(kBlockSize, limit - o.queued);
            if (o.throttle > 0) {
                n = qMin(n, qint64(m_tokens));
                if (n <= 0)
                    break;
                m_tokens -= double(n);
            }
            const QByteArray block = o.source(o.bodyOffset + o.queued, n);
            // The announced length can no longer be kept, so the connection is broken off.
            // hardReset() destroys the answer that o refers to, so nothing may touch it
            // afterwards.
            if (block.size() != n) {
                qWarning("FixtureServer: body source gave %lld bytes instead of %lld", qint64(block.size()), n);
                hardReset();
                return;
            }
            queue(block);
            o.queued += n;
            // The last span is this answer's, since spans are removed only once they are complete.
            m_spans.back().bodyEnd = m_queuedTotal;
        }
        if (o.queued < limit)
            return;
        if (isReset) {
            // Counted when the offset is reached, before the bytes are delivered, so a retry on
            // another connection already sees the new count.
            ++o.entry->resetsDone;
            beginReset();
        } else if (isStall) {
            // The connection stays open and silent. The answer remains current, so no later
            // request is served until one side closes.
            ++o.entry->stallsDone;
            m_stalled = true;
            m_throttleTimer.stop();
        } else if (o.excess > 0) {
            // Late enough that the client took the answer as ended and keeps the connection.
            const QByteArray extra(o.excess, 'x');
            // Clearing the excess keeps it from being sent twice, and the stall flag keeps a
            // bytesWritten signal from finishing the answer during the wait.
            o.excess = 0;
            m_throttleTimer.stop();
            m_stalled = true;
            QTimer::singleShot(30, this, [this, extra] {
                if (m_closed || !m_current)
                    return;
                // The span's end is left where it was, so these bytes do not show up in
                // bodyBytesSent.
                queue(extra);
                // Cleared first, because finishing may start the next answer at once, and its
                // pump() would return on this flag.
                m_stalled = false;
                finishAnswer();
            });
        } else {
            finishAnswer();
        }
    }

    void finishAnswer()
    {
        m_throttleTimer.stop();
        m_spans.back().complete = true;
        const bool close = m_current->closeAfter;
        m_current.reset();
        if (close) {
            // Stops further requests while Qt still writes out what is queued.
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        // A pipelined request may already be waiting in the input, and no new readyRead would
        // announce it.
        processInput();
    }

    // Lets the bytes before the reset reach the peer, then closes with RST.
    void beginReset()
    {
        m_resetting = true;
        m_throttleTimer.stop();
        auto *poll = new QTimer(this);
        poll->setInterval(1);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        connect(poll, &QTimer::timeout, this, [this, poll, started] {
            if (m_closed) {
                poll->deleteLater();
                return;
            }
            if (m_socket->bytesToWrite() > 0)
                m_socket->flush();
            // Both buffers have to be empty, because a reset throws away whatever the kernel has
            // not delivered. The time limit covers a client that has stopped reading.
            const bool drained = m_socket->bytesToWrite() == 0 && kernelOutQueue(m_socket) == 0;
            if (drained || started->elapsed() > kResetFlushLimitMs) {
                poll->deleteLater();
                hardReset();
            }
        });
        poll->start();
    }

    void queue(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_queuedTotal += bytes.size();
    }

    void onBytesWritten(qint64 n)
    {
        m_writtenTotal += n;
        while (!m_spans.empty()) {
            SentSpan &s = m_spans.front();
            // With a head of 100 bytes and a body of 1000, 600 bytes written means 500 of body.
            // The lower bound covers a head still going out, the upper one bytes that follow the
            // body.
            s.log->bodyBytesSent = qBound<qint64>(0, m_writtenTotal - s.bodyStart, s.bodyEnd - s.bodyStart);
            if (!s.complete || m_writtenTotal < s.bodyEnd)
                break;
            m_spans.pop_front();
        }
        pump();
    }

    void shutDown()
    {
        if (m_closed)
            return;
        // Set first, so the signals and timers that still fire find the connection closed.
        m_closed = true;
        m_throttleTimer.stop();
        // Frees the answer's concurrency slot now, without waiting for the deletion.
        m_current.reset();
        // Deletion is put off because the call may come from one of this object's own signal
        // handlers.
        deleteLater();
    }

    ServerCore *m_server;
    QTcpSocket *m_socket;
    const int m_id;
    const bool m_overCap; // opened beyond the server's connection cap
    QByteArray m_in;
    std::shared_ptr<FixtureRequest> m_head; // request whose body is still arriving
    qint64 m_bodyLeft = 0;
    bool m_chunked = false;
    bool m_http10 = false;
    // Null while the connection is idle.
    std::unique_ptr<Outgoing> m_current;
    std::deque<SentSpan> m_spans;
    // All bytes handed to the socket since it opened, heads and excess included; m_writtenTotal
    // follows on the same scale.
    qint64 m_queuedTotal = 0;
    qint64 m_writtenTotal = 0;
    QTimer m_throttleTimer;
    QElapsedTimer m_lastRefill;
    double m_tokens = 0;
    bool m_stalled = false;
    bool m_resetting = false;
    bool m_closing = false;
    bool m_closed = false;
};

} // namespace

void FixtureServer::Impl::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        connections.removeAll(nullptr);
        // With a cap of 2 the third open connection is marked. Marked connections count as open as
        // well.
        const bool overCap = maxConnections > 0 && connections.size() >= maxConnections;
        auto *conn = new FixtureConnection(this, socket, nextConnectionId++, overCap);
        connections.append(conn);
    }
}

// Among routes that fit, the one added first wins, so a catch-all belongs at the end. pathKnown is
// only ever set to true; the caller starts it at false.
std::shared_ptr<RouteEntry> ServerCore::match(const FixtureRequest &req, bool *pathKnown) const
{
    auto pathMatches = [&](const Route &r) {
        if (!r.host.isEmpty() && r.host.compare(req.host, Qt::CaseInsensitive) != 0)
            return false;
        if (r.path.endsWith(QLatin1Char('*')))
            return req.path.startsWith(QStringView(r.path).chopped(1));
        return req.path == r.path;
    };
    auto find = [&](auto &&methodOk) -> std::shared_ptr<RouteEntry> {
        for (const auto &e : routes)
            if (methodOk(e->route.method) && pathMatches(e->route))
                return e;
        return nullptr;
    };
    for (const auto &e : routes)
        if (pathMatches(e->route))
            *pathKnown = true;
    const QByteArray method = req.method;
    // A route made for HEAD is preferred wherever it stands in the list; otherwise the GET or "*"
    // route answers without its body.
    if (method == "HEAD") {
        if (auto e = find([](const QByteArray &m) { return m == "HEAD"; }))
            return e;
        return find([](const QByteArray &m) { return m == "GET" || m == "*"; });
    }
    return find([&](const QByteArray &m) { return m == method || m == "*"; });
}

FixtureServer::FixtureServer(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->server = new QTcpServer(this);
    // Raised so that a test opening many connections at once does not run into Qt's much lower
    // default.
    d->server->setMaxPendingConnections(1000);
    connect(d->server, &QTcpServer::newConnection, this, [this] { d->accept(); });
}

FixtureServer::~FixtureServer()
{
    d->server->close();
    // Deleted here because the QObject base would do it only after d is gone, and the connections
    // hold a pointer into it.
    for (const auto &c : std::as_const(d->connections))
        delete c.data();
}

bool FixtureServer::listen(quint16 port)
{
    // Reachable from this machine only. Port 0 lets the system choose a free one, which port()
    // then reports.
    return d->server->listen(QHostAddress::LocalHost, port);
}

quint16 FixtureServer::port() const
{
    return d->server->serverPort();
}

QUrl FixtureServer::url(const QString &pathAndQuery) const
{
    QString rest = pathAndQuery;
    if (!rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    // The path is put in last, so an escape such as %20 in it is not taken for a placeholder.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(rest));
}

// The reference is to the live route, so a caller can go on setting fields, and later requests see
// the change. It must not be used after clearRoutes().
Route &FixtureServer::addRoute(const Route &route)
{
    auto entry = std::make_shared<RouteEntry>();
    entry->route = route;
    d->routes.push_back(entry);
    return entry->route;
}

Route &FixtureServer::get(const QString &path, const QByteArray &body)
{
    Route r;
    r.path = path;
    r.body = body;
    return addRoute(r);
}

void FixtureServer::clearRoutes()
{
    // Answers under way hold their own reference to their entry and run to the end.
    d->routes.clear();
}

// A snapshot: byte counts in the copies do not grow while an answer continues.
QList<FixtureRequest> FixtureServer::requests() const
{
    QList<FixtureRequest> out;
    out.reserve(d->log.size());
    for (const auto &r : d->log)
        out.append(*r);
    return out;
}

QList<FixtureRequest> FixtureServer::requestsFor(const QString &path) const
{
    QList<FixtureRequest> out;
    // The logged path is decoded and has no query, so a request for "/get?id=1" is found under
    // "/get".
    for (const auto &r : d->log)
        if (r->path == path)
            out.append(*r);
    return out;
}

void FixtureServer::clearLog()
{
    d->log.clear();
}

// Sums over all logged requests for the path, retries included, and starts again from 0 after
// clearLog().
qint64 FixtureServer::bodyBytesSent(const QString &path) const
{
    qint64 total = 0;
    for (const auto &r : d->log)
        if (r->path == path)
            total += r->bodyBytesSent;
    return total;
}

void FixtureServer::limitConnections(int max, bool resetBeyond)
{
    // The cap is applied when a connection is accepted, so those already open keep their standing.
    d->maxConnections = max;
    d->resetBeyondMax = resetBeyond;
}

void FixtureServer::dropAllConnections()
{
    // The list is emptied first, so dropped connections no longer count towards the cap although
    // their deletion is still pending.
    const auto conns = d->connections;
    d->connections.clear();
    for (const auto &c : conns)
        if (c)
            c->hardReset();
}

// Runs the event loop while it waits, which lets a server in the same thread answer. The condition
// is tested many times, so it should have no side effects.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    // Asked once more, so a condition that came true just as the time ran out still counts.
    return pred();
}

} // namespace kestro::test
