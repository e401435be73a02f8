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

HeaderList withoutCookie(HeaderList headers)
{
    headers.removeIf([](const auto &h) { return h.first.compare("cookie", Qt::CaseInsensitive) == 0; });
    return headers;
}

} // namespace

std::optional<QString> HttpAnswer::header(const QString &lowerName) const
{
    const auto it = headers.constFind(lowerName);
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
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
    for (QNetworkReply *r : m_nam->findChildren<QNetworkReply *>()) {
        if (r->isRunning())
            r->abort();
    }
}

QCoro::Task<HttpAnswer> ExtractorHttp::send(Request request)
{
    QDeadlineTimer deadline = request.headTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                        : QDeadlineTimer(request.headTimeoutMs);
    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    HeaderList headers = request.headers;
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
        const QNetworkRequest wireRequest = http::makeRequest(wire, headers, realHost);
        QNetworkReply *raw = body.isEmpty() ? http::issue(m_nam, method, wireRequest)
                                            : m_nam->sendCustomRequest(wireRequest, method, body);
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
        if (!next) {
            HttpAnswer answer;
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
        headers = std::move(next->headers);
        if (request.cookieAllowed && !request.cookieAllowed(next->url))
            headers = withoutCookie(headers);
        if (next->method != method)
            body.clear();
        method = std::move(next->method);
        url = std::move(next->url);
    }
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
