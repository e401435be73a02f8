#include "core/engine/HttpDownloadEngine.h"

#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/FinalMove.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/ProgressChannel.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <deque>
#include <numeric>

namespace kestro {

using engine::AsyncEvent;
using engine::sleepMs;

namespace {

EngineError droppedError(qint64 received, qint64 total)
{
    QString text = fillPlaceholder(kestro::tr("errConnectionDroppedFmt"), u"{r}", QString::number(received));
    return EngineError(fillPlaceholder(text, u"{t}", QString::number(total)));
}

EngineError serverReturnedError(int status)
{
    return EngineError(fillPlaceholder(kestro::tr("errServerReturnedFmt"), u"{n}", QString::number(status)));
}

qint64 contentLength(const Reply &reply)
{
    return std::max<qint64>(0, http::contentLength(reply.header("content-length")).value_or(0));
}

bool isHtml(const Reply &reply)
{
    return http::isHtml(reply.header("content-type"));
}

// The first byte of "bytes a-b/size", or none.
std::optional<qint64> contentRangeStart(const Reply &reply)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s+(\d+)-\d+)"), QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromLatin1(reply.header("content-range").value_or(QByteArray())));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 start = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(start) : std::nullopt;
}

} // namespace

// The flags and open clients of one task.
struct HttpDownloadEngine::TaskState {
    bool cancelled = false;
    bool paused = false;
    bool rangeNotHonoured = false;
    QList<std::shared_ptr<HttpClient>> clients;

    bool stopping() const { return cancelled || rangeNotHonoured; }
    void addClient(const std::shared_ptr<HttpClient> &c) { clients.append(c); }
    void dropClient(const std::shared_ptr<HttpClient> &c)
    {
        clients.removeOne(c);
        c->close();
    }
    void closeAll()
    {
        for (const auto &c : std::exchange(clients, {}))
            c->close();
    }
};

// Everything one transfer owns; shared by its workers, so it outlives them all.
struct HttpDownloadEngine::Transfer {
    QPointer<HttpDownloadEngine> engine;
    EngineTimings timings;
    std::shared_ptr<TaskState> st;
    std::shared_ptr<ProgressChannel> ch;
    QString taskId, url, path, dataPath, planPath;
    HeaderList headers;
    int connections = 1;
    std::optional<qint64> knownSize;
    DownloadOptions options;

    qint64 size = 0;
    std::optional<ResponseHeaders> probeHeaders;
    std::optional<ResponseHeaders> firstRangeHeaders;
    std::vector<ChunkRange> plan;
    std::vector<qint64> counters;
    size_t nextIndex = 0;
    std::exception_ptr firstFailure;

    // Progress tick.
    std::unique_ptr<QTimer> tickTimer;
    QElapsedTimer clock;
    qint64 lastTickMs = 0;
    qint64 lastTickBytes = 0;
    qint64 lastPlanSaveMs = 0;
    std::deque<double> samples;

    void saveMeta() const { writeMeta(planPath, url, size, plan); }
    qint64 bytesDone() const { return std::accumulate(counters.begin(), counters.end(), qint64(0)); }
    QList<double> chunkPercents() const;
    void tick();
    void startTick();
    void stopTick();

    static QCoro::Task<> run(std::shared_ptr<Transfer> t);
    static QCoro::Task<> runChunked(std::shared_ptr<Transfer> t);
    static QCoro::Task<> probe(std::shared_ptr<Transfer> t);
    static QCoro::Task<> chunkWorker(std::shared_ptr<Transfer> t, int index);
    static QCoro::Task<> fetchChunkWithRetry(std::shared_ptr<Transfer> t, size_t index);
    static QCoro::Task<> fetchChunk(std::shared_ptr<Transfer> t, HttpClient &client, size_t index);
    static QCoro::Task<> downloadSingle(std::shared_ptr<Transfer> t);
    static QCoro::Task<> waitWhilePaused(std::shared_ptr<Transfer> t);
    static QCoro::Task<> retryPause(std::shared_ptr<Transfer> t, int attempt);
    static QCoro::Task<> finishChunked(std::shared_ptr<Transfer> t);
};

HttpDownloadEngine::HttpDownloadEngine(QObject *parent) : QObject(parent) {}

