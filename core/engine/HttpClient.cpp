#include "core/engine/HttpClient.h"

#include "core/base/Log.h"
#include "core/base/SiteKey.h"

#include "core/engine/Await.h"
#include "core/engine/CurlMulti.h"
#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <cstring>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kestro {

using engine::resumeLater;

namespace http {

HeaderList without(HeaderList headers, QByteArrayView name)
{
    headers.removeIf([name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    return headers;
}

bool staysOnSite(const QUrl &from, const QUrl &to)
{
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    return !downgrade && isSameSite(from.host(), to.host());
}

namespace {

bool isLoopback(const QString &host)
{
    const QHostAddress address(host);
    return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

} // namespace

NetworkError cancelledError()
{
    return NetworkError(NetFailure::cancelled, QStringLiteral("Operation canceled"));
}

void requireHttpUrl(const QUrl &url)
{
    if (!isHttpUrl(url)) {
        logLine(QStringLiteral("HTTP: protocol \"%1\" is not followed").arg(url.scheme()));
        throw NetworkError(NetFailure::refusedAddress, uiText("errUnsupportedUrl"));
    }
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

bool canDecode(const QByteArray &coding)
{
    const QByteArray c = coding.trimmed().toLower();
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    const int features = info ? info->features : 0;
    if (c == "gzip" || c == "x-gzip" || c == "deflate")
        return features & CURL_VERSION_LIBZ;
    if (c == "br")
        return features & CURL_VERSION_BROTLI;
    if (c == "zstd")
        return features & CURL_VERSION_ZSTD;
    return false;
}

bool isEncoded(const Reply &reply)
{
    const ResponseHeaders headers = reply.headers();
    if (!isEncoded(headers))
        return false;
    const QByteArray coding = headers.value("content-encoding").value_or(QByteArray()).trimmed().toLower();
    if (coding != "gzip" && coding != "x-gzip")
        return true;
    const QByteArray type =
        headers.value("content-type").value_or(QByteArray()).split(';').value(0).trimmed().toLower();
    if (type == "application/gzip" || type == "application/x-gzip")
        return false;
    static const QRegularExpression named(QStringLiteral(R"(filename\*?\s*=\s*(?:[^']*'[^']*')?"?([^";]*))"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString name = reply.url().path();
    if (const auto m = named.match(QString::fromUtf8(headers.value("content-disposition").value_or(QByteArray())));
        m.hasMatch())
        name = m.captured(1).trimmed();
    name = name.toLower();
    return !name.endsWith(QLatin1String(".gz")) && !name.endsWith(QLatin1String(".tgz"));
}

namespace {

// Per thread, as the kept connections are: address to the time it may be tried again.
QHash<QString, QDeadlineTimer> &unanswered()
{
    thread_local QHash<QString, QDeadlineTimer> map;
    return map;
}

constexpr int kUnansweredForgetMs = 5 * 60 * 1000;

} // namespace

QSet<QString> unansweredAddresses()
{
    QSet<QString> out;
    auto &map = unanswered();
    if (map.isEmpty())
        return out;
    for (auto it = map.begin(); it != map.end();) {
        if (it->hasExpired()) {
            it = map.erase(it);
        } else {
            out.insert(it.key());
            ++it;
        }
    }
    return out;
}

void noteUnanswered(const QString &address)
{
    unanswered().insert(address, QDeadlineTimer(kUnansweredForgetMs));
}

namespace {

// The most libcurl reads from a socket at a time. A larger read saves few
// calls (copying the bytes is the cost), and a transfer's buffer may take one
// read beyond its size: the pages it touches are the memory each connection holds.
constexpr qint64 kCurlReadSize = 64 * 1024;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(QByteArrayView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) { return c != '\0' && isTokenChar(c); });
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Where a request went, for the log: no path, query or credentials.
QString logOrigin(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toDisplayString();
}

// The user's text alone reaches the screen; libcurl's own words go to the log.
NetworkError loggedError(NetFailure kind, const QString &userText, const QUrl &url, const QString &detail)
{
    logLine(QStringLiteral("HTTP %1: %2").arg(logOrigin(url), detail));
    return NetworkError(kind, userText);
}

// How far the answer got: its head, the body bytes received, and the length
// it announced (-1: none).
struct BodyCounts {
    bool headDone = false;
    qint64 received = 0;
    qint64 announced = -1;
};

// libcurl's failure as ours, made here alone: the code the callers tell apart,
// and the text in the user's language.
NetworkError curlError(CURLcode code, const char *detailBuffer, const QUrl &url, BodyCounts counts)
{
    QString detail = QString::fromUtf8(detailBuffer).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(code));
    const QString lower = detail.toLower();
    NetFailure kind = NetFailure::other;
    QString text;
    const auto says = [&](const char *key) { text = uiText(key); };
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        kind = NetFailure::hostNotFound;
        text = uiText("errHostNotFound") + QStringLiteral(" — ") + url.host();
        break;
    case CURLE_COULDNT_CONNECT:
        if (lower.contains(QLatin1String("timed out"))) {
            kind = NetFailure::timedOut;
            says("errTimedOut");
        } else {
            kind = NetFailure::connectionRefused;
            says("errConnectionRefused");
        }
        break;
    case CURLE_OPERATION_TIMEDOUT:
        kind = NetFailure::timedOut;
        says("errTimedOut");
        break;
    case CURLE_GOT_NOTHING:
        kind = NetFailure::connectionClosed;
        says("errConnectionClosed");
        break;
    case CURLE_PARTIAL_FILE:
        kind = NetFailure::connectionClosed;
        if (counts.announced >= 0) {
            text = fillPlaceholder(
                fillPlaceholder(uiText("errConnectionDroppedFmt"), u"{r}", QString::number(counts.received)), u"{t}",
                QString::number(counts.announced));
        } else {
            says("errConnectionClosed");
        }
        break;
    case CURLE_SEND_ERROR:
        kind = NetFailure::connectionClosed;
        says("errConnectionReset");
        break;
    case CURLE_RECV_ERROR:
        // A broken chunked body is the server's framing; a reset is the connection's.
        if (lower.contains(QLatin1String("chunk"))) {
            kind = NetFailure::malformedAnswer;
            says("errMalformedAnswer");
        } else {
            kind = NetFailure::connectionClosed;
            says("errConnectionReset");
        }
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        kind = NetFailure::malformedAnswer;
        says("errMalformedAnswer");
        break;
    case CURLE_OUT_OF_MEMORY:
        // libcurl's word for a head, or a line of it, longer than it takes.
        if (!counts.headDone) {
            kind = NetFailure::malformedAnswer;
            says("errMalformedAnswer");
        } else {
            says("errConnectionFailed");
        }
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // An answer without a status line reads to libcurl as HTTP/0.9: a
        // broken answer, not a scheme we do not speak.
        if (lower.contains(QLatin1String("http/0.9"))) {
            kind = NetFailure::malformedAnswer;
            says("errMalformedAnswer");
            break;
        }
        [[fallthrough]];
    case CURLE_URL_MALFORMAT:
        kind = NetFailure::refusedAddress;
        says("errBadUrl");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        kind = NetFailure::tlsFailed;
        says("errCertUntrusted");
        // An issuer we do not know is an untrusted certificate, whatever OpenSSL calls it.
        if (lower.contains(QLatin1String("issuer")) || lower.contains(QLatin1String("self-signed"))
            || lower.contains(QLatin1String("self signed")))
            text += QStringLiteral(" — ") + url.host();
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        kind = NetFailure::tlsFailed;
        says("errSecureConnectionFailed");
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        kind = NetFailure::tooManyRedirects;
        says("errTooManyRedirects");
        break;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return cancelledError();
    default:
        says("errConnectionFailed");
        break;
    }
    return loggedError(kind, text, url, detail);
}

NetworkError stalledError(int stallMs, const QUrl &url)
{
    return loggedError(NetFailure::timedOut, uiText("errTimedOut"), url,
                       QStringLiteral("no data for %1 s").arg(stallMs / 1000.0));
}

NetworkError malformedError(const QUrl &url, const QString &detail)
{
    return loggedError(NetFailure::malformedAnswer, uiText("errMalformedAnswer"), url, detail);
}

// Follows a chunked body as libcurl hands it over undecoded (libcurl checks
// the framing and fails the transfer when it breaks): the data, and how much
// of it came in whole chunks.
class ChunkReader {
public:
    // Appends the body bytes among data[0, n) to out.
    void feed(const char *p, qint64 n, QByteArray &out)
    {
        const char *end = p + n;
        while (p < end && m_state != State::done && m_state != State::broken) {
            switch (m_state) {
            case State::size: {
                const char c = *p++;
                if (c == '\n') {
                    if (!m_digits) {
                        m_state = State::broken;
                        break;
                    }
                    m_state = m_left == 0 ? State::trailers : State::data;
                    m_lineEmpty = true;
                } else if (!m_inExtension && hexDigit(c) >= 0) {
                    if (++m_digits > 16) {
                        m_state = State::broken;
                        break;
                    }
                    m_left = m_left * 16 + hexDigit(c);
                } else if (c == ';' || c == ' ' || c == '\t' || c == '\r') {
                    m_inExtension = m_digits > 0 || c != ';';
                    if (!m_digits && c == ';')
                        m_state = State::broken;
                } else if (!m_inExtension) {
                    m_state = State::broken;
                }
                break;
            }
            case State::data: {
                const qint64 k = std::min<qint64>(m_left, end - p);
                out.append(p, qsizetype(k));
                m_handed += k;
                m_left -= k;
                p += k;
                if (m_left == 0)
                    m_state = State::dataEnd;
                break;
            }
            case State::dataEnd:
                if (*p++ == '\n') {
                    m_confirmed = m_handed;
                    startSize();
                }
                break;
            case State::trailers: {
                const char c = *p++;
                if (c == '\n') {
                    if (m_lineEmpty) {
                        m_confirmed = m_handed;
                        m_state = State::done;
                    }
                    m_lineEmpty = true;
                } else if (c != '\r') {
                    m_lineEmpty = false;
                }
                break;
            }
            default:
                break;
            }
        }
    }
    qint64 confirmed() const { return m_confirmed; }

private:
    enum class State {
        size,
        data,
        dataEnd,
        trailers,
        done,
        broken
    };
    void startSize()
    {
        m_state = State::size;
        m_left = 0;
        m_digits = 0;
        m_inExtension = false;
    }
    State m_state = State::size;
    qint64 m_left = 0;
    int m_digits = 0;
    bool m_inExtension = false;
    bool m_lineEmpty = true;
    qint64 m_handed = 0;
    qint64 m_confirmed = 0;
};

} // namespace

// One request and its answer on one libcurl handle.
class CurlExchange {
public:
    struct Setup {
        QByteArray method;
        QUrl url;     // the real address
        QUrl curlUrl; // the real host, with the stand-in's scheme when there is one
        std::optional<QUrl> standIn;
        QStringList addresses;
        HeaderList headers;
        QByteArray body;
        bool decode = false;
        QByteArray extraCa;
        // Addresses ("ip|port") not to connect to, and how long each one tried
        // may take to connect (-1: libcurl's own limit).
        QSet<QString> skipAddresses;
        int connectMsPerAddress = -1;
        bool freshConnection = false; // not over a kept connection
        bool holdBody = false;
    };

    explicit CurlExchange(Setup setup) : m_setup(std::move(setup)), m_easy(CurlMulti::forThisThread().takeHandle())
    {
        m_errorBuffer[0] = '\0';
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_timedOut = true;
            wake();
        });
        m_connectWatch.setSingleShot(true);
        QObject::connect(&m_connectWatch, &QTimer::timeout, [this] { checkConnected(); });
        configure();
    }
    ~CurlExchange()
    {
        stop();
        CurlMulti::giveBack(m_easy); // its options, pointing here, are reset
        curl_slist_free_all(m_headerList);
        curl_slist_free_all(m_connectTo);
        curl_slist_free_all(m_resolve);
    }
    CurlExchange(const CurlExchange &) = delete;
    CurlExchange &operator=(const CurlExchange &) = delete;

    void start()
    {
        m_running = true;
        CurlMulti::forThisThread().add(m_easy, [this](CURLcode result) {
            m_running = false;
            m_result = result;
            m_ended = true;
            m_connectWatch.stop();
            wake();
        });
    }

    void abort()
    {
        m_aborted = true;
        m_sink = nullptr; // what it writes to may be gone after this
        stop();
        wake();
    }

    void streamBodyTo(std::function<void(QByteArrayView)> sink)
    {
        m_sink = std::move(sink);
        if (!m_sink)
            return;
        m_claimed = true;
        if (const qint64 have = bufferedBytes(); have > 0) {
            m_sink(QByteArrayView(m_buffer.constData() + m_read, have));
            m_buffer.resize(0);
            m_read = 0;
        }
        resumeIfRoom();
    }

    int status() const { return m_status; }
    const QUrl &url() const { return m_setup.url; }
    const HeaderList &headers() const { return m_headers; }
    qint64 bufferedBytes() const { return m_buffer.size() - m_read; }
    qint64 confirmedBytes() const { return m_chunks ? m_chunks->confirmed() : -1; }
    // No address answered within its time: `opened` lists those tried.
    bool connectTooSlow() const { return m_connectTooSlow; }
    const QStringList &opened() const { return m_opened; }
    // Every address was one to skip.
    bool skippedAll() const { return m_opened.isEmpty() && m_skipped > 0 && m_ended; }
    // Failed before any head, over a connection an earlier answer had left
    // (whose leftovers, or whose close, may be what failed).
    bool failedOnKeptConnection() const
    {
        if (m_headDone || m_aborted || !m_ended || m_malformed || m_setup.freshConnection)
            return false;
        long connects = 0;
        curl_easy_getinfo(m_easy, CURLINFO_NUM_CONNECTS, &connects);
        if (connects > 0)
            return false;
        switch (m_result) {
        case CURLE_OK: // closed part-way through the head
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
        }
    }

    QCoro::Task<> waitHead(int timeoutMs)
    {
        const QDeadlineTimer deadline =
            timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
        for (;;) {
            if (m_connectTooSlow)
                throw loggedError(NetFailure::timedOut, uiText("errTimedOut"), m_setup.url,
                                  QStringLiteral("no answer to connecting to %1").arg(m_opened.join(", ")));
            if (m_aborted)
                throw cancelledError();
            if (m_malformed)
                throw malformedError(m_setup.url, m_malformedWhy);
            if (m_headDone)
                co_return;
            // libcurl may end well on a connection that closed part-way through the head.
            if (m_ended && m_result == CURLE_OK)
                throw loggedError(NetFailure::connectionClosed, uiText("errConnectionClosed"), m_setup.url,
                                  QStringLiteral("connection closed before the answer's head"));
            if (m_ended)
                throw failure();
            const bool inTime =
                co_await waitEvent(deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime())));
            if (!inTime && !m_headDone && !m_ended) {
                abort();
                throw loggedError(NetFailure::timedOut, uiText("errTimedOut"), m_setup.url,
                                  QStringLiteral("no answer within %1 ms").arg(timeoutMs));
            }
        }
    }

    // `holding` is a copy: the caller's may be a temporary gone before this resumes.
    QCoro::Task<qint64> readBlock(char *buf, qint64 max, int stallMs, std::function<bool()> holding)
    {
        if (!co_await waitBytes(stallMs, std::move(holding)))
            co_return 0;
        const qint64 k = std::min(bufferedBytes(), max);
        std::memcpy(buf, m_buffer.constData() + m_read, size_t(k));
        consumed(k);
        co_return k;
    }

    QCoro::Task<QByteArray> takeBlock(qint64 max, int stallMs, std::function<bool()> holding)
    {
        if (!co_await waitBytes(stallMs, std::move(holding)))
            co_return QByteArray();
        const qint64 k = std::min(bufferedBytes(), max);
        if (m_read == 0 && k == m_buffer.size()) {
            // The whole buffer changes hands; the next bytes go into the spare.
            QByteArray out = std::exchange(m_buffer, std::exchange(m_spare, QByteArray()));
            m_buffer.resize(0);
            resumeIfRoom();
            co_return out;
        }
        QByteArray out(m_buffer.constData() + m_read, qsizetype(k));
        consumed(k);
        co_return out;
    }

    // A buffer that takeBlock handed out, back for later bytes once nobody else holds it.
    void recycle(QByteArray bytes)
    {
        if (m_spare.capacity() == 0 && bytes.isDetached())
            m_spare = std::move(bytes);
    }

private:
    // Whether bytes wait in the buffer (false: the body ended).
    QCoro::Task<bool> waitBytes(int stallMs, std::function<bool()> holding)
    {
        m_claimed = true;
        for (;;) {
            if (m_sinkError)
                std::rethrow_exception(m_sinkError);
            if (m_aborted)
                throw cancelledError();
            if (bufferedBytes() > 0)
                co_return true;
            if (m_ended) {
                if (m_result != CURLE_OK && !m_lengthReached)
                    throw failure();
                co_return false;
            }
            resumeIfRoom();
            const bool inTime = co_await waitEvent(stallMs);
            if (!inTime && !(holding && holding()) && bufferedBytes() == 0 && !m_ended) {
                abort();
                throw stalledError(stallMs, m_setup.url);
            }
        }
    }

    void consumed(qint64 k)
    {
        m_read += k;
        if (m_read == m_buffer.size()) {
            m_buffer.resize(0); // keeps its capacity
            m_read = 0;
        }
        resumeIfRoom();
    }

    void configure()
    {
        CURL *e = m_easy;
        const Setup &s = m_setup;
        curl_easy_setopt(e, CURLOPT_URL, s.curlUrl.toEncoded(QUrl::RemoveFragment).constData());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROXY, ""); // the stored proxy reaches no request
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(kCurlReadSize));
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        if (s.decode)
            curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        else
            curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 0L); // chunks followed here (ChunkReader)
        // The system's trust store is its bundle file alone: libcurl then parses
        // it once per thread and shares it, where a CA folder beside it would
        // have every connection parse the whole bundle again (a megabyte each).
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        if (!s.extraCa.isEmpty()) {
            curl_blob blob{const_cast<char *>(s.extraCa.constData()), size_t(s.extraCa.size()), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
        const int port = s.curlUrl.port(isHttps(s.curlUrl) ? 443 : 80);
        const QByteArray host = s.curlUrl.host(QUrl::FullyEncoded).toUtf8();
        const QByteArray hostPart = host.contains(':') ? '[' + host + ']' : host;
        if (s.standIn) {
            QByteArray to = s.standIn->host(QUrl::FullyEncoded).toUtf8();
            if (to.contains(':'))
                to = '[' + to + ']';
            const int toPort = s.standIn->port(isHttps(*s.standIn) ? 443 : 80);
            m_connectTo = curl_slist_append(
                nullptr,
                QByteArray(hostPart + ':' + QByteArray::number(port) + ':' + to + ':' + QByteArray::number(toPort))
                    .constData());
            curl_easy_setopt(e, CURLOPT_CONNECT_TO, m_connectTo);
        }
        if (!s.addresses.isEmpty()) {
            QByteArrayList list;
            for (const QString &a : s.addresses)
                list << (a.contains(u':') ? '[' + a.toLatin1() + ']' : a.toLatin1());
            m_resolve = curl_slist_append(
                nullptr, QByteArray(host + ':' + QByteArray::number(port) + ':' + list.join(',')).constData());
            curl_easy_setopt(e, CURLOPT_RESOLVE, m_resolve);
        }

        bool agent = false, encoding = false, accept = false;
        for (const auto &[name, value] : s.headers) {
            // A name or value that would break the head is not sent.
            if (!isToken(name) || name.compare("host", Qt::CaseInsensitive) == 0)
                continue;
            QByteArray v = value;
            v.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
            agent = agent || name.compare("user-agent", Qt::CaseInsensitive) == 0;
            encoding = encoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
            accept = accept || name.compare("accept", Qt::CaseInsensitive) == 0;
            // "Name;" sends a header with an empty value; "Name:" would remove it.
            m_headerList = curl_slist_append(m_headerList, (v.isEmpty() ? name + ';' : name + ": " + v).constData());
        }
        if (!agent)
            curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0");
        if (!encoding && !s.decode)
            m_headerList = curl_slist_append(m_headerList, "Accept-Encoding: identity");
        if (!accept)
            m_headerList = curl_slist_append(m_headerList, "Accept:");
        m_headerList = curl_slist_append(m_headerList, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

        if (s.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (s.method == "GET" && s.body.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            if (!s.body.isEmpty() || s.method == "POST" || s.method == "PUT") {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(s.body.size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.body.constData());
            }
            if (s.method != "POST")
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.constData());
        }

        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlExchange::onOpenSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        if (s.freshConnection)
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlExchange::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlExchange::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    }

    // libcurl's own socket, opened here so that each address tried is seen:
    // one to skip is refused (libcurl goes on to the next), and each other
    // gets its own time to connect.
    static curl_socket_t onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address)
    {
        auto *x = static_cast<CurlExchange *>(self);
        const QString where = addressText(address);
        if (purpose == CURLSOCKTYPE_IPCXN && x->m_setup.skipAddresses.contains(where)) {
            ++x->m_skipped;
            return CURL_SOCKET_BAD;
        }
        const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (s != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) {
            x->m_opened.append(where);
            if (x->m_setup.connectMsPerAddress >= 0)
                x->m_connectWatch.start(x->m_setup.connectMsPerAddress);
        }
        return s;
    }

    static QString addressText(const curl_sockaddr *address)
    {
        QHostAddress host;
        host.setAddress(&address->addr);
        quint16 port = 0;
        if (address->family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&address->addr)->sin_port);
        else if (address->family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address->addr)->sin6_port);
        return host.toString() + u'|' + QString::number(port);
    }

    // The last address tried had its time: when nothing connected meanwhile, give up on them.
    void checkConnected()
    {
        if (m_ended || m_aborted || m_headDone)
            return;
        curl_off_t connectedAfter = 0;
        curl_easy_getinfo(m_easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
        if (connectedAfter > 0)
            return;
        m_connectTooSlow = true;
        stop();
        wake();
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *x = static_cast<CurlExchange *>(self);
        // A head we refuse stops the transfer here (its connection is not kept).
        return x->headerLine(QByteArrayView(data, qsizetype(size * count))) ? size * count : 0;
    }

    // Read in place: only the name and value of a header kept become bytes of their own.
    bool headerLine(QByteArrayView line)
    {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // libcurl takes the name in any letter case, and so do we.
        if (line.size() >= 5 && qstrnicmp(line.data(), 5, "HTTP/", 5) == 0) {
            // A new head: an interim 1xx one is forgotten.
            m_headers.clear();
            // The status is the second word between single blanks.
            const qsizetype from = line.indexOf(' ');
            QByteArrayView code = from < 0 ? QByteArrayView() : line.sliced(from + 1);
            if (const qsizetype to = code.indexOf(' '); to >= 0)
                code = code.first(to);
            m_status = code.toInt();
            return true;
        }
        if (line.isEmpty()) {
            if (m_status >= 200 && !m_headDone) {
                if (!soundHead())
                    return false;
                headComplete();
            }
            return true;
        }
        // An old server's folded line continues the header before it.
        if ((line.front() == ' ' || line.front() == '\t') && !m_headers.isEmpty()) {
            QByteArray &value = m_headers.last().second;
            value += ' ';
            value += line.trimmed();
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return true;
        // "Name : value" from an old server: the blank before the colon is dropped.
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (!isToken(name))
            return true;
        for (auto &h : m_headers) {
            if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0) {
                h.second += name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
                h.second += value;
                return true;
            }
        }
        m_headers.append({name.toByteArray(), value.toByteArray()});
        return true;
    }

    // A length that is not one decimal number (two that differ, one in hex)
    // leaves the body's end unknown: such an answer is refused, never guessed
    // at. The same length repeated is that length.
    bool soundHead()
    {
        const ResponseHeaders heads(m_headers);
        if (heads.value("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked"))
            return true;
        const auto length = heads.value("content-length");
        if (!length)
            return true;
        QByteArray agreed;
        for (const QByteArray &part : length->split(',')) {
            const QByteArray v = part.trimmed();
            const bool digits = !v.isEmpty() && v.size() <= 18
                && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || (!agreed.isEmpty() && v.toLongLong() != agreed.toLongLong())) {
                m_malformed = true;
                m_malformedWhy = QStringLiteral("Content-Length: ") + QString::fromLatin1(*length);
                return false;
            }
            agreed = v;
        }
        // One plain number (the common answer) stays as it came.
        const QByteArray number = QByteArray::number(agreed.toLongLong());
        if (*length == number)
            return true;
        for (auto &h : m_headers) {
            if (h.first.compare("content-length", Qt::CaseInsensitive) == 0)
                h.second = number;
        }
        return true;
    }

    void headComplete()
    {
        m_headDone = true;
        const ResponseHeaders heads(m_headers);
        const QByteArray te = heads.value("transfer-encoding").value_or(QByteArray()).toLower();
        const bool chunked = te.contains("chunked");
        if (chunked && !m_setup.decode)
            m_chunks.emplace();
        // Chunked wins over a length beside it, which says nothing about the body then.
        if (chunked)
            m_headers.removeIf(
                [](const auto &h) { return h.first.compare("content-length", Qt::CaseInsensitive) == 0; });
        if (!chunked && m_setup.method != "HEAD" && m_status != 204 && m_status != 304) {
            // A length libcurl did not take (a blank before the colon) still ends the body.
            curl_off_t known = -1;
            curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &known);
            if (known < 0)
                m_ownLength = contentLength(heads);
            m_smallBody = known >= 0 && known < HttpClient::kReadBufferSize;
        }
        wake();
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<CurlExchange *>(self)->body(data, qint64(size * count));
    }

    size_t body(const char *data, qint64 n)
    {
        if (!m_headDone)
            headComplete();
        if (m_sink) {
            // No error may cross libcurl: it is kept for readBlock, and 0 ends the transfer.
            try {
                return sinkBody(data, n);
            } catch (...) {
                m_sinkError = std::current_exception();
                m_sink = nullptr;
                wake();
                return 0;
            }
        }
        // Until the body is asked for, libcurl may hold it: a body streamed to
        // a sink then never passes through our buffer. Otherwise only what came
        // in after the pause below, beyond the rest of libcurl's last read:
        // libcurl then keeps (copies) the block until it is resumed.
        // A body smaller than our buffer is taken whole instead: the transfer
        // then ends without waiting for the reader to come back first.
        const bool hold = m_setup.holdBody && !m_claimed && !m_chunks && !m_ownLength && !m_smallBody;
        if (hold || bufferedBytes() >= HttpClient::kReadBufferSize + kCurlReadSize) {
            m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        return bufferBody(data, n);
    }

    // Keeps the body's bytes (its framing removed) for readBlock.
    size_t bufferBody(const char *data, qint64 n)
    {
        if (m_read > 0 && m_read >= m_buffer.size() / 2) {
            m_buffer.remove(0, qsizetype(m_read));
            m_read = 0;
        }
        // Room for all a full buffer can take at once, so appending never moves what is there.
        if (m_buffer.capacity() < HttpClient::kReadBufferSize + kCurlReadSize)
            m_buffer.reserve(qsizetype(HttpClient::kReadBufferSize + kCurlReadSize));
        if (m_chunks) {
            m_chunks->feed(data, n, m_buffer);
        } else if (m_ownLength) {
            const qint64 k = std::min(n, *m_ownLength - m_ownCount);
            m_buffer.append(data, qsizetype(k));
            m_ownCount += k;
            if (m_ownCount >= *m_ownLength) {
                m_lengthReached = true;
                wake();
                return 0; // ends the transfer here, its connection closed
            }
        } else {
            m_buffer.append(data, qsizetype(n));
        }
        // Full: libcurl reads no more from the socket, and what the server
        // sends meanwhile stays in the kernel until the reader catches up.
        if (!m_paused && bufferedBytes() >= HttpClient::kReadBufferSize) {
            m_paused = true;
            CurlMulti::forThisThread().pauseAfterRead(m_easy);
        }
        wake();
        return size_t(n);
    }

    // The body straight from libcurl's buffer to the sink; framing that is
    // ours to follow (chunks, a length libcurl did not take) goes through
    // the buffer first.
    size_t sinkBody(const char *data, qint64 n)
    {
        if (!m_chunks && !m_ownLength) {
            m_sink(QByteArrayView(data, n));
            wake();
            return size_t(n);
        }
        const size_t taken = bufferBody(data, n);
        if (const qint64 have = bufferedBytes(); have > 0 && m_sink)
            m_sink(QByteArrayView(m_buffer.constData() + m_read, have));
        m_buffer.resize(0);
        m_read = 0;
        return taken;
    }

    void resumeIfRoom()
    {
        if (!m_paused || !m_running || bufferedBytes() >= HttpClient::kReadBufferSize / 2)
            return;
        m_paused = false;
        curl_easy_pause(m_easy, CURLPAUSE_CONT); // may hand over its held block at once
        CurlMulti::forThisThread().applyPauses();
    }

    NetworkError failure() const
    {
        if (m_malformed)
            return malformedError(m_setup.url, m_malformedWhy);
        BodyCounts counts;
        counts.headDone = m_headDone;
        curl_off_t n = 0;
        if (curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &n) == CURLE_OK)
            counts.received = qint64(n);
        n = -1;
        if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) == CURLE_OK)
            counts.announced = qint64(n);
        return curlError(m_result, m_errorBuffer, m_setup.url, counts);
    }

    void stop()
    {
        if (m_running) {
            m_running = false;
            CurlMulti::forThisThread().remove(m_easy);
        }
    }

    void wake()
    {
        if (!m_waiter)
            return;
        m_timer.stop();
        resumeLater(std::exchange(m_waiter, nullptr));
    }

    // Waits for news from the transfer, or for the time limit (negative: none).
    QCoro::Task<bool> waitEvent(int timeoutMs)
    {
        struct Awaiter {
            CurlExchange *x;
            int timeoutMs;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h)
            {
                x->m_waiter = h;
                x->m_timedOut = false;
                if (timeoutMs >= 0)
                    x->m_timer.start(timeoutMs);
            }
            void await_resume() const noexcept { }
        };
        co_await Awaiter{this, timeoutMs};
        co_return !m_timedOut;
    }

    Setup m_setup;
    CURL *m_easy;
    curl_slist *m_headerList = nullptr;
    curl_slist *m_connectTo = nullptr;
    curl_slist *m_resolve = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE];

    int m_status = 0;
    HeaderList m_headers;
    bool m_headDone = false;
    std::optional<ChunkReader> m_chunks;
    std::optional<qint64> m_ownLength;
    qint64 m_ownCount = 0;
    bool m_lengthReached = false;
    bool m_smallBody = false; // announced, and shorter than our buffer

    QByteArray m_buffer; // body bytes from m_read on wait to be read
    QByteArray m_spare;  // a buffer handed out and given back, for the next bytes
    qint64 m_read = 0;
    std::function<void(QByteArrayView)> m_sink;
    std::exception_ptr m_sinkError;
    bool m_claimed = false; // readBlock or a sink asked for the body
    bool m_paused = false;
    bool m_running = false;
    bool m_ended = false;
    bool m_aborted = false;
    CURLcode m_result = CURLE_OK;

    QTimer m_timer;
    bool m_timedOut = false;
    std::coroutine_handle<> m_waiter;

    bool m_malformed = false;
    QString m_malformedWhy;
    QStringList m_opened; // addresses tried, in order
    int m_skipped = 0;
    QTimer m_connectWatch;
    bool m_connectTooSlow = false;
};

