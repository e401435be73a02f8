#include "core/engine/HttpClient.h"

#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>

#include <libpsl.h>

namespace kestro {

using engine::resumeLater;

namespace {

bool headIsIn(QNetworkReply *r)
{
    return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Waits for the head (or for body data) of a reply, its end, or a time limit.
// Copyable (the coroutine machinery may copy it); the shared state is what waits.
class ReplyWait {
public:
    ReplyWait(QNetworkReply *reply, int timeoutMs, bool forHead) : d(std::make_shared<State>())
    {
        d->reply = reply;
        d->timeoutMs = timeoutMs;
        d->forHead = forHead;
    }

    bool await_ready() const
    {
        QNetworkReply *r = d->reply.data();
        if (!r || r->isFinished())
            return true;
        return d->forHead ? headIsIn(r) : r->bytesAvailable() > 0;
    }
    void await_suspend(std::coroutine_handle<> h)
    {
        State *s = d.get();
        s->handle = h;
        auto wake = [s] { s->fire(false); };
        QNetworkReply *r = s->reply.data();
        s->conns << QObject::connect(r, &QNetworkReply::finished, wake) << QObject::connect(r, &QObject::destroyed, wake);
        if (s->forHead)
            s->conns << QObject::connect(r, &QNetworkReply::metaDataChanged, wake);
        else
            s->conns << QObject::connect(r, &QIODevice::readyRead, wake);
        if (s->timeoutMs >= 0) {
            s->timer = std::make_unique<QTimer>();
            s->timer->setSingleShot(true);
            QObject::connect(s->timer.get(), &QTimer::timeout, [s] { s->fire(true); });
            s->timer->start(s->timeoutMs);
        }
    }
    // False when the time limit ran out.
    bool await_resume() const { return !d->timedOut; }

private:
    struct State {
        QPointer<QNetworkReply> reply;
        int timeoutMs = -1;
        bool forHead = false;
        bool fired = false;
        bool timedOut = false;
        std::coroutine_handle<> handle;
        QList<QMetaObject::Connection> conns;
        std::unique_ptr<QTimer> timer;

        void fire(bool byTimer)
        {
            if (fired)
                return;
            fired = true;
            timedOut = byTimer;
            for (const auto &c : std::as_const(conns))
                QObject::disconnect(c);
            if (timer)
                timer->stop();
            resumeLater(handle);
        }
    };
    std::shared_ptr<State> d;
};

NetworkError cancelledError()
{
    return NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

} // namespace

std::optional<QByteArray> ResponseHeaders::value(QByteArrayView name) const
{
    for (const auto &[key, value] : m_pairs) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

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
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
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
        const bool inTime = co_await ReplyWait(r, stallMs, false);
        if (!inTime && !(holding && holding())) {
            abort();
            throw NetworkError(QNetworkReply::TimeoutError,
                               QStringLiteral("Connection timed out: no data for %1 s").arg(stallMs / 1000.0));
        }
    }
}

QCoro::Task<> Reply::discardBody(int stallMs)
{
    QByteArray sink(64 * 1024, Qt::Uninitialized);
    try {
        while (co_await readBlock(sink.data(), sink.size(), stallMs) > 0) {
        }
    } catch (const std::exception &) {
        // An unwanted body: how it ends does not matter.
    }
}

HttpClient::HttpClient() : m_nam(new QNetworkAccessManager)
{
    m_nam->setProxy(QNetworkProxy::NoProxy);
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_nam->setStrictTransportSecurityEnabled(false);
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
    for (const auto &r : open) {
        if (r && r->isRunning())
            r->abort();
    }
}

QCoro::Task<Reply> HttpClient::send(QByteArray method, QUrl url, HeaderList headers, int headTimeoutMs)
{
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (m_closed)
            throw cancelledError();
        if (!isHttpUrl(url))
            throw NetworkError(QNetworkReply::ProtocolUnknownError,
                               QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        for (const auto &[name, value] : std::as_const(headers))
            req.setRawHeader(name, value);
        if (!req.hasRawHeader("Accept-Encoding"))
            req.setRawHeader("Accept-Encoding", "identity");

        QNetworkReply *raw = method == "HEAD" ? m_nam->head(req)
                           : method == "GET"  ? m_nam->get(req)
                                              : m_nam->sendCustomRequest(req, method);
        raw->setReadBufferSize(kReadBufferSize);
        m_open.removeIf([](const QPointer<QNetworkReply> &p) { return p.isNull() || p->isFinished(); });
        m_open.append(raw);
        Reply reply(raw);

        const bool inTime = co_await ReplyWait(raw, headTimeoutMs, true);
        QNetworkReply *r = reply.get();
        if (!r)
            throw cancelledError();
        if (!inTime) {
            reply.abort();
            throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("Request timed out"));
        }
        if (!headIsIn(r))
            throw NetworkError(r->error(), r->errorString());

        const int status = reply.status();
        const auto location = reply.header("location");
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !location)
            co_return reply;
        const QUrl target = url.resolved(QUrl::fromEncoded(location->trimmed()));
        reply.abort();
        headers = headersForRedirect(headers, url, target);
        if (status == 303 && method != "HEAD")
            method = "GET";
        url = target;
    }
    throw NetworkError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects"));
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool isSameSite(const QString &hostA, const QString &hostB)
{
    const QByteArray a = hostA.toLower().toUtf8();
    const QByteArray b = hostB.toLower().toUtf8();
    if (a == b)
        return true;
    const psl_ctx_t *psl = psl_builtin();
    const char *siteA = psl ? psl_registrable_domain(psl, a.constData()) : nullptr;
    const char *siteB = psl ? psl_registrable_domain(psl, b.constData()) : nullptr;
    return siteA && siteB && qstrcmp(siteA, siteB) == 0;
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