HttpDownloadEngine::~HttpDownloadEngine()
{
    for (const auto &st : std::as_const(m_tasks))
        st->closeAll();
}

void HttpDownloadEngine::pause(const QString &taskId)
{
    if (auto st = stateFor(taskId))
        st->paused = true;
}

void HttpDownloadEngine::resume(const QString &taskId)
{
    if (auto st = stateFor(taskId))
        st->paused = false;
}

void HttpDownloadEngine::cancel(const QString &taskId)
{
    auto &st = m_tasks[taskId];
    if (!st)
        st = std::make_shared<TaskState>();
    st->cancelled = true;
    st->paused = false;
    st->closeAll();
}

HeaderList HttpDownloadEngine::requestHeaders(const QString &cookie, const QString &referer)
{
    return transferHeaders(UserAgent::ANDROID, cookie, referer, RefererRule::SendWithoutOrigin);
}

QCoro::AsyncGenerator<DownloadProgress> HttpDownloadEngine::downloadChunked(const QString &url, const QString &path,
                                                                            const QString &taskId, int connections,
                                                                            const QString &cookie,
                                                                            std::optional<qint64> knownSize,
                                                                            const DownloadOptions &options)
{
    auto ch = ProgressChannel::create();
    auto stream = ProgressChannel::stream(ch);

    connections = std::clamp(connections, 1, kMaxConnections);
    if (auto it = m_tasks.find(taskId); it != m_tasks.end() && (*it)->cancelled) {
        m_tasks.erase(it);
        ch->finish();
        return stream;
    }

    auto t = std::make_shared<Transfer>();
    t->engine = this;
    t->timings = m_timings;
    t->st = std::make_shared<TaskState>();
    m_tasks.insert(taskId, t->st);
    t->ch = ch;
    t->taskId = taskId;
    t->url = url;
    t->path = path;
    t->dataPath = path + QStringLiteral(".download");
    t->planPath = path + QStringLiteral(".download.meta");
    t->headers = requestHeaders(cookie, options.referer);
    t->connections = connections;
    t->knownSize = knownSize;
    t->options = options;
    Transfer::run(t);
    return stream;
}

QCoro::Task<> HttpDownloadEngine::Transfer::run(std::shared_ptr<Transfer> t)
{
    try {
        if (!isHttpUrl(QUrl(t->url)))
            throw EngineError(kestro::tr("errBadUrl"));
        co_await runChunked(t);
        t->ch->finish();
    } catch (...) {
        // Whatever fails once the task is cancelled is the cancel's doing.
        if (t->st->cancelled)
            t->ch->finish();
        else
            t->ch->fail(std::current_exception());
    }
    t->stopTick();
    t->st->closeAll();
    if (t->engine && t->engine->m_tasks.value(t->taskId) == t->st)
        t->engine->m_tasks.remove(t->taskId);
}

QCoro::Task<> HttpDownloadEngine::Transfer::runChunked(std::shared_ptr<Transfer> t)
{
    if (t->knownSize && *t->knownSize >= 1) {
        t->size = *t->knownSize;
    } else {
        co_await probe(t);
    }
    if (t->st->cancelled)
        co_return;
    if (t->size < kSingleStreamBelow && !t->options.maxChunkSize) {
        co_await downloadSingle(t);
        co_return;
    }

    t->plan = loadOrPlanChunks(t->planPath, t->dataPath, t->size, t->connections, t->options.maxChunkSize);
    QDir().mkpath(QFileInfo(t->dataPath).absolutePath());
    preallocate(t->dataPath, t->size);

    t->counters.clear();
    for (const ChunkRange &r : t->plan)
        t->counters.push_back(std::clamp<qint64>(r.written, 0, r.length()));
    t->startTick();

    const int workerCount = int(std::min<size_t>(t->connections, t->plan.size()));
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < workerCount; ++i)
        workers.push_back(chunkWorker(t, i));
    for (auto &w : workers)
        co_await w;
    t->stopTick();

    if (t->firstFailure) {
        try {
            std::rethrow_exception(t->firstFailure);
        } catch (const RangeNotHonoured &) {
            // The server ignores ranges: start over on one stream.
        }
        deleteSidecars(t->path);
        if (!t->st->cancelled)
            co_await downloadSingle(t);
        co_return;
    }
    if (t->st->cancelled)
        co_return; // data and plan stay for a later start
    auto finish = finishChunked(t);
    co_await finish;
}

