#include "youtube/clipforge/ClipforgeHttpClient.h"

#include "core/base/SiteKey.h"
#include "core/engine/EngineErrors.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/MediaType.h"
#include "youtube/clipforge/ClipforgeConfig.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeLog.h"

#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace kestro::clipforge {

namespace {

const QByteArray desktopUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/96.0.4664.18 "
    "Safari/537.36";
const QByteArray defaultAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                                 "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9";
const QByteArray consentCookie = "CONSENT=YES+cb";

bool hasHeader(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QString ClipforgeRequest::text() const
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + url.toString(QUrl::FullyEncoded);
}

std::optional<QString> ClipforgeAnswer::header(const QString &name) const
{
    const QByteArray key = name.toLower().toLatin1();
    for (const auto &h : headers) {
        if (h.first == key)
            return QString::fromUtf8(h.second);
    }
    return std::nullopt;
}

QString ClipforgeAnswer::bodyText() const
{
    QString charset;
    if (const auto type = header(QStringLiteral("content-type"))) {
        try {
            charset = MediaType::parse(*type).parameter(QStringLiteral("charset")).value_or(QString());
        } catch (const MediaTypeError &) {
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QString ClipforgeAnswer::text() const
{
    return QStringLiteral("Response(%1, %2)").arg(status).arg(request.text());
}

ClipforgeHttpClient::ClipforgeHttpClient(std::optional<QString> cookie, ClipforgeLimits limits, HostMap hostMap)
    : m_http(std::make_unique<ExtractorHttp>(std::move(hostMap))), m_cookie(std::move(cookie)), m_limits(limits)
{
}

ClipforgeHttpClient::~ClipforgeHttpClient() = default;

bool ClipforgeHttpClient::isYouTubeSite(const QUrl &url)
{
    const QString host = url.host();
    return !host.isEmpty() && hostSiteKey(host) == hostSiteKey(ClipforgeConfig::current().mainDomain);
}

void ClipforgeHttpClient::throwIfClosed() const
{
    if (m_closed)
        throw HttpClientClosedException(messages::clientClosed());
}

HeaderList ClipforgeHttpClient::withDefaults(HeaderList headers, const QUrl &url) const
{
    if (!hasHeader(headers, "user-agent"))
        headers.append(qMakePair(QByteArray("user-agent"), desktopUserAgent));
    if (!hasHeader(headers, "cookie") && isYouTubeSite(url))
        headers.append(qMakePair(QByteArray("cookie"), m_cookie ? m_cookie->toUtf8() : consentCookie));
    if (!hasHeader(headers, "accept"))
        headers.append(qMakePair(QByteArray("accept"), defaultAccept));
    if (!hasHeader(headers, "accept-language"))
        headers.append(qMakePair(QByteArray("accept-language"), QByteArray("en-US,en;q=0.5")));
    return headers;
}

QCoro::Task<ClipforgeAnswer> ClipforgeHttpClient::send(ClipforgeRequest request)
{
    throwIfClosed();
    request.headers = withDefaults(std::move(request.headers), request.url);
    qCDebug(logHttpClient).noquote() << "Sending request:" << request.text();
    qCDebug(logHttpClient).noquote() << "Request headers:" << headersForLog(request.headers);
    if (!request.body.isEmpty())
        qCDebug(logHttpClient).noquote() << "Request body:" << QString::fromUtf8(request.body);

    ExtractorHttp::Request wire;
    wire.method = request.method;
    wire.url = request.url;
    wire.headers = request.headers;
    wire.body = request.body;
    wire.headTimeoutMs = m_limits.headMs;
    wire.cookieAllowed = &ClipforgeHttpClient::isYouTubeSite;

    ClipforgeAnswer answer;
    try {
        auto sending = m_http->send(wire);
        HttpAnswer head = co_await std::move(sending);
        answer.status = head.status;
        request.url = head.url;
        for (const auto &[name, value] : head.headers.pairs())
            answer.headers.append(qMakePair(name.toLower(), head.headers.text(name).value_or(QString()).toUtf8()));
        if (request.method != "HEAD") {
            auto reading = ExtractorHttp::readBody(head, m_limits.bodyCap, m_limits.bodyMs);
            answer.body = co_await std::move(reading);
        } else {
            head.reply.abort();
        }
    } catch (...) {
        // A request the close cut short fails as closed, not as a network error.
        throwIfClosed();
        throw;
    }
    throwIfClosed();
    answer.request = std::move(request);
    co_return answer;
}

QCoro::Task<ClipforgeAnswer> ClipforgeHttpClient::get(QUrl url, HeaderList headers, bool validate)
{
    auto sending = send({"GET", std::move(url), std::move(headers), {}});
    ClipforgeAnswer answer = co_await std::move(sending);
    if (validate)
        checkResponse(answer, answer.status);
    co_return answer;
}

QCoro::Task<ClipforgeAnswer> ClipforgeHttpClient::post(QUrl url, HeaderList headers, QByteArray body)
{
    auto sending = send({"POST", std::move(url), std::move(headers), std::move(body)});
    co_return co_await std::move(sending);
}

QCoro::Task<ClipforgeAnswer> ClipforgeHttpClient::head(QUrl url, HeaderList headers)
{
    auto sending = send({"HEAD", std::move(url), std::move(headers), {}});
    co_return co_await std::move(sending);
}

QCoro::Task<QString> ClipforgeHttpClient::getString(QUrl url, HeaderList headers)
{
    auto getting = get(std::move(url), std::move(headers), false);
    const ClipforgeAnswer answer = co_await std::move(getting);
    checkResponse(answer, answer.status);
    co_return answer.bodyText();
}

QCoro::Task<QString> ClipforgeHttpClient::postString(QUrl url, Json body, HeaderList headers)
{
    auto posting = post(std::move(url), std::move(headers), QByteArray::fromStdString(body.dump()));
    const ClipforgeAnswer answer = co_await std::move(posting);
    checkResponse(answer, answer.status);
    co_return answer.bodyText();
}

QCoro::Task<std::optional<qint64>> ClipforgeHttpClient::getContentLength(QUrl url)
{
    auto probing = head(std::move(url));
    const ClipforgeAnswer answer = co_await std::move(probing);
    const auto length = answer.header(QStringLiteral("content-length"));
    if (!length)
        co_return std::nullopt;
    bool ok = false;
    const qint64 n = length->trimmed().toLongLong(&ok);
    co_return ok &&n >= 0 ? std::optional<qint64>(n) : std::nullopt;
}

void ClipforgeHttpClient::checkResponse(const ClipforgeAnswer &answer, int status) const
{
    if (m_closed)
        return;
    const QUrl &url = answer.request.url;
    const QString requestText = answer.request.text();
    if (url.host().toLower().endsWith(QLatin1String(".google.com"))
        && url.toString(QUrl::FullyEncoded).contains(QLatin1String("/sorry/")))
        throw RequestLimitExceededException(messages::requestLimit(requestText, answer.text()));
    if (status >= 500)
        throw TransientFailureException(messages::transientFailure(requestText, answer.text()));
    if (status == 429)
        throw RequestLimitExceededException(messages::requestLimit(requestText, answer.text()));
    if (status >= 400)
        throw FatalFailureException(messages::fatalFailure(requestText, status));
}

void ClipforgeHttpClient::close()
{
    m_closed = true;
    m_http->close();
}

int retryCost(const std::exception &e)
{
    if (dynamic_cast<const RequestLimitExceededException *>(&e))
        return 2;
    if (dynamic_cast<const FatalFailureException *>(&e))
        return 3;
    if (dynamic_cast<const VideoUnplayableException *>(&e))
        return 5;
    return 1;
}

QCoro::Task<void> retryVoid(ClipforgeHttpClient &client, std::function<QCoro::Task<void>()> action)
{
    int budget = 5;
    for (;;) {
        std::exception_ptr failure;
        int cost = 0;
        try {
            auto attempt = action();
            co_await std::move(attempt);
            co_return;
        } catch (const std::logic_error &) {
            throw; // a fault of the program: trying again would not change it
        } catch (const std::exception &e) {
            if (client.isClosed())
                throw HttpClientClosedException(messages::clientClosed());
            qCWarning(logRetry).noquote() << "Retrying after exception:" << failureText(e);
            cost = retryCost(e);
            failure = std::current_exception();
        }
        budget -= cost;
        if (budget <= 0)
            std::rethrow_exception(failure);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(client.limits().retryWaitMs);
        co_await timer;
    }
}

} // namespace kestro::clipforge
