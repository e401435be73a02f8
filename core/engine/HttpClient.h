#pragma once

#include "core/engine/HttpHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkRequest;

namespace kestro {

class NetworkError;

namespace http {
class WireExchange;
struct WirePool;
} // namespace http

// One answer, read by Qt (a QNetworkReply) or off the socket by our own reader
// (see HttpClient). Owns what it reads from (aborted and released when
// dropped); the QNetworkReply pointer turns null when the client goes away
// underneath.
class Reply {
public:
    Reply() = default;
    explicit Reply(QNetworkReply *reply) : m_reply(reply) {}
    explicit Reply(std::shared_ptr<http::WireExchange> wire);
    Reply(Reply &&other) noexcept
        : m_reply(std::exchange(other.m_reply, nullptr)), m_wire(std::exchange(other.m_wire, nullptr)),
          m_url(std::move(other.m_url)) {}
    Reply &operator=(Reply &&other) noexcept;
    ~Reply() { release(); }

    // Null for an answer read off the socket.
    QNetworkReply *get() const { return m_reply.data(); }
    // The address that gave this answer, after redirects (as the caller sees
    // it, never a stand-in's); empty when not known.
    const QUrl &url() const { return m_url; }
    void setUrl(QUrl url) { m_url = std::move(url); }
    int status() const;
    std::optional<QByteArray> header(QByteArrayView name) const;
    ResponseHeaders headers() const;
    // Stops the transfer at once; the body is not read.
    void abort();

    // The next block of the body into buf (at most max bytes): its size, or 0
    // at the end of the body. Throws NetworkError when the transfer fails, and a
    // time-out when no byte arrives for stallMs while holding() is false.
    QCoro::Task<qint64> readBlock(char *buf, qint64 max, int stallMs, const std::function<bool()> &holding = {});
    // Body bytes that came in and wait in our memory to be read.
    qint64 bufferedBytes() const;
    // Of the body bytes handed out, those whose framing checked out: after a
    // chunked body fails, the bytes of its last chunk may be the server's
    // framing rather than the file. -1: not known (an answer read by Qt).
    qint64 confirmedBodyBytes() const;

private:
    void release();
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<http::WireExchange> m_wire;
    QUrl m_url;
};

// One HTTP client with its own connections, kept open from one answer to the
// next. HTTP/1.1, identity encoding, no cookie jar, no proxy, and redirects
// followed here so that only http and https are followed and the site's Cookie
// and Referer do not travel to another site.
//
// Answers are read off a QTcpSocket (QSslSocket for https) on this thread by
// our own parser (HttpWire.h). QNetworkAccessManager takes a broken or cut
// chunked body for a whole one, and its network thread copies every block
// several times and signals across threads; so it only reads what must be
// decoded (Policy::decodeEncodings).
class HttpClient {
public:
    // What a TLS socket buffers before the client stops reading it (a paused
    // transfer holds little in memory), and the block the engine reads at a time.
    static constexpr qint64 kReadBufferSize = 128 * 1024;
    static constexpr qint64 kBlockSize = 256 * 1024;
    static constexpr int kMaxRedirects = 20;

    // What a client may reach beyond the defaults.
    struct Policy {
        // Every address, redirects included, must be https (an http hop fails).
        bool httpsOnly = false;
        // Real host (lower-case) to the server that answers for it, such as
        // "http://127.0.0.1:4711" (tests, the bench): the request goes there
        // with the real host as Host, and the rules above see the real address.
        QHash<QString, QUrl> standIns;
        // Lets Qt ask for the encodings it knows and hand out the decoded
        // body (for a server that encodes whatever it is asked): these
        // answers are read by QNetworkAccessManager.
        bool decodeEncodings = false;
    };

    HttpClient();
    explicit HttpClient(Policy policy);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends the request and waits for the head of the final answer (after
    // redirects). headTimeoutMs < 0: no limit. Throws NetworkError.
    QCoro::Task<Reply> send(QByteArray method, QUrl url, HeaderList headers, int headTimeoutMs = -1);

    // Aborts every open request; later sends fail at once.
    void close();
    bool isClosed() const { return m_closed; }

private:
    // One request over our own reader; `peerName` is the real host (TLS checks it).
    QCoro::Task<Reply> sendWire(QByteArray method, QUrl wire, QByteArray host, QString peerName, HeaderList headers,
                                int headTimeoutMs);

    QNetworkAccessManager *m_nam = nullptr; // made when first needed
    Policy m_policy;
    QList<QPointer<QNetworkReply>> m_open;
    std::shared_ptr<http::WirePool> m_pool;
    QList<std::weak_ptr<http::WireExchange>> m_wires;
    bool m_closed = false;
};

bool isHttpUrl(const QUrl &url);

// The pieces every HTTP client of the program is built from, so that the
// transfer client and the extractors' client send and follow alike.
namespace http {

// No proxy, no automatic redirects, no HSTS upgrades.
void configureManager(QNetworkAccessManager *nam);
// HTTP/1.1, no cookie jar, no cache, the headers in order, identity encoding
// unless the headers ask otherwise; `host` (when given) is sent as Host first.
// identity false: Qt asks for its encodings and decodes the body.
QNetworkRequest makeRequest(const QUrl &url, const HeaderList &headers, const QByteArray &host = {}, bool identity = true);
QNetworkReply *issue(QNetworkAccessManager *nam, const QByteArray &method, const QNetworkRequest &request);
// Aborts a reply that is still running. One that failed or answered an error
// status finishes by itself: aborting it as well makes Qt report a second
// error ("Internal problem, this method must only be called once").
void abortRunning(QNetworkReply *reply);

bool headIsIn(QNetworkReply *reply);
// Waits for the head (or for body data) of a reply, its end, or a time limit
// (negative: none); false when the time limit ran out.
QCoro::Task<bool> waitOnReply(QNetworkReply *reply, int timeoutMs, bool forHead);

// Throws NetworkError for a scheme other than http or https.
void requireHttpUrl(const QUrl &url);
NetworkError cancelledError();

// The next request after a redirect answer: where it goes, the method (a 303
// turns anything but HEAD into GET) and the headers (headersForRedirect).
struct RedirectHop {
    QUrl url;
    QByteArray method;
    HeaderList headers;
};
// None when the answer is final (not 301, 302, 303, 307, 308, or no Location).
std::optional<RedirectHop> redirectHop(const Reply &reply, const QUrl &url, const QByteArray &method,
                                       const HeaderList &headers);

} // namespace http

// What a transfer does with a referer that is not an absolute http(s) address.
enum class RefererRule {
    SendWithoutOrigin,
    Refuse, // throws EngineError ("errBadUrl")
};

// Request headers of a transfer, in order: User-Agent, Cookie, Referer, Origin.
// The values come from outside and are stripped of line breaks and NUL.
HeaderList transferHeaders(const QByteArray &userAgent, const QString &cookie, const QString &referer,
                           RefererRule rule);

// The headers to send to a redirect target: Cookie, Referer and Origin go
// only to the same site and never from https down to http.
HeaderList headersForRedirect(const HeaderList &headers, const QUrl &from, const QUrl &to);
bool isSameSite(const QString &hostA, const QString &hostB);

} // namespace kestro