QCoro::Task<> HttpDownloadEngine::Transfer::finishChunked(std::shared_ptr<Transfer> t)
{
    t->saveMeta();
    const qint64 length = QFileInfo(t->dataPath).size();
    if (length != t->size)
        throw droppedError(length, t->size);
    const QString wanted = finalPath(t->path, t->firstRangeHeaders ? t->firstRangeHeaders : t->probeHeaders,
                                     t->options.keepName);
    auto move = moveFinished(t->dataPath, wanted, t->path);
    const QString moved = co_await move;
    QFile::remove(t->planPath);
    verifyFile(moved, t->size);
    t->ch->push(finalProgress(t->size, moved, QList<double>(qsizetype(t->plan.size()), 100.0)));
}

QCoro::Task<> HttpDownloadEngine::Transfer::probe(std::shared_ptr<Transfer> t)
{
    // HEAD at once, a one-byte ranged GET 400 ms later; the first size wins.
    struct Race {
        int outstanding = 2;
        bool settled = false;
        qint64 size = 0;
        std::optional<ResponseHeaders> headers;
        AsyncEvent done;

        void attemptEnded(qint64 attemptSize, std::optional<ResponseHeaders> attemptHeaders)
        {
            if (settled)
                return;
            if (attemptSize >= 1 || --outstanding == 0) {
                settled = true;
                size = attemptSize;
                headers = std::move(attemptHeaders);
                done.set();
            }
        }
    };
    struct Attempt {
        static QCoro::Task<> run(std::shared_ptr<HttpClient> client, std::shared_ptr<Race> race, bool head, QUrl url,
                                 HeaderList headers, int limitMs)
        {
            qint64 size = 0;
            std::optional<ResponseHeaders> seen;
            try {
                if (head) {
                    Reply reply = co_await client->send("HEAD", url, headers, limitMs);
                    seen = reply.headers();
                    size = isHtml(reply) ? 0 : contentLength(reply);
                } else {
                    headers.emplaceBack("Range", "bytes=0-0");
                    Reply reply = co_await client->send("GET", url, headers, limitMs);
                    reply.abort(); // only the head matters
                    seen = reply.headers();
                    size = http::contentRangeTotal(seen->value("content-range")).value_or(0);
                }
            } catch (const std::exception &) {
                seen.reset();
                size = 0;
            }
            race->attemptEnded(size, std::move(seen));
        }
    };

    auto client = std::make_shared<HttpClient>();
    t->st->addClient(client);
    auto race = std::make_shared<Race>();
    const QUrl url(t->url);
    const int limit = t->timings.probeLimitMs;
    QCoro::Task<> headTask = Attempt::run(client, race, true, url, t->headers, limit);
    co_await race->done.wait(t->timings.probeGetDelayMs);
    std::optional<QCoro::Task<>> getTask;
    if (!race->settled)
        getTask.emplace(Attempt::run(client, race, false, url, t->headers, limit));
    co_await race->done.wait();
    t->st->dropClient(client);
    co_await headTask;
    if (getTask)
        co_await *getTask;
    t->size = race->size;
    t->probeHeaders = race->headers;
}

QList<double> HttpDownloadEngine::Transfer::chunkPercents() const
{
    QList<double> out;
    out.reserve(qsizetype(plan.size()));
    for (size_t i = 0; i < plan.size(); ++i)
        out.append(std::clamp(double(counters[i]) / double(plan[i].length()) * 100.0, 0.0, 100.0));
    return out;
}

void HttpDownloadEngine::Transfer::startTick()
{
    clock.start();
    lastTickMs = 0;
    lastPlanSaveMs = 0;
    lastTickBytes = bytesDone(); // bytes already on disk count towards percent, not speed
    samples.clear();
    tickTimer = std::make_unique<QTimer>();
    QObject::connect(tickTimer.get(), &QTimer::timeout, [this] { tick(); });
    tickTimer->start(timings.tickMs);
}

void HttpDownloadEngine::Transfer::stopTick()
{
    if (tickTimer)
        tickTimer->stop();
}