void TransferCookies::take(const Reply &reply, const QUrl &from)
{
    const auto lines = reply.header("set-cookie");
    if (!lines)
        return;
    for (const QByteArray &line : lines->split('\n')) {
        const QList<QByteArray> parts = line.split(';');
        const qsizetype eq = parts.value(0).indexOf('=');
        if (eq <= 0)
            continue;
        Cookie c;
        c.name = parts[0].left(eq).trimmed();
        c.value = parts[0].mid(eq + 1).trimmed();
        c.host = from.host().toLower();
        bool gone = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray attr = parts[i].trimmed();
            const qsizetype at = attr.indexOf('=');
            const QByteArray key = attr.left(at < 0 ? attr.size() : at).trimmed().toLower();
            const QByteArray val = at < 0 ? QByteArray() : attr.mid(at + 1).trimmed();
            if (key == "domain" && !val.isEmpty()) {
                QString domain = QString::fromLatin1(val).toLower();
                if (domain.startsWith(u'.'))
                    domain.remove(0, 1);
                if (c.host == domain || c.host.endsWith(u'.' + domain))
                    c.domain = domain;
            } else if (key == "max-age") {
                gone = gone || val.toLongLong() <= 0;
            } else if (key == "expires") {
                const QDateTime at = QDateTime::fromString(QString::fromLatin1(val), Qt::RFC2822Date);
                gone = gone || (at.isValid() && at < QDateTime::currentDateTimeUtc());
            } else if (key == "secure") {
                c.secure = true;
            }
        }
        m_cookies.removeIf(
            [&](const Cookie &o) { return o.name == c.name && o.host == c.host && o.domain == c.domain; });
        if (!gone)
            m_cookies.append(c);
    }
}

