#pragma once

#include "core/engine/HttpClient.h"
#include "core/records/Json.h"
#include "extractors/ExtractorConfig.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {
class ExtractorHttp;
}

namespace kestro::clipforge {

// Every limit of the library's requests; tests scale them down.
struct ClipforgeLimits {
    int headMs = 30'000;              // until the head of the final answer
    int bodyMs = 60'000;              // the whole body
    qint64 bodyCap = 8 * 1024 * 1024; // a body read whole
    int retryWaitMs = 500;            // between two attempts of retry()
};

struct ClipforgeRequest {
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    QByteArray body;
    // "GET https://..."
    QString text() const;
};

struct ClipforgeAnswer {
    ClipforgeRequest request; // as sent: the final address after redirects
    int status = 0;
    HeaderList headers; // names in lower case; Set-Cookie lines joined with "\n"
    QByteArray body;

    std::optional<QString> header(const QString &name) const;
    // The body decoded by the charset of its content type (UTF-8 when none).
    QString bodyText() const;
    // "Response(status, headers)" without the body, for messages.
    QString text() const;
};

// The one client every request of the library goes through: adds the default
// headers a request lacks, logs (Cookie and Authorization redacted), turns
// YouTube's statuses into typed failures, and refuses to work once closed.
// Throws HttpClientClosedException, NetworkError (no connection, time-outs,
// a body over the cap) and, where the status is checked, the status failures.
class ClipforgeHttpClient {
public:
    // cookie: the stored YouTube cookie header to send instead of the consent
    // cookie; hostMap: stand-in servers (none: the real hosts).
    explicit ClipforgeHttpClient(std::optional<QString> cookie = std::nullopt, ClipforgeLimits limits = {},
                                 HostMap hostMap = {});
    virtual ~ClipforgeHttpClient();
    ClipforgeHttpClient(const ClipforgeHttpClient &) = delete;
    ClipforgeHttpClient &operator=(const ClipforgeHttpClient &) = delete;

    QCoro::Task<ClipforgeAnswer> send(ClipforgeRequest request);
    QCoro::Task<ClipforgeAnswer> get(QUrl url, HeaderList headers = {}, bool validate = false);
    QCoro::Task<ClipforgeAnswer> post(QUrl url, HeaderList headers, QByteArray body);
    QCoro::Task<ClipforgeAnswer> head(QUrl url, HeaderList headers = {});
    QCoro::Task<QString> getString(QUrl url, HeaderList headers = {});
    QCoro::Task<QString> postString(QUrl url, Json body, HeaderList headers);
    // The content-length of a HEAD answer, whatever its status.
    QCoro::Task<std::optional<qint64>> getContentLength(QUrl url);

    void checkResponse(const ClipforgeAnswer &answer, int status) const;

    void close();
    bool isClosed() const { return m_closed; }
    const ClipforgeLimits &limits() const { return m_limits; }

    // Hosts of the YouTube site (its registrable domain): the only ones that
    // receive a Cookie header from this client.
    static bool isYouTubeSite(const QUrl &url);

private:
    HeaderList withDefaults(HeaderList headers, const QUrl &url) const;
    void throwIfClosed() const;

    std::unique_ptr<ExtractorHttp> m_http;
    std::optional<QString> m_cookie;
    ClipforgeLimits m_limits;
    bool m_closed = false;
};

// The client of a user with a stored YouTube cookie.
class CookieHttpClient : public ClipforgeHttpClient {
public:
    explicit CookieHttpClient(QString cookie, ClipforgeLimits limits = {}, HostMap hostMap = {})
        : ClipforgeHttpClient(std::move(cookie), limits, std::move(hostMap))
    {
    }
};

// Runs the action again after a failure while the budget of 5 lasts: rate
// limiting costs 2, a fatal failure 3, an unplayable video 5, anything else 1;
// retryWaitMs between attempts. Faults of the program (std::logic_error) pass
// at once; once the client is closed, any failure becomes HttpClientClosedException.
QCoro::Task<void> retryVoid(ClipforgeHttpClient &client, std::function<QCoro::Task<void>()> action);

template <typename T>
QCoro::Task<T> retry(ClipforgeHttpClient &client, std::function<QCoro::Task<T>()> action)
{
    std::optional<T> result;
    auto attempt = [&]() -> QCoro::Task<void> {
        auto running = action();
        result.emplace(co_await std::move(running));
    };
    auto running = retryVoid(client, attempt);
    co_await std::move(running);
    co_return std::move(*result);
}

// The cost of one failure under retry().
int retryCost(const std::exception &e);

} // namespace kestro::clipforge
