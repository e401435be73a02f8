#include "extractors/ExtractorHttp.h"

#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>

namespace kestro {

namespace {

bool headIsIn(QNetworkReply *r)
{
    return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(deadline.remainingTime());
}

// Waits until the reply has its head (or, for the body, more bytes), ends,
// or the time runs out; false on the time-out.
QCoro::Task<bool> waitOnReply(QNetworkReply *reply, int timeoutMs, bool forHead)
{
    engine::AsyncEvent woke;
    engine::AsyncEvent *event = &woke;
    auto wake = [event] { event->set(); };
    const QList<QMetaObject::Connection> conns = {
        QObject::connect(reply, &QNetworkReply::finished, wake),
        QObject::connect(reply, &QObject::destroyed, wake),
        forHead ? QObject::connect(reply, &QNetworkReply::metaDataChanged, wake)
                : QObject::connect(reply, &QIODevice::readyRead, wake),
    };
    const bool inTime = co_await woke.wait(timeoutMs);
    for (const auto &c : conns)
        QObject::disconnect(c);
    co_return inTime;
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
    m_nam->setProxy(QNetworkProxy::NoProxy);
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_nam->setStrictTransportSecurityEnabled(false);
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
    HeaderList headers = request.headers;
    if (request.cookieAllowed && !request.cookieAllowed(url))
        headers = withoutCookie(headers);
    QList<HttpHop> hops;

    for (;;) {
        if (!isHttpUrl(url))
            throw NetworkError(QNetworkReply::ProtocolUnknownError,
                               QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        QUrl wire = url;
        const QString host = url.host().toLower();
        if (const auto it = m_hostMap.constFind(host); it != m_hostMap.constEnd()) {
            wire.setScheme(it->scheme());
            wire.setHost(it->host());
            wire.setPort(it->port());
        } else if (!m_hostMap.isEmpty() && !isLoopback(host)) {
            throw NetworkError(QNetworkReply::HostNotFoundError, QStringLiteral("Host %1 not found").arg(host));
        }

        QNetworkRequest req(wire);
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (wire != url)
            req.setRawHeader("Host", url.authority(QUrl::FullyEncoded).toUtf8());
        for (const auto &[name, value] : std::as_const(headers))
            req.setRawHeader(name, value);
        if (!req.hasRawHeader("Accept-Encoding"))
            req.setRawHeader("Accept-Encoding", "identity");

        QNetworkReply *raw = method == "HEAD" ? m_nam->head(req)
                           : method == "GET"  ? m_nam->get(req)
                                              : m_nam->sendCustomRequest(req, method);
        Reply reply(raw);
        while (reply.get() && !reply.get()->isFinished() && !headIsIn(reply.get())) {
            if (!deadline.isForever() && deadline.hasExpired())
                throw timedOut();
            if (!co_await waitOnReply(reply.get(), remainingMs(deadline), true))
                throw timedOut();
        }
        QNetworkReply *r = reply.get();
        if (!r)
            throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
        if (!headIsIn(r))
            throw NetworkError(r->error(), r->errorString());

        const int status = reply.status();
        const auto location = reply.header("location");
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !location) {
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
        const QUrl target = url.resolved(QUrl::fromEncoded(location->trimmed()));
        reply.abort();
        hops.append({url, status, target});
        if (hops.size() > request.maxRedirects)
            throw NetworkError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
        headers = headersForRedirect(headers, url, target);
        if (request.cookieAllowed && !request.cookieAllowed(target))
            headers = withoutCookie(headers);
        if (status == 303 && method != "HEAD")
            method = "GET";
        url = target;
    }
}

QCoro::Task<QByteArray> ExtractorHttp::readBody(HttpAnswer &answer, qint64 cap, int timeoutMs)
{
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QByteArray body;
    for (;;) {
        QNetworkReply *r = answer.reply.get();
        if (!r)
            throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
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
        if ((!deadline.isForever() && deadline.hasExpired())
            || !co_await waitOnReply(r, remainingMs(deadline), false)) {
            answer.reply.abort();
            throw timedOut();
        }
    }
}

} // namespace kestro