void TransferCookies::apply(HeaderList &headers, const QUrl &to) const
{
    const QString host = to.host().toLower();
    QList<const Cookie *> fit;
    for (const Cookie &c : m_cookies) {
        const bool matches = c.domain.isEmpty() ? host == c.host : (host == c.domain || host.endsWith(u'.' + c.domain));
        if (matches && isSameSite(c.host, host) && (!c.secure || isHttps(to)))
            fit.append(&c);
    }
    if (fit.isEmpty())
        return;
    QList<QByteArray> pairs;
    qsizetype at = -1;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (headers[i].first.compare("cookie", Qt::CaseInsensitive) == 0) {
            at = i;
            for (const QByteArray &p : headers[i].second.split(';'))
                if (!p.trimmed().isEmpty())
                    pairs.append(p.trimmed());
        }
    }
    for (const Cookie *c : fit) {
        pairs.removeIf([&](const QByteArray &p) { return p.left(p.indexOf('=')).trimmed() == c->name; });
        pairs.append(c->name + '=' + c->value);
    }
    const QByteArray value = pairs.join("; ");
    if (at >= 0) {
        headers[at].second = value;
        headers.removeIf([&, i = qsizetype(0)](const auto &h) mutable {
            return i++ != at && h.first.compare("cookie", Qt::CaseInsensitive) == 0;
        });
    } else {
        headers.append({"Cookie", value});
    }
}
} // namespace http

