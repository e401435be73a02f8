#pragma once

#include "core/engine/HttpClient.h"
#include "extractors/ExtractorConfig.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace kestro {

// One redirect that an answer came through.
struct HttpHop {
    QUrl url;   // the address that answered with the redirect
    int status = 0;
    QUrl location; // where it pointed, resolved
};

// The head of a final answer; the body is read with ExtractorHttp::readBody.
struct HttpAnswer {
    int status = 0;
    QUrl url; // the final address, as the code sees it (never the mapped one)
    QList<HttpHop> hops;
    QHash<QString, QString> headers; // names in lower case; Set-Cookie values joined with ","
    Reply reply;

    std::optional<QString> header(const QString &lowerName) const;
};

// The extractors' HTTP client over its own QNetworkAccessManager: follows
// redirects itself and records them, sends Cookie only where the request
// allows it (never to another site, never from https down to http), and
// sends requests for mapped hosts to their stand-in server with the real Host.
class ExtractorHttp {
public:
    explicit ExtractorHttp(HostMap hostMap = ExtractorConfig::current().hostMap);
    ~ExtractorHttp();
    ExtractorHttp(const ExtractorHttp &) = delete;
    ExtractorHttp &operator=(const ExtractorHttp &) = delete;

    struct Request {
        QByteArray method = "GET";
        QUrl url;
        HeaderList headers;
        QByteArray body; // sent with the method; dropped when a redirect changes the method
        int maxRedirects = 5;
        int headTimeoutMs = -1; // for the whole chain; negative: none
        // Where the Cookie header may go, on top of the same-site rule; null: anywhere.
        std::function<bool(const QUrl &)> cookieAllowed;
    };

    // Throws NetworkError (no connection, time-out, too many redirects, a
    // scheme other than http or https).
    QCoro::Task<HttpAnswer> send(Request request);

    // The whole body, at most `cap` bytes, within timeoutMs (negative: none).
    // Throws NetworkError on a transfer error, the time-out or a larger body.
    static QCoro::Task<QByteArray> readBody(HttpAnswer &answer, qint64 cap, int timeoutMs);

    void close();

private:
    QNetworkAccessManager *m_nam;
    HostMap m_hostMap;
};

} // namespace kestro
