#include "extractors/ExtractorHttp.h"

#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"

#include <QDeadlineTimer>
#include <QHostAddress>

namespace kestro {

namespace {

int remainingMs(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
}

NetworkError timedOut()
{
    return NetworkError(NetFailure::timedOut, uiText("errTimedOut"));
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

} // namespace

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

ExtractorHttp::ExtractorHttp(HostMap hostMap)
    : m_hostMap(std::move(hostMap)), m_client(std::make_unique<HttpClient>(policy()))
{
}

ExtractorHttp::~ExtractorHttp()
{
    close();
}

HttpClient::Policy ExtractorHttp::policy() const
{
    HttpClient::Policy p;
    p.standIns = m_hostMap;
    p.decodeEncodings = true;
    return p;
}

void ExtractorHttp::close()
{
    // Stops what runs; the next request goes out as before.
    m_client->close();
    m_client = std::make_unique<HttpClient>(policy());
}

QCoro::Task<HttpAnswer> ExtractorHttp::send(Request request)
{
    QDeadlineTimer deadline =
        request.headTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(request.headTimeoutMs);
    QUrl url = request.url;
    QByteArray method = request.method;
    HeaderList headers = request.headers;
    QByteArray body = request.body;
    if (request.cookieAllowed && !request.cookieAllowed(url))
        headers = withoutCookie(headers);
    QList<HttpHop> hops;

    for (;;) {
        http::requireHttpUrl(url);
        const QString host = url.host().toLower();
        if (!m_hostMap.isEmpty() && !m_hostMap.contains(host) && !isLoopback(host))
            throw NetworkError(NetFailure::hostNotFound, QStringLiteral("Host %1 not found").arg(host));
        if (!deadline.isForever() && deadline.hasExpired())
            throw timedOut();
        Reply reply;
        try {
            auto sending = m_client->sendOne(method, url, headers, body, remainingMs(deadline));
            reply = co_await std::move(sending);
        } catch (const NetworkError &e) {
            if (e.code() == NetFailure::timedOut && !deadline.isForever())
                throw timedOut();
            throw;
        }

        const int status = reply.status();
        auto next = http::redirectHop(reply, url, method, headers);
        if (!next || !request.followRedirects) {
            HttpAnswer answer;
            if (next)
                answer.location = next->url;
            answer.status = status;
            answer.url = url;
            answer.hops = std::move(hops);
            answer.headers = reply.headers();
            answer.reply = std::move(reply);
            co_return answer;
        }
        reply.abort();
        hops.append({url, status, next->url});
        if (hops.size() > request.maxRedirects)
            throw NetworkError(NetFailure::tooManyRedirects, QStringLiteral("Too many redirects"));
        if (!staysOnSite(url, next->url))
            next->headers = without(std::move(next->headers), "authorization");
        if (!body.isEmpty() || method == "POST") {
            if (status == 307 || status == 308) {
                if (!staysOnSite(url, next->url))
                    throw NetworkError(NetFailure::refusedAddress,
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
    QByteArray block(qsizetype(std::min<qint64>(HttpClient::kBlockSize, cap + 1)), Qt::Uninitialized);
    for (;;) {
        if (!deadline.isForever() && deadline.hasExpired()) {
            answer.reply.abort();
            throw timedOut();
        }
        qint64 n = 0;
        try {
            auto reading = answer.reply.readBlock(block.data(), block.size(), remainingMs(deadline));
            n = co_await std::move(reading);
        } catch (const NetworkError &e) {
            if (e.code() == NetFailure::timedOut)
                throw timedOut();
            throw;
        }
        if (n == 0)
            co_return body;
        body.append(block.constData(), qsizetype(n));
        if (body.size() > cap) {
            answer.reply.abort();
            throw NetworkError(NetFailure::answerTooLarge, QStringLiteral("Answer larger than %1 bytes").arg(cap));
        }
    }
}

} // namespace kestro
