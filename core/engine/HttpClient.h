#pragma once

#include "core/engine/HttpHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class NetworkError;

namespace http {
class CurlExchange;
class TransferCookies;
} // namespace http

// One answer of HttpClient. Owns its transfer: dropping it stops the transfer
// (a body read to its end leaves its connection for the next request).
class Reply {
public:
    Reply() = default;
    explicit Reply(std::shared_ptr<http::CurlExchange> exchange);
    Reply(Reply &&other) noexcept : m_x(std::exchange(other.m_x, nullptr)) { }
    Reply &operator=(Reply &&other) noexcept;
    ~Reply() { release(); }

    int status() const;
    // The address that answered (after the redirects sent gave this answer).
    QUrl url() const;
    std::optional<QByteArray> header(QByteArrayView name) const;
    ResponseHeaders headers() const;
    // Stops the transfer at once; the body is not read.
    void abort();

    // The next block of the body into buf (at most max bytes): its size, or 0
    // at the end of the body. Throws NetworkError when the transfer fails, and a
    // time-out when no byte arrives for stallMs while holding() is false.
    QCoro::Task<qint64> readBlock(char *buf, qint64 max, int stallMs, const std::function<bool()> &holding = {});
    // The same, as bytes of their own: a whole buffer changes hands without a copy.
    QCoro::Task<QByteArray> takeBlock(qint64 max, int stallMs, const std::function<bool()> &holding = {});
    // Gives a block that takeBlock handed out back for later bytes (kept only
    // when nothing else holds it), which spares allocating fresh memory.
    void recycle(QByteArray bytes);
    // Hands the body to `sink` as it comes off the connection, instead of
    // keeping it for readBlock, which then hands out nothing and returns 0 at
    // the end of the body. A sink that throws ends the transfer, and readBlock
    // throws that error. Bytes already kept go to the sink at once.
    void streamBodyTo(std::function<void(QByteArrayView)> sink);
    // Body bytes that came in and wait in our memory to be read.
    qint64 bufferedBytes() const;
    // Of the body bytes handed out, those whose framing checked out: after a
    // chunked body fails, the bytes of its last chunk may be the server's
    // framing rather than the file. -1: not known (a decoded answer).
    qint64 confirmedBodyBytes() const;

private:
    void release();
    std::shared_ptr<http::CurlExchange> m_x;
};

// One redirect that an answer came through.
struct HttpHop {
    QUrl url; // the address that answered with the redirect
    int status = 0;
    QUrl location; // where it pointed, resolved
};

// One request as it is first sent.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    // Sent with the request. A 301, 302 or 303 answer to a POST turns it into
    // a GET without body; a 307 or 308 sends the body again, but only to the
    // same site over the same or a safer scheme.
    QByteArray body{};
};

// How a request is followed through its redirects. Every client of the
// program follows by this one loop (HttpClient::follow) with its own values;
// the rules that no value changes: only http and https are followed, the
// site's Cookie, Referer and Origin stay on the site and never go from https
// down to http, and credentials (Authorization) never go to another host.
struct RequestPolicy {
    // Redirects followed; the answer to the last one is final. Past it, one
    // more redirect fails (TooManyRedirectsError) or, with handBackPastLimit,
    // is the answer.
    int maxRedirects = 20;
    bool handBackPastLimit = false;
    // Cookies the answers set go to the later hops of their site.
    bool carryCookies = true;
    // Until the head of an answer (negative: no limit): for each hop, or with
    // limitWholeChain for all of them together.
    int headTimeoutMs = -1;
    bool limitWholeChain = false;
    // Where the request's own Cookie header may go, on top of the site rule; null: anywhere.
    std::function<bool(const QUrl &)> cookieAllowed{};
    // A redirect to an address this accepts is the answer, not followed.
    std::function<bool(const QUrl &)> stopBefore{};
};

// The way a request came: the redirects followed and, when a redirect is the
// answer (stopped, or past the limit), where it points. After a failure it
// holds the redirects followed until then.
struct RedirectTrail {
    QList<HttpHop> hops;
    std::optional<QUrl> location;
};

// One HTTP client over libcurl's multi interface on this thread's event loop
// (CurlMulti), whose connections are kept for every client of the thread.
// HTTP/1.1, identity encoding, no cookie jar, no proxy, and redirects followed
// here by RequestPolicy.
class HttpClient {
public:
    // What a transfer holds in memory before it stops taking from its
    // connection (a paused transfer holds little), and the block the engine
    // reads at a time.
    static constexpr qint64 kReadBufferSize = 128 * 1024;
    static constexpr qint64 kBlockSize = 256 * 1024;
    static constexpr int kConnectMsPerAddress = 5000;