Reply::Reply(std::shared_ptr<http::CurlExchange> exchange) : m_x(std::move(exchange)) { }

Reply &Reply::operator=(Reply &&other) noexcept
{
    if (this != &other) {
        release();
        m_x = std::exchange(other.m_x, nullptr);
    }
    return *this;
}

int Reply::status() const
{
    return m_x ? m_x->status() : 0;
}

QUrl Reply::url() const
{
    return m_x ? m_x->url() : QUrl();
}

std::optional<QByteArray> Reply::header(QByteArrayView name) const
{
    return headers().value(name);
}

ResponseHeaders Reply::headers() const
{
    return m_x ? ResponseHeaders(m_x->headers()) : ResponseHeaders();
}

void Reply::abort()
{
    if (m_x)
        m_x->abort();
}

qint64 Reply::confirmedBodyBytes() const
{
    return m_x ? m_x->confirmedBytes() : -1;
}

qint64 Reply::bufferedBytes() const
{
    return m_x ? m_x->bufferedBytes() : 0;
}

void Reply::streamBodyTo(std::function<void(QByteArrayView)> sink)
{
    if (m_x)
        m_x->streamBodyTo(std::move(sink));
}

void Reply::release()
{
    // A transfer still running is stopped; one that ended left its connection to libcurl.
    if (m_x)
        m_x->abort();
    m_x.reset();
}

