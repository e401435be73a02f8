#include "extractors/ExtractorHttp.h"

#include "core/engine/EngineErrors.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>

namespace kestro {

namespace {

using http::headIsIn;
using http::waitOnReply;

int remainingMs(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(deadline.remainingTime());
}

// Qt reports an HTTP error status as an error of the reply; for us that is
// an answer like any other.
bool isTransferError(QNetworkReply *r)
{
    const int code = r->error();
    if (code == QNetworkReply::NoError)
        return false;
    const bool fromStatus = (code >= 201 && code <= 299) || code == QNetworkReply::ProtocolInvalidOperationError
                         || (code >= 401 && code <= 499);
    return !(fromStatus && headIsIn(r));
}

NetworkError timedOut()
{
    return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("Request timed out"));
}

bool isLoopback(const QString &host)
{
    const QHostAddress address(host);
    return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

HeaderList without(HeaderList headers, QByteArrayView name)
{
    headers.removeIf([name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    return headers;
}

HeaderList withoutCookie(HeaderList headers)
{
    return without(std::move(headers), "cookie");
}

bool staysOnSite(const QUrl &from, const QUrl &to)
{
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                        && to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    return !downgrade && isSameSite(from.host(), to.host());
}

QNetworkReply *issueWithBody(QNetworkAccessManager *nam, const QByteArray &method, const QNetworkRequest &request,
                             const QByteArray &body)
{
    if (body.isEmpty() && method != "POST" && method != "PUT")
        return http::issue(nam, method, request);
    return nam->sendCustomRequest(request, method, body);
}

} // namespace

std::optional<QString> HttpAnswer::header(const QString &lowerName) const
{
    const auto it = headers.constFind(lowerName);
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
}

ExtractorHttp::Request ExtractorHttp::Request::postJson(QUrl url, HeaderList headers, QByteArray json)
{
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    headers = without(std::move(headers), "content-type");
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    r.headers = std::move(headers);
    r.body = std::move(json);
    return r;
}

ExtractorHttp::ExtractorHttp(HostMap hostMap) : m_nam(new QNetworkAccessManager), m_hostMap(std::move(hostMap))
{
    http::configureManager(m_nam);
}

ExtractorHttp::~ExtractorHttp()
{
    close();
    m_nam->deleteLater();
}

void ExtractorHttp::close()
{
    for (QNetworkReply *r : m_nam->findChildren<QNetworkReply *>())
        http::abortRunning(r);
}

QCoro::Task<HttpAnswer> ExtractorHttp::send(Request request)
{
    QDeadlineTimer deadline = request.headTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                        : QDeadlineTimer(request.headTimeoutMs);
    QUrl url = request.url;
    QByteArray method = request.method;
    HeaderList headers = request.headers;
    QByteArray body = request.body;
    if (request.cookieAllowed && !request.cookieAllowed(url))
        headers = withoutCookie(headers);
    QList<HttpHop> hops;

    for (;;) {
        http::requireHttpUrl(url);
        QUrl wire = url;
        const QString host = url.host().toLower();
        if (const auto it = m_hostMap.constFind(host); it != m_hostMap.constEnd()) {
            wire.setScheme(it->scheme());
            wire.setHost(it->host());
            wire.setPort(it->port());
        } else if (!m_hostMap.isEmpty() && !isLoopback(host)) {
            throw NetworkError(QNetworkReply::HostNotFoundError, QStringLiteral("Host %1 not found").arg(host));
        }

        const QByteArray realHost = wire != url ? url.authority(QUrl::FullyEncoded).toUtf8() : QByteArray();
        QNetworkReply *raw = issueWithBody(m_nam, method, http::makeRequest(wire, headers, realHost), body);
        Reply reply(raw);
        while (reply.get() && !reply.get()->isFinished() && !headIsIn(reply.get())) {
            if (!deadline.isForever() && deadline.hasExpired())
                throw timedOut();
            auto wait = waitOnReply(reply.get(), remainingMs(deadline), true);
            if (!co_await wait)
                throw timedOut();
        }
        QNetworkReply *r = reply.get();
        if (!r)
            throw http::cancelledError();
        if (!headIsIn(r))
            throw NetworkError(r->error(), r->errorString());

        const int status = reply.status();
        auto next = http::redirectHop(reply, url, method, headers);
        if (!next || !request.followRedirects) {
            HttpAnswer answer;
            if (next)
                answer.location = next->url;
            answer.status = status;
            answer.url = url;
            answer.hops = std::move(hops);
            for (const auto &[name, value] : r->rawHeaderPairs()) {
                QString text = QString::fromUtf8(value);
                const QString key = QString::fromLatin1(name).toLower();
                if (key == QLatin1String("set-cookie"))
                    text.replace(QLatin1Char('\n'), QLatin1Char(','));
                answer.headers.insert(key, text);
            }
            answer.reply = std::move(reply);
            co_return answer;
        }
        reply.abort();
        hops.append({url, status, next->url});
        if (hops.size() > request.maxRedirects)
            throw NetworkError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
        if (!staysOnSite(url, next->url))
            next->headers = without(std::move(next->headers), "authorization");
        if (!body.isEmpty() || method == "POST") {
            if (status == 307 || status == 308) {
                if (!staysOnSite(url, next->url))
                    throw NetworkError(QNetworkReply::ProtocolUnknownError,
                                       QStringLiteral("Redirect would send the request body to another site"));
            } else {
                // What browsers do: the redirect is fetched with GET, the form stays behind.
                next->method = "GET";
                body.clear();
                next->headers = without(std::move(next->headers), "content-type");
            }
        }
        headers = std::move(next->headers);
        if (request.cookieAllowed && !request.cookieAllowed(next->url))
            headers = withoutCookie(headers);
        if (next->method != method)
            body.clear();
        method = std::move(next->method);
        url = std::move(next->url);
    }
}

QCoro::Task<HttpAnswer> ExtractorHttp::probe(Request request)
{
    auto sending = send(std::move(request));
    HttpAnswer answer = co_await std::move(sending);
    answer.reply.abort();
    co_return answer;
}

QCoro::Task<ExtractorHttp::Resolved> ExtractorHttp::resolveRedirects(Request request,
                                                                      std::function<bool(const QUrl &)> stopAt)
{
    Resolved resolved{request.url, {}};
    request.followRedirects = false;
    while (resolved.hops.size() < request.maxRedirects) {
        std::optional<HttpAnswer> answer;
        try {
            request.url = resolved.url;
            auto probing = probe(request);
            answer = co_await std::move(probing);
        } catch (const std::exception &) {
            break;
        }
        if (!answer->location || !isHttpUrl(*answer->location))
            break;
        resolved.hops.append({resolved.url, answer->status, *answer->location});
        if (!staysOnSite(resolved.url, *answer->location)) {
            request.headers = headersForRedirect(request.headers, resolved.url, *answer->location);
            request.headers = without(std::move(request.headers), "authorization");
        }
        if (request.cookieAllowed && !request.cookieAllowed(*answer->location))
            request.headers = withoutCookie(request.headers);
        resolved.url = *answer->location;
        if (stopAt && stopAt(resolved.url))
            break;
    }
    co_return resolved;
}

QCoro::Task<QByteArray> ExtractorHttp::readBody(HttpAnswer &answer, qint64 cap, int timeoutMs)
{
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QByteArray body;
    for (;;) {
        QNetworkReply *r = answer.reply.get();
        if (!r)
            throw http::cancelledError();
        body += r->readAll();
        if (body.size() > cap) {
            answer.reply.abort();
            throw NetworkError(QNetworkReply::UnknownContentError,
                               QStringLiteral("Answer larger than %1 bytes").arg(cap));
        }
        if (r->isFinished() && r->bytesAvailable() == 0) {
            if (isTransferError(r))
                throw NetworkError(r->error(), r->errorString());
            co_return body;
        }
        bool inTime = deadline.isForever() || !deadline.hasExpired();
        if (inTime) {
            auto wait = waitOnReply(r, remainingMs(deadline), false);
            inTime = co_await wait;
        }
        if (!inTime) {
            answer.reply.abort();
            throw timedOut();
        }
    }
}

} // namespace kestro
