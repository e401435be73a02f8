#include "core/engine/HttpClient.h"

#include "core/base/SiteKey.h"

#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>


namespace kestro {

using engine::resumeLater;

namespace http {

bool headIsIn(QNetworkReply *r)
{
    return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QCoro::Task<bool> waitOnReply(QNetworkReply *reply, int timeoutMs, bool forHead)
{
    // Frame-local state behind a bare-pointer awaiter: GCC 12 may destroy
    // co_await temporaries twice, which only trivial ones survive.
    struct State {
        QPointer<QNetworkReply> reply;
        int timeoutMs = -1;
        bool forHead = false;
        bool fired = false;
        bool timedOut = false;
        std::coroutine_handle<> handle;
        QList<QMetaObject::Connection> conns;
        QTimer timer;

        void fire(bool byTimer)
        {
            if (fired)
                return;
            fired = true;
            timedOut = byTimer;
            for (const auto &c : std::as_const(conns))
                QObject::disconnect(c);
            timer.stop();
            resumeLater(handle);
        }
    } state;
    state.reply = reply;
    state.timeoutMs = timeoutMs;
    state.forHead = forHead;

    struct Awaiter {
        State *s;
        bool await_ready() const
        {
            QNetworkReply *r = s->reply.data();
            if (!r || r->isFinished())
                return true;
            return s->forHead ? headIsIn(r) : r->bytesAvailable() > 0;
        }
        void await_suspend(std::coroutine_handle<> h)
        {
            State *st = s;
            st->handle = h;
            auto wake = [st] { st->fire(false); };
            QNetworkReply *r = st->reply.data();
            st->conns << QObject::connect(r, &QNetworkReply::finished, wake) << QObject::connect(r, &QObject::destroyed, wake);
            if (st->forHead)
                st->conns << QObject::connect(r, &QNetworkReply::metaDataChanged, wake);
            else
                st->conns << QObject::connect(r, &QIODevice::readyRead, wake);
            if (st->timeoutMs >= 0) {
                st->timer.setSingleShot(true);
                QObject::connect(&st->timer, &QTimer::timeout, [st] { st->fire(true); });
                st->timer.start(st->timeoutMs);
            }
        }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{&state};
    co_return !state.timedOut;
}

NetworkError cancelledError()
{
    return NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

void requireHttpUrl(const QUrl &url)
{
    if (!isHttpUrl(url))
        throw NetworkError(QNetworkReply::ProtocolUnknownError,
                           QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
}

void configureManager(QNetworkAccessManager *nam)
{
    nam->setProxy(QNetworkProxy::NoProxy);
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    nam->setStrictTransportSecurityEnabled(false);
}

QNetworkRequest makeRequest(const QUrl &url, const HeaderList &headers, const QByteArray &host, bool identity)
{
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!host.isEmpty())
        req.setRawHeader("Host", host);
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    if (identity && !req.hasRawHeader("Accept-Encoding"))
        req.setRawHeader("Accept-Encoding", "identity");
    return req;
}

void abortRunning(QNetworkReply *reply)
{
    if (!reply || !reply->isRunning() || reply->error() != QNetworkReply::NoError)
        return;
    // An error answer fails by itself once its body is in, maybe just now on
    // the network thread; releasing the reply stops it.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return;
    reply->abort();
}

QNetworkReply *issue(QNetworkAccessManager *nam, const QByteArray &method, const QNetworkRequest &request)
{
    return method == "HEAD" ? nam->head(request)
         : method == "GET"  ? nam->get(request)
                            : nam->sendCustomRequest(request, method);
}

std::optional<RedirectHop> redirectHop(const Reply &reply, const QUrl &url, const QByteArray &method,
                                       const HeaderList &headers)
{
    const int status = reply.status();
    const auto location = reply.header("location");
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || !location)
        return std::nullopt;
    RedirectHop hop;
    hop.url = url.resolved(QUrl::fromEncoded(location->trimmed()));
    hop.method = status == 303 && method != "HEAD" ? QByteArray("GET") : method;
    hop.headers = headersForRedirect(headers, url, hop.url);
    return hop;
}

} // namespace http

using http::abortRunning;
using http::cancelledError;
using http::headIsIn;
using http::waitOnReply;

Reply &Reply::operator=(Reply &&other) noexcept
{
    if (this != &other) {
        release();
        m_reply = std::exchange(other.m_reply, nullptr);
    }
    return *this;
}

int Reply::status() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

std::optional<QByteArray> Reply::header(QByteArrayView name) const
{
    return headers().value(name);
}

ResponseHeaders Reply::headers() const
{
    return m_reply ? ResponseHeaders(m_reply->rawHeaderPairs()) : ResponseHeaders();
}

void Reply::abort()
{
    abortRunning(m_reply.data());
}

void Reply::release()
{
    if (!m_reply)
        return;
    abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

QCoro::Task<qint64> Reply::readBlock(char *buf, qint64 max, int stallMs, const std::function<bool()> &holding)
{
    for (;;) {
        QNetworkReply *r = m_reply.data();
        if (!r)
            throw cancelledError();
        if (r->bytesAvailable() > 0) {
            const qint64 n = r->read(buf, max);
            if (n > 0)
                co_return n;
        }
        if (r->isFinished()) {
            if (r->error() != QNetworkReply::NoError)
                throw NetworkError(r->error(), r->errorString());
            co_return 0;
        }
        const bool inTime = co_await waitOnReply(r, stallMs, false);
        if (!inTime && !(holding && holding())) {
            abort();
            throw NetworkError(QNetworkReply::TimeoutError,
                               QStringLiteral("Connection timed out: no data for %1 s").arg(stallMs / 1000.0));
        }
    }
}

HttpClient::HttpClient() : HttpClient(Policy{}) {}

HttpClient::HttpClient(Policy policy) : m_nam(new QNetworkAccessManager), m_policy(std::move(policy))
{
    http::configureManager(m_nam);
}

HttpClient::~HttpClient()
{
    close();
    // Replies may still be mid-signal on this stack; let the loop delete them.
    m_nam->deleteLater();
}

void HttpClient::close()
{
    m_closed = true;
    const auto open = std::exchange(m_open, {});
    for (const auto &r : open)
        abortRunning(r.data());
}

QCoro::Task<Reply> HttpClient::send(QByteArray method, QUrl url, HeaderList headers, int headTimeoutMs)
{
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (m_closed)
            throw cancelledError();
        http::requireHttpUrl(url);
        if (m_policy.httpsOnly && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            throw NetworkError(QNetworkReply::ProtocolUnknownError, QStringLiteral("Only https is allowed: %1").arg(url.toDisplayString()));
        QUrl wire = url;
        QByteArray realHost;
        if (const auto it = m_policy.standIns.constFind(url.host().toLower()); it != m_policy.standIns.constEnd()) {
            wire.setScheme(it->scheme());
            wire.setHost(it->host());
            wire.setPort(it->port());
            realHost = url.authority(QUrl::FullyEncoded).toUtf8();
        }
        QNetworkReply *raw = http::issue(m_nam, method, http::makeRequest(wire, headers, realHost, !m_policy.decodeEncodings));
        raw->setReadBufferSize(kReadBufferSize);
        m_open.removeIf([](const QPointer<QNetworkReply> &p) { return p.isNull() || p->isFinished(); });
        m_open.append(raw);
        Reply reply(raw);

        const bool inTime = co_await waitOnReply(raw, headTimeoutMs, true);
        QNetworkReply *r = reply.get();
        if (!r)
            throw cancelledError();
        if (!inTime) {
            reply.abort();
            throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("Request timed out"));
        }
        if (!headIsIn(r))
            throw NetworkError(r->error(), r->errorString());

        auto next = http::redirectHop(reply, url, method, headers);
        if (!next)
            co_return reply;
        reply.abort();
        url = std::move(next->url);
        method = std::move(next->method);
        headers = std::move(next->headers);
    }
    throw NetworkError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

namespace {

// A line break would smuggle in a header of its own.
QByteArray headerValue(const QString &text)
{
    QByteArray v = text.toUtf8();
    v.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return v;
}

} // namespace

HeaderList transferHeaders(const QByteArray &userAgent, const QString &cookie, const QString &referer, RefererRule rule)
{
    HeaderList h{{"User-Agent", userAgent}};
    if (!cookie.isEmpty())
        h.append({"Cookie", headerValue(cookie)});
    if (referer.isEmpty())
        return h;
    const QUrl ref(referer, QUrl::StrictMode);
    const bool web = isHttpUrl(ref);
    if (!web && rule == RefererRule::Refuse)
        throw EngineError(kestro::uiText("errBadUrl"));
    h.append({"Referer", headerValue(referer)});
    if (web) {
        const QString scheme = ref.scheme().toLower();
        QUrl origin;
        origin.setScheme(scheme);
        origin.setHost(ref.host());
        const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
        if (ref.port() != -1 && ref.port() != defaultPort)
            origin.setPort(ref.port());
        h.append({"Origin", origin.toString(QUrl::FullyEncoded).toUtf8()});
    }
    return h;
}

bool isSameSite(const QString &hostA, const QString &hostB)
{
    const QString a = hostSiteKey(hostA);
    return !a.isEmpty() && a == hostSiteKey(hostB);
}

HeaderList headersForRedirect(const HeaderList &headers, const QUrl &from, const QUrl &to)
{
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                        && to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    if (!downgrade && isSameSite(from.host(), to.host()))
        return headers;
    HeaderList kept;
    for (const auto &h : headers) {
        const QByteArray name = h.first.toLower();
        if (name != "cookie" && name != "referer" && name != "origin")
            kept.append(h);
    }
    return kept;
}

} // namespace kestro