QCoro::Task<qint64> Reply::readBlock(char *buf, qint64 max, int stallMs, const std::function<bool()> &holding)
{
    if (!m_x)
        throw http::cancelledError();
    const auto x = m_x; // kept while it reads, whatever happens to this Reply
    auto reading = x->readBlock(buf, max, stallMs, holding);
    co_return co_await reading;
}

QCoro::Task<QByteArray> Reply::takeBlock(qint64 max, int stallMs, const std::function<bool()> &holding)
{
    if (!m_x)
        throw http::cancelledError();
    const auto x = m_x; // kept while it reads, whatever happens to this Reply
    auto taking = x->takeBlock(max, stallMs, holding);
    co_return co_await taking;
}

void Reply::recycle(QByteArray bytes)
{
    if (m_x)
        m_x->recycle(std::move(bytes));
}

HttpClient::HttpClient() : HttpClient(Policy{}) { }

HttpClient::HttpClient(Policy policy) : m_policy(std::move(policy)) { }

HttpClient::~HttpClient()
{
    close();
}

void HttpClient::close()
{
    m_closed = true;
    const auto open = std::exchange(m_open, {});
    for (const auto &w : open) {
        if (const auto exchange = w.lock())
            exchange->abort();
    }
}

QCoro::Task<Reply> HttpClient::sendOne(QByteArray method, QUrl url, HeaderList headers, QByteArray body,
                                       int headTimeoutMs)
{
    if (m_closed)
        throw http::cancelledError();
    http::requireHttpUrl(url);
    if (m_policy.httpsOnly && !http::isHttps(url))
        throw NetworkError(NetFailure::refusedAddress,
                           uiText("errSecureConnectionFailed") + QStringLiteral(" — ") + url.toDisplayString());
    const QString host = url.host().toLower();
    if (m_policy.standInsOnly && !m_policy.standIns.contains(host) && !http::isLoopback(host))
        throw NetworkError(NetFailure::hostNotFound, QStringLiteral("Host %1 not found").arg(host));
    http::CurlExchange::Setup setup;
    setup.method = method;
    setup.url = url;
    setup.curlUrl = url;
    if (const auto it = m_policy.standIns.constFind(host); it != m_policy.standIns.constEnd()) {
        setup.standIn = *it;
        setup.curlUrl.setScheme(it->scheme().toLower());
    }
    setup.addresses = m_policy.addresses.value(host);
    setup.headers = std::move(headers);
    setup.body = std::move(body);
    setup.decode = m_policy.decodeEncodings;
    setup.holdBody = m_policy.holdBodyUntilAsked;
    setup.extraCa = m_policy.extraCaCertificates;
    const QDeadlineTimer deadline =
        headTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(headTimeoutMs);
    // Only a request that can go twice is sent again on a fresh connection.
    const bool repeatable = setup.body.isEmpty() && (method == "GET" || method == "HEAD");
    // Addresses that did not answer in time are passed over, this time and
    // for a while after, until none is left: then all are tried again with
    // libcurl's own limit, once.
    setup.skipAddresses = http::unansweredAddresses();
    setup.connectMsPerAddress = m_policy.connectMsPerAddress;
    for (;;) {
        if (m_closed)
            throw http::cancelledError();
        auto exchange = std::make_shared<http::CurlExchange>(setup);
        m_open.removeIf([](const std::weak_ptr<http::CurlExchange> &w) { return w.expired(); });
        m_open.append(exchange);
        Reply reply(exchange);
        exchange->start();
        const int left = deadline.isForever() ? -1 : int(std::max<qint64>(1, deadline.remainingTime()));
        try {
            auto head = exchange->waitHead(left);
            co_await head;
            co_return reply;
        } catch (const NetworkError &) {
            if (exchange->connectTooSlow() && !deadline.hasExpired()) {
                for (const QString &a : exchange->opened()) {
                    setup.skipAddresses.insert(a);
                    http::noteUnanswered(a);
                }
                continue;
            }
            if (exchange->skippedAll() && setup.connectMsPerAddress >= 0) {
                setup.skipAddresses.clear();
                setup.connectMsPerAddress = -1;
                continue;
            }
            // A kept connection can hold what the last answer left behind
            // (bytes beyond its length), or be closing: one fresh try, at once.
            if (repeatable && !setup.freshConnection && exchange->failedOnKeptConnection()) {
                setup.freshConnection = true;
                continue;
            }
            throw;
        }
    }
}

