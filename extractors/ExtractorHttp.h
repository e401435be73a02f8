#pragma once

#include "core/engine/HttpClient.h"
#include "extractors/ExtractorConfig.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The head of a final answer; the body is read with ExtractorHttp::readBody.
struct HttpAnswer {
    int status = 0;
    QUrl url; // the final address, as the code sees it (never the mapped one)
    QList<HttpHop> hops;
    ResponseHeaders headers;
    Reply reply;
    // A redirect answer handed back by a request that does not follow: where it points, resolved.
    std::optional<QUrl> location;

    // The header's value as text (see ResponseHeaders::text).
    std::optional<QString> header(const QString &name) const { return headers.text(name.toLatin1()); }
};

// The extractors' HTTP client over HttpClient (bodies decoded): follows
// redirects by HttpClient's RequestPolicy with its own values (5 hops, no
// cookies carried, one time limit for the chain) and records them, sends
// Cookie only where the request allows it (never to another site, never from
// https down to http), and sends requests for mapped hosts to their stand-in
// server with the real Host.
class ExtractorHttp {
public:
    // Requests for a host of `hostMap` go to its stand-in (see HostMap).
    explicit ExtractorHttp(HostMap hostMap);
    ~ExtractorHttp();
    ExtractorHttp(const ExtractorHttp &) = delete;
    ExtractorHttp &operator=(const ExtractorHttp &) = delete;

    struct Request {
        QByteArray method = "GET";
        QUrl url;
        HeaderList headers;
        int maxRedirects = 5;
        int headTimeoutMs = -1; // for the whole chain; negative: none
        // Where the Cookie header may go, on top of the same-site rule; null: anywhere.
        std::function<bool(const QUrl &)> cookieAllowed;
        // Sent with the request. A 301, 302 or 303 answer to a POST turns it
        // into a GET without body; a 307 or 308 sends the body again, but
        // only to the same site over the same or a safer scheme.
        QByteArray body;
        // False: a redirect answer comes back as it is, with its location.
        bool followRedirects = true;

        // A POST of a JSON text.
        static Request postJson(QUrl url, HeaderList headers, QByteArray json);
    };

    // Throws NetworkError (no connection, time-out, too many redirects, a
    // scheme other than http or https, a body a redirect may not resend).
    QCoro::Task<HttpAnswer> send(Request request);

    // The status and head of the answer only: its body is aborted unread.
    QCoro::Task<HttpAnswer> probe(Request request);

    // Follows redirects one hop at a time, each decided from its head with
    // the body aborted, waiting headTimeoutMs per hop. Stops before a
    // Location that is not http(s), and at one that stopAt accepts; any
    // failure ends the hops. Never throws: the address reached so far.
    struct Resolved {
        QUrl url;
        QList<HttpHop> hops;
    };
    QCoro::Task<Resolved> resolveRedirects(Request request, std::function<bool(const QUrl &)> stopAt = {});

    // The whole body, at most `cap` bytes, within timeoutMs (negative: none).
    // Throws NetworkError on a transfer error, the time-out or a larger body.
    static QCoro::Task<QByteArray> readBody(HttpAnswer &answer, qint64 cap, int timeoutMs);

    void close();

private:
    HttpClient::Policy policy() const;
    static RequestPolicy requestPolicy(const Request &request);

    HostMap m_hostMap;
    std::unique_ptr<HttpClient> m_client;
};

} // namespace kestro
