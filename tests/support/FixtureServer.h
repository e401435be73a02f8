#pragma once

// An in-process HTTP/1.1 server on 127.0.0.1 for tests: routes by method, host
// and path, with ranges, status sequences, throttling, stalls, resets and a
// request log. Every subsystem's network tests use it.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

namespace kestro::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct FixtureRequest {
    int connectionId = 0; // same id for requests on one kept-alive connection
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QString path;       // decoded path without the query
    QByteArray host;    // Host header without the port
    HeaderList headers; // in order, repeated headers kept
    QByteArray body;
    std::optional<qint64> rangeStart; // from "Range: bytes=a-b"
    std::optional<qint64> rangeEnd;   // inclusive; empty for "a-"
    qint64 bodyBytesSent = 0;         // filled while the answer is sent
    int status = 0;                   // status line that was answered

    QByteArray header(const QByteArray &name) const; // first, case-insensitive
    QList<QByteArray> headerValues(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// What a handler answers. A body can be given whole or as a generator.
struct FixtureResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Large bodies: size and a function giving bytes [offset, offset+len).
    qint64 generatedSize = -1;
    std::function<QByteArray(qint64 offset, qint64 len)> generator{};
    // When set: the whole answer, head and body, sent byte for byte as given
    // (a broken one, for example); the connection closes after it.
    QByteArray raw{};
};

struct Route {
    QByteArray method = "GET"; // "*" for any; HEAD is answered by a GET route unless a HEAD route exists
    QByteArray host{};         // empty: any host
    QString path{};            // exact path; ends with "*" for a prefix match
    int status = 200;          // of a whole answer (an error page, for example); faults apply to it too

    // Static content. Range requests get 206 with Content-Range unless acceptRanges is false.
    QByteArray body{};
    qint64 generatedSize = -1; // instead of body: a deterministic body of this size (see patternBytes)
    HeaderList headers{};      // extra headers on every answer
    bool acceptRanges = true;  // false: Range ignored, whole body with 200, no Accept-Ranges
    bool sendContentLength = true;
    bool headAllowed = true; // false: HEAD gets 405
    quint32 seed = 0;        // seed of the generated body: change it to change the file's bytes
    // Validators sent on every answer when set; a Range whose If-Range matches
    // neither is answered whole with 200, as a server does when the file changed.
    QByteArray etag{};
    QByteArray lastModified{};
    qint64 announcedTotal = -1; // when set: the total in Content-Range, whatever the size
    qint64 maxAnswerBytes = -1; // when set: each ranged answer covers at most this many bytes

    // Statuses answered, in order, to the first requests of this route before it
    // serves normally (for example {503, 503, 503}). Each such answer has an empty body.
    QList<int> statusSequence{};
    HeaderList statusHeaders{}; // sent with those answers (for example Retry-After)
    // At most this many body answers at once; the others get 503 with statusHeaders. 0: no cap.
    int maxConcurrent = 0;
    // Beyond maxConcurrent the connection is reset instead of answered 503.
    bool resetOverCap = false;

    // Faults, applied to every body answer unless the limits below say otherwise.
    qint64 throttleBytesPerSecond = 0; // per connection; 0 = unthrottled
    // When set, the rate of each answer instead (its request's connectionId tells connections apart).
    std::function<qint64(const FixtureRequest &)> throttleFor{};
    qint64 resetAfterBytes = -1; // close the socket after this many body bytes
    int resetTimes = -1;         // how many answers get the reset (-1: all)
    qint64 stallAfterBytes = -1; // stop sending (socket kept open) after this many bytes
    int stallTimes = -1;         // how many answers stall (-1: all)
    int delayMs = 0;             // wait before the head is sent
    // Bytes sent a moment after each body, beyond its length, the connection
    // kept (a server whose lengths fall short of what it sends).
    qint64 excessBytes = 0;

    // A custom handler replaces all the above when set.
    std::function<FixtureResponse(const FixtureRequest &)> handler{};
};

class FixtureServer : public QObject {
    Q_OBJECT
public:
    explicit FixtureServer(QObject *parent = nullptr);
    ~FixtureServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns false when it cannot.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>" + path
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // Adds a route and returns it for further setting (the reference stays valid).
    Route &addRoute(const Route &route);
    Route &get(const QString &path, const QByteArray &body = {});
    void clearRoutes();

    // Every request received, in order of arrival.
    QList<FixtureRequest> requests() const;
    QList<FixtureRequest> requestsFor(const QString &path) const;
    void clearLog();

    // Total body bytes sent for a path, over all requests.
    qint64 bodyBytesSent(const QString &path) const;

    // At most this many connections open at once (0: no cap), as a server
    // that limits the connections per address: a request on one beyond it is
    // answered 503 (keeping the connection), or the connection is reset.
    void limitConnections(int max, bool resetBeyond = false);

    // Closes every open connection at once (simulates the server going away).
    void dropAllConnections();

    // The deterministic bytes of a generated body: byte i is a function of i
    // and the seed, so tests and checks can recompute any range.
    static QByteArray patternBytes(qint64 offset, qint64 len, quint32 seed = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Runs the event loop until pred() is true or the time runs out; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

} // namespace kestro::test