QCoro::Task<Reply> HttpClient::send(QByteArray method, QUrl url, HeaderList headers, int headTimeoutMs,
                                    http::TransferCookies *cookies)
{
    RequestPolicy policy;
    policy.headTimeoutMs = headTimeoutMs;
    auto following = follow({std::move(method), std::move(url), std::move(headers)}, std::move(policy), cookies);
    co_return co_await std::move(following);
}

QCoro::Task<Reply> HttpClient::follow(HttpRequest request, RequestPolicy policy, http::TransferCookies *transferCookies,
                                      RedirectTrail *trail)
{
    http::TransferCookies own;
    http::TransferCookies *cookies = !policy.carryCookies ? nullptr : transferCookies ? transferCookies : &own;
    RedirectTrail ownTrail;
    RedirectTrail &way = trail ? *trail : ownTrail;
    way = {};
    const bool chainLimited = policy.limitWholeChain && policy.headTimeoutMs >= 0;
    const QDeadlineTimer deadline =
        chainLimited ? QDeadlineTimer(policy.headTimeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    QByteArray method = std::move(request.method);
    QUrl url = std::move(request.url);
    HeaderList headers = std::move(request.headers);
    QByteArray body = std::move(request.body);
    if (policy.cookieAllowed && !policy.cookieAllowed(url))
        headers = http::without(std::move(headers), "cookie");
    for (;;) {
        if (chainLimited && deadline.hasExpired())
            throw NetworkError(NetFailure::timedOut, uiText("errTimedOut"));
        HeaderList sent = headers;
        if (cookies)
            cookies->apply(sent, url);
        const int limitMs = chainLimited ? int(std::max<qint64>(0, deadline.remainingTime())) : policy.headTimeoutMs;
        auto sending = sendOne(method, url, std::move(sent), body, limitMs);
        Reply reply = co_await std::move(sending);
        if (cookies)
            cookies->take(reply, url);
        auto next = http::redirectHop(reply, url, method, headers);
        if (!next)
            co_return reply;
        const int status = reply.status();
        const bool pastLimit = way.hops.size() >= policy.maxRedirects;
        if ((pastLimit && policy.handBackPastLimit) || (policy.stopBefore && policy.stopBefore(next->url))) {
            way.location = next->url;
            co_return reply;
        }
        reply.abort();
        if (pastLimit)
            throw NetworkError(NetFailure::tooManyRedirects, uiText("errTooManyRedirects"));
        way.hops.append({url, status, next->url});
        if (!body.isEmpty() || method == "POST") {
            if (status == 307 || status == 308) {
                if (!http::staysOnSite(url, next->url))
                    throw NetworkError(NetFailure::refusedAddress,
                                       QStringLiteral("Redirect would send the request body to another site"));
            } else {
                // What browsers do: the redirect is fetched with GET, the form stays behind.
                next->method = "GET";
                body.clear();
                next->headers = http::without(std::move(next->headers), "content-type");
            }
        }
        if (next->method != method)
            body.clear();
        headers = std::move(next->headers);
        if (policy.cookieAllowed && !policy.cookieAllowed(next->url))
            headers = http::without(std::move(headers), "cookie");
        method = std::move(next->method);
        url = std::move(next->url);
    }
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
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
    const bool onSite = http::staysOnSite(from, to);
    // Credentials are the host's, as curl keeps them: a name of the same site is another server.
    const bool sameHost = onSite && from.host().compare(to.host(), Qt::CaseInsensitive) == 0;
    if (sameHost)
        return headers;
    HeaderList kept;
    for (const auto &h : headers) {
        const QByteArray name = h.first.toLower();
        if (name == "authorization" || (!onSite && (name == "cookie" || name == "referer" || name == "origin")))
            continue;
        kept.append(h);
    }
    return kept;
}

} // namespace kestro