    // What a client may reach beyond the defaults.
    struct Policy {
        // Every address, redirects included, must be https (an http hop fails).
        bool httpsOnly = false;
        // Real host (lower-case) to the server that answers for it, such as
        // "http://127.0.0.1:4711" (tests, the bench): the request goes there
        // with the real host as Host and TLS name, and the rules above see the
        // real address.
        QHash<QString, QUrl> standIns;
        // Asks for the encodings libcurl knows and hands out the decoded body
        // (for a server that encodes whatever it is asked).
        bool decodeEncodings = false;
        // Certificates (PEM) trusted besides the system's (tests, the bench).
        QByteArray extraCaCertificates{};
        // Real host (lower-case) to the addresses its name resolves to (tests).
        QHash<QString, QStringList> addresses{};
        // How long each address of a host may take to connect before the next
        // one is tried (libcurl would share one limit among them all). -1: libcurl's.
        int connectMsPerAddress = kConnectMsPerAddress;
        // A plain body (not chunked) waits in libcurl until it is read or
        // streamed, instead of filling our buffer meanwhile: for bodies
        // streamed to a sink (streamBodyTo). One announced shorter than
        // kReadBufferSize is kept here whole, so that its transfer ends at once.
        bool holdBodyUntilAsked = false;
        // A host without a stand-in is not reached unless it is this
        // machine's (tests: nothing leaves the machine).
        bool standInsOnly = false;
    };

    HttpClient();
    explicit HttpClient(Policy policy);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends the request and waits for the head of the final answer (after
    // redirects, as `policy` says). With carryCookies, the cookies the answers
    // set go to the later hops and, with `cookies`, to the later requests of
    // the transfer that owns it. `trail`, when given, records the way. Throws
    // NetworkError.
    QCoro::Task<Reply> follow(HttpRequest request, RequestPolicy policy, http::TransferCookies *cookies = nullptr,
                              RedirectTrail *trail = nullptr);

    // follow() with the default policy: headTimeoutMs for each hop (< 0: no limit).
    QCoro::Task<Reply> send(QByteArray method, QUrl url, HeaderList headers, int headTimeoutMs = -1,
                            http::TransferCookies *cookies = nullptr);

    // One request, with a body when given; a redirect answer comes back as it
    // is. Throws NetworkError.
    QCoro::Task<Reply> sendOne(QByteArray method, QUrl url, HeaderList headers, QByteArray body = {},
                               int headTimeoutMs = -1);

    // Aborts every open request; later sends fail at once.
    void close();
    bool isClosed() const { return m_closed; }

private:
    Policy m_policy;
    QList<std::weak_ptr<http::CurlExchange>> m_open;
    bool m_closed = false;
};

bool isHttpUrl(const QUrl &url);

// The pieces every HTTP client of the program is built from, so that the
// transfer client and the extractors' client send and follow alike.
namespace http {

// Whether the body is sent in an encoding rather than as the file's own bytes
// (isEncoded of its headers), except for gzip data sent "Content-Encoding:
// gzip" (type application/gzip or application/x-gzip, or a name ending .gz or
// .tgz): those bytes are the file, as browsers take them.
bool isEncoded(const Reply &reply);

// Cookies that the answers of one transfer set, for its later requests: each
// goes back only to the host that set it (or the domain it names, within that
// host's site), never to another site, and none outlives the transfer.
class TransferCookies {
public:
    void take(const Reply &reply, const QUrl &from);
    // The Cookie header for `to`: the given one with the cookies set meanwhile.
    void apply(HeaderList &headers, const QUrl &to) const;

private:
    struct Cookie {
        QByteArray name, value;
        QString host, domain;
        bool secure = false;
    };
    QList<Cookie> m_cookies;
};

// Addresses ("ip|port") that lately did not answer a connect in time, which
// fresh connections pass over while the host has others.
QSet<QString> unansweredAddresses();
void noteUnanswered(const QString &address);

// Whether libcurl here decodes a body sent in this Content-Encoding.
bool canDecode(const QByteArray &coding);

// The headers without those of this name (any letter case).
HeaderList without(HeaderList headers, QByteArrayView name);
// Whether a redirect from `from` to `to` stays on the site, not down from https to http.
bool staysOnSite(const QUrl &from, const QUrl &to);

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
// only to the same site, Authorization only to the same host, and none of
// them from https down to http.
HeaderList headersForRedirect(const HeaderList &headers, const QUrl &from, const QUrl &to);
bool isSameSite(const QString &hostA, const QString &hostB);

} // namespace kestro
