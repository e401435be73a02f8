/*
 * Sends the requests of link analysis through one HttpClient, translating each Request into
 * redirect, cookie and time rules. send() returns an answer whose body is still unread, and
 * readBody() then collects it under a size cap and a deadline. probe() keeps only the head, and
 * resolveRedirects() walks a chain of heads to learn where it leads. close() swaps in a new
 * client, so the object stays usable.
 */
#include "extractors/ExtractorHttp.h"

#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"

#include <QDeadlineTimer>

namespace kestro {

namespace {

int remainingMs(const QDeadlineTimer &deadline)
{
    // A deadline without end stays -1, while a passed one is held at 0, so the two cannot be
    // confused.
    return deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
}

NetworkError timedOut()
{
    return NetworkError(NetFailure::timedOut, uiText("errTimedOut"));
}

} // namespace

ExtractorHttp::Request ExtractorHttp::Request::postJson(QUrl url, HeaderList headers, QByteArray json)
{
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    // The caller's own content type is dropped first, so that the JSON one is not sent beside it.
    headers = http::without(std::move(headers), "content-type");
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    r.headers = std::move(headers);
    r.body = std::move(json);
    return r;
}

// policy() reads m_hostMap, so the map must be initialised before the client is built.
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
    // Any entry in the map restricts the client to mapped servers; an empty map leaves real hosts
    // reachable.
    p.standInsOnly = !m_hostMap.isEmpty();
    p.decodeEncodings = true;
    return p;
}

RequestPolicy ExtractorHttp::requestPolicy(const Request &request)
{
    RequestPolicy p;
    // Without following, the limit is 0 and the redirect answer itself is handed back, so the
    // caller can read its status and location.
    p.maxRedirects = request.followRedirects ? request.maxRedirects : 0;
    p.handBackPastLimit = !request.followRedirects;
    p.carryCookies = false;
    p.headTimeoutMs = request.headTimeoutMs;
    // The head time limit covers all hops together here; resolveRedirects() turns this off to give
    // each hop its own.
    p.limitWholeChain = true;
    p.cookieAllowed = request.cookieAllowed;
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
    RedirectTrail trail;
    auto following = m_client->follow({request.method, request.url, request.headers, request.body},
                                      requestPolicy(request), nullptr, &trail);
    Reply reply = co_await std::move(following);
    HttpAnswer answer;
    answer.status = reply.status();
    // With no redirect the trail is empty and the answer belongs to the requested address;
    // otherwise to the target of the last hop.
    answer.url = trail.hops.isEmpty() ? request.url : trail.hops.last().location;
    answer.location = std::move(trail.location);
    answer.hops = std::move(trail.hops);
    answer.headers = reply.headers();
    // The reply is moved last because status and headers are read from it above.
    answer.reply = std::move(reply);
    co_return answer;
}

QCoro::Task<HttpAnswer> ExtractorHttp::probe(Request request)
{
    auto sending = send(std::move(request));
    HttpAnswer answer = co_await std::move(sending);
    // Status, headers and hops were already stored by send(), so they remain readable; the body is
    // given up.
    answer.reply.abort();
    co_return answer;
}

QCoro::Task<ExtractorHttp::Resolved> ExtractorHttp::resolveRedirects(Request request,
                                                                     std::function<bool(const QUrl &)> stopAt)
{
    Resolved resolved{request.url, {}};
    if (request.maxRedirects <= 0)
        co_return resolved;
    // Each hop is decided from its head in its own time limit; the last one
    // the limit allows is taken without asking its address.
    RequestPolicy policy = requestPolicy(request);
    // With a limit of 5, four redirects are followed, and the fifth is only read from the answer
    // handed back.
    policy.maxRedirects = request.maxRedirects - 1;
    policy.handBackPastLimit = true;
    policy.limitWholeChain = false;
    policy.stopBefore = [stopAt](const QUrl &to) { return !isHttpUrl(to) || (stopAt && stopAt(to)); };
    RedirectTrail trail;
    try {
        auto following = m_client->follow({request.method, request.url, request.headers, request.body},
                                          std::move(policy), nullptr, &trail);
        Reply reply = co_await std::move(following);
        const int status = reply.status();
        reply.abort();
        // A redirect left unfollowed becomes the final hop, so its target is the result. A target
        // that is not HTTP is left out, and the result stays at the address that pointed to it.
        if (trail.location && isHttpUrl(*trail.location)) {
            const QUrl at = trail.hops.isEmpty() ? request.url : trail.hops.last().location;
            trail.hops.append({at, status, *trail.location});
        }
    } catch (const std::exception &) {
        // The address reached so far stands.
    }
    if (!trail.hops.isEmpty())
        resolved.url = trail.hops.last().location;
    resolved.hops = std::move(trail.hops);
    co_return resolved;
}

// The answer is held by reference across every wait, so the caller must keep it alive until the
// task ends. A negative timeout means no limit; otherwise the time covers the whole body, not each
// block.
QCoro::Task<QByteArray> ExtractorHttp::readBody(HttpAnswer &answer, qint64 cap, int timeoutMs)
{
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QByteArray body;
    // One byte more than the cap is enough to notice an oversized body: with a cap of 10 the block
    // holds 11, so 10 bytes pass and an 11th is refused.
    QByteArray block(qsizetype(std::min<qint64>(HttpClient::kBlockSize, cap + 1)), Qt::Uninitialized);
    for (;;) {
        // Checked before each block, so a server sending a few bytes at a time cannot stretch the
        // total.
        if (!deadline.isForever() && deadline.hasExpired()) {
            answer.reply.abort();
            throw timedOut();
        }
        qint64 n = 0;
        try {
            auto reading = answer.reply.readBlock(block.data(), block.size(), remainingMs(deadline));
            n = co_await std::move(reading);
        } catch (const NetworkError &e) {
            // A time-out from the reply is replaced by one with the translated text; other network
            // errors pass through unchanged.
            if (e.code() == NetFailure::timedOut)
                throw timedOut();
            throw;
        }
        // A read of 0 bytes marks the end of the body, so an empty body gives an empty result and
        // no error.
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