void HttpDownloadEngine::Transfer::tick()
{
    if (ch->isClosed()) {
        stopTick();
        return;
    }
    const qint64 bytes = bytesDone();
    const qint64 now = clock.elapsed();
    const double elapsed = double(now - lastTickMs) / 1000.0;
    if (elapsed > 0) {
        double sample = double(bytes - lastTickBytes) / elapsed;
        if (!(sample > 0))
            sample = 0;
        samples.push_back(sample);
        if (samples.size() > 6)
            samples.pop_front();
    }
    lastTickBytes = bytes;
    lastTickMs = now;
    const double speed = samples.empty() ? 0 : std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());

    DownloadProgress p;
    p.percent = size >= 1 ? std::clamp(double(bytes) / double(size) * 100.0, 0.0, 99.0) : 0.0;
    p.sizeText = formatSize(size);
    p.speedText = speedText(speed);
    p.etaText = etaText(size, bytes, speed);
    p.chunkPercents = chunkPercents();
    ch->push(std::move(p));

    if (now - lastPlanSaveMs >= timings.planSaveIntervalMs) {
        saveMeta();
        lastPlanSaveMs = now;
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::chunkWorker(std::shared_ptr<Transfer> t, int index)
{
    if (index > 0)
        co_await sleepMs(index * t->timings.workerStaggerMs);
    for (;;) {
        if (t->st->stopping())
            co_return;
        // The next range that still misses bytes.
        while (t->nextIndex < t->plan.size() && t->plan[t->nextIndex].isComplete()) {
            t->counters[t->nextIndex] = t->plan[t->nextIndex].length();
            ++t->nextIndex;
        }
        if (t->nextIndex >= t->plan.size())
            co_return;
        const size_t range = t->nextIndex++;
        try {
            co_await fetchChunkWithRetry(t, range);
        } catch (...) {
            if (!t->firstFailure)
                t->firstFailure = std::current_exception();
            co_return;
        }
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::retryPause(std::shared_ptr<Transfer> t, int attempt)
{
    // Sliced, so that a cancel does not wait out a long pause.
    int left = t->timings.retryDelayMs(attempt);
    while (left > 0 && !t->st->cancelled) {
        const int step = std::min(left, t->timings.pausePollMs);
        co_await sleepMs(step);
        left -= step;
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::fetchChunkWithRetry(std::shared_ptr<Transfer> t, size_t index)
{
    TaskState &st = *t->st;
    for (int attempt = 0;; ++attempt) {
        if (st.stopping())
            co_return;
        auto client = std::make_shared<HttpClient>();
        st.addClient(client);
        std::exception_ptr failure;
        try {
            co_await fetchChunk(t, *client, index);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (!st.stopping())
                t->saveMeta();
            st.dropClient(client);
            co_return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const RangeNotHonoured &) {
            st.rangeNotHonoured = true;
            st.dropClient(client);
            throw;
        } catch (const HttpStatusError &e) {
            if (st.cancelled || attempt >= 6) {
                st.dropClient(client);
                if (st.cancelled)
                    co_return;
                throw serverReturnedError(e.status());
            }
        } catch (const std::exception &e) {
            if (st.cancelled || attempt >= 12 || errorKind(e) != ErrorKind::transient) {
                st.dropClient(client);
                if (st.cancelled)
                    co_return;
                throw;
            }
        }
        co_await retryPause(t, attempt);
        st.dropClient(client);
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::waitWhilePaused(std::shared_ptr<Transfer> t)
{
    while (t->st->paused && !t->st->cancelled)
        co_await sleepMs(t->timings.pausePollMs);
}

QCoro::Task<> HttpDownloadEngine::Transfer::fetchChunk(std::shared_ptr<Transfer> t, HttpClient &client, size_t index)
{
    auto st = t->st;
    ChunkRange &r = t->plan[index];
    const qint64 length = r.length();
    qint64 done = std::clamp<qint64>(r.written, 0, length);
    if (done == length) {
        t->counters[index] = length;
        co_return;
    }
    const qint64 from = r.start + done;
    HeaderList headers = t->headers;
    headers.emplaceBack("Range", "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(r.end));
    const int stall = t->timings.stallTimeoutMs;
    Reply reply = co_await client.send("GET", QUrl(t->url), headers, stall);

    const int status = reply.status();
    if (status != 206) {
        reply.abort(); // an unwanted body is not read
        if (status == 200 || status == 416)
            throw RangeNotHonoured();
        throw HttpStatusError(status);
    }
    // An answer for other bytes than asked would land at the wrong offset.
    if (contentRangeStart(reply) != from)
        throw NetworkError(QNetworkReply::ProtocolFailure,
                           QStringLiteral("Content-Range does not start at the requested byte %1").arg(from));
    if (!t->firstRangeHeaders)
        t->firstRangeHeaders = reply.headers();

    // Unbuffered: once write() returns, the bytes are the system's, so the
    // counts that the plan saves never run ahead of the file.
    QFile file(t->dataPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !file.seek(from))
        throw FileError(file.errorString());
    QByteArray buf(HttpClient::kBlockSize, Qt::Uninitialized);
    const auto holding = [st] { return st->paused; };
    while (done < length) {
        const qint64 n = co_await reply.readBlock(buf.data(), std::min<qint64>(buf.size(), length - done), stall, holding);
        if (n == 0)
            break;
        if (st->paused)
            co_await waitWhilePaused(t);
        if (st->stopping())
            co_return; // abandoned; what was written stays counted
        if (file.write(buf.constData(), n) != n)
            throw FileError(file.errorString());
        done += n;
        r.written = done;
        t->counters[index] = done;
    }
    file.close();
    if (!st->cancelled && done < length)
        throw droppedError(done, length);
}

QCoro::Task<> HttpDownloadEngine::Transfer::downloadSingle(std::shared_ptr<Transfer> t)
{
    auto st = t->st;
    auto client = std::make_shared<HttpClient>();
    st->addClient(client);
    struct DropClient {
        std::shared_ptr<TaskState> st;
        std::shared_ptr<HttpClient> client;
        ~DropClient() { st->dropClient(client); }
    } dropOnExit{st, client};

    const int stall = t->timings.stallTimeoutMs;
    const QUrl url(t->url);
    HeaderList ranged = t->headers;
    ranged.emplaceBack("Range", "bytes=0-");
    Reply reply = co_await client->send("GET", url, ranged, stall);
    if (reply.status() != 200 && reply.status() != 206) {
        reply.abort();
        reply = co_await client->send("GET", url, t->headers, stall);
        if (reply.status() != 200 && reply.status() != 206) {
            reply.abort();
            throw serverReturnedError(reply.status());
        }
    }
    if (isHtml(reply)) {
        reply.abort();
        throw EngineError(kestro::tr("errWebpageResponse"));
    }
    const QString wanted = finalPath(t->path, reply.headers(), t->options.keepName);
    const qint64 expected = contentLength(reply);

    QDir().mkpath(QFileInfo(t->dataPath).absolutePath());
    QFile file(t->dataPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw FileError(file.errorString());

    QByteArray buf(HttpClient::kBlockSize, Qt::Uninitialized);
    const auto holding = [st] { return st->paused; };
    SpeedMeter meter;
    qint64 count = 0;
    for (;;) {
        const qint64 n = co_await reply.readBlock(buf.data(), buf.size(), stall, holding);
        if (n == 0)
            break;
        if (st->paused)
            co_await waitWhilePaused(t);
        if (st->cancelled)
            co_return;
        if (file.write(buf.constData(), n) != n)
            throw FileError(file.errorString());
        count += n;
        const double speed = meter.update(count);
        DownloadProgress p;
        p.percent = expected >= 1 ? std::clamp(double(count) / double(expected) * 100.0, 0.0, 99.0) : 0.0;
        p.sizeText = formatSize(expected >= 1 ? expected : count);
        p.speedText = speedText(speed);
        p.etaText = etaText(expected, count, speed);
        t->ch->push(std::move(p));
    }
    file.close();
    if (st->cancelled)
        co_return;
    if (expected >= 1 && count < expected)
        throw droppedError(count, expected);
    auto move = moveFinished(t->dataPath, wanted, t->path);
    const QString moved = co_await move;
    verifyFile(moved, expected);
    t->ch->push(finalProgress(count, moved));
}

} // namespace kestro
