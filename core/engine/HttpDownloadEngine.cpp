#include "core/engine/HttpDownloadEngine.h"

#include "core/base/AsyncDisk.h"
#include "core/base/Log.h"
#include "core/base/SafeSave.h"
#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/FinalMove.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/ProgressChannel.h"
#include "core/engine/RetryPolicy.h"
#include "core/engine/SpeedFloor.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>
#include <deque>
#include <limits>
#include <numeric>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kestro {

using engine::AsyncEvent;
using engine::sleepMs;

namespace {

EngineError droppedError(qint64 received, qint64 total)
{
    QString text = fillPlaceholder(kestro::uiText("errConnectionDroppedFmt"), u"{r}", QString::number(received));
    return EngineError(fillPlaceholder(text, u"{t}", QString::number(total)));
}

EngineError serverReturnedError(int status)
{
    return EngineError(fillPlaceholder(kestro::uiText("errServerReturnedFmt"), u"{n}", QString::number(status)));
}

qint64 contentLength(const Reply &reply)
{
    return std::max<qint64>(0, http::contentLength(reply.headers()).value_or(0));
}

bool isHtml(const Reply &reply)
{
    return http::isHtml(reply.headers());
}

std::optional<qint64> contentRangeTotal(const Reply &reply)
{
    return http::contentRangeTotal(reply.headers());
}

// What names this version of the file for If-Range: a strong ETag, else
// Last-Modified (a weak ETag never matches an If-Range).
QByteArray validatorOf(const ResponseHeaders &headers)
{
    const QByteArray etag = headers.value("etag").value_or(QByteArray()).trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return headers.value("last-modified").value_or(QByteArray()).trimmed();
}

// The pause a 429 or 503 asks for in Retry-After (seconds or an HTTP date), capped.
std::optional<int> retryAfterMs(const Reply &reply, int capMs)
{
    const QByteArray value = reply.header("retry-after").value_or(QByteArray()).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    qint64 ms = -1;
    if (ok) {
        ms = seconds >= 0 ? std::min<qint64>(seconds, capMs / 1000 + 1) * 1000 : -1;
    } else {
        QDateTime when =
            QLocale::c().toDateTime(QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        when.setTimeZone(QTimeZone::utc());
        if (!when.isValid())
            when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
        if (when.isValid())
            ms = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
    }
    if (ms < 0)
        return std::nullopt;
    return int(std::min<qint64>(ms, capMs));
}

// Throws "not enough space" when the file system of the file's folder has
// less than `bytes` free: a size that cannot fit is found out before any
// byte is written, not by filling the disk.
void requireSpace(const QString &filePath, qint64 bytes)
{
    if (bytes <= 0)
        return;
    // statvfs of the folder alone: QStorageInfo reads the whole mount table
    // for each look, which a long queue of small files pays once a file.
    struct statvfs disk { };
    if (::statvfs(QFile::encodeName(QFileInfo(filePath).absolutePath()).constData(), &disk) != 0)
        return;
    if (qint64(disk.f_bavail) * qint64(disk.f_frsize) < bytes)
        throw FileError(kestro::uiText("errNotEnoughSpace"));
}

NetworkError wrongRangeError(qint64 from, const QUrl &url = {})
{
    logLine(QStringLiteral("HTTP %1: the answer does not carry the bytes asked for from %2")
                .arg(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery).toDisplayString())
                .arg(from));
    return NetworkError(NetFailure::malformedAnswer, kestro::uiText("errMalformedAnswer"));
}

} // namespace

// The flags and open clients of one transfer; its handle's controls.
struct HttpDownloadEngine::TaskState : TransferControls {
    bool cancelled = false;
    bool paused = false;
    int pauses = 0; // how many times it was paused, so a wait can tell it held meanwhile
    bool rangeNotHonoured = false;
    bool fileChanged = false;
    QList<std::shared_ptr<HttpClient>> clients;

    bool stopping() const { return cancelled || rangeNotHonoured || fileChanged; }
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

    void pause() override
    {
        paused = true;
        ++pauses;
    }
    void resume() override { paused = false; }
    // Closes every open connection at once.
    void cancel() override
    {
        cancelled = true;
        paused = false;
        closeAll();
    }
};

namespace {

// A range is handed back only when the part that moves is at least this big.
constexpr qint64 kMinSplitBytes = 1024 * 1024;
// A split moves at least this much. When it would leave the range's own
// connection less than kMinKeepBytes, that connection stops where it is and
// the fresh one takes all the rest.
constexpr qint64 kMinMoveBytes = 64 * 1024;
constexpr qint64 kMinKeepBytes = 64 * 1024;
// A split is made only when the range would otherwise end this many times
// later than the two connections sharing it, and at least this much later
// (a split throws away what its connection has in flight beyond the new end).
constexpr double kSplitGain = 1.5;
constexpr double kMinSplitGainSeconds = 0.15;

// A worker's connection, kept from range to range while each answer is read
// to its end, so that a connection known to be fast takes the last bytes.
struct Connection {
    std::shared_ptr<HttpClient> client;
    double rate = -1;        // bytes per second last measured on it; -1: not yet
    double headSeconds = -1; // how long its last answer's head took; -1: none yet
};

// One range of the plan while the transfer runs. Shared, so that it stays the
// same object when a split inserts a range before it.
struct Slot {
    ChunkRange range;
    qint64 counter = 0;    // bytes shown as done
    bool taken = false;    // a worker has it (or had it, when it is complete)
    bool reading = false;  // a connection is receiving its bytes now
    bool working = false;  // a worker is fetching it (between its tries too)
    bool handBack = false; // its connection is far too slow: give the rest back
    qint64 slowSinceMs = -1;
    int tries = 0;                                 // failed tries since it last brought bytes
    int cutAtHead = 0;                             // tries in a row whose answer ended before its first byte
    std::deque<std::pair<qint64, qint64>> history; // (ms, written) while reading
    qint64 minRateSpanMs = 500;
    double lastRate = -1;                 // the rate last measured, kept after the range ends
    qint64 lastByteMs = 0;                // when its connection last brought bytes
    std::weak_ptr<Connection> connection; // of the try running now

    qint64 remaining() const { return range.length() - range.written; }
    // Bytes per second over the history; -1 while it is too short to tell.
    double rate() const
    {
        if (history.size() < 2 || history.back().first - history.front().first < minRateSpanMs)
            return -1;
        return double(history.back().second - history.front().second) * 1000.0
            / double(history.back().first - history.front().first);
    }
};

// The file on the server is not the one the plan was made for.
class FileChanged : public Error {
public:
    FileChanged() : Error("the file changed on the server") { }
};

// A try that brought less than the floor over its stall window.
class TooSlow : public Error {
public:
    TooSlow() : Error("the server sends too slowly", ErrorKind::transient) { }
};

// One block with the kernel's workers at a time, read on while it is written;
// its buffer goes back to the reply for later bytes.
struct BlockInFlight {
    std::optional<QCoro::Task<int>> write;
    QByteArray block;

    explicit operator bool() const { return write.has_value(); }
    void start(int fd, QByteArray bytes, qint64 at)
    {
        block = bytes;
        write.emplace(AsyncDisk::shared().write(fd, std::move(bytes), at));
    }
    // Waits for the write under way, if any; throws its failure.
    QCoro::Task<> land(Reply &reply)
    {
        if (!write)
            co_return;
        const int code = co_await *write;
        write.reset();
        reply.recycle(std::exchange(block, QByteArray()));
        if (code != 0)
            throwFileError(code);
    }
};

} // namespace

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
    bool keepName = false;
    bool ownsPath = false;
    std::optional<qint64> maxChunkSize;

    qint64 size = 0;
    // Where the ranges go: the address the probe ended on (after redirects),
    // back to `url` when that one stops answering.
    QUrl target;
    bool sizeUnconfirmed = false;            // only a HEAD told the size; no range has borne it out
    std::shared_ptr<HttpClient> probeClient; // the probe's, for the transfer's first connection
    QByteArray validator;                    // of the version being fetched, sent as If-Range
    QUrl validatorUrl;                       // the address whose answer gave it
    // Cookies the server set on the way (a redirect's, say), for every later
    // request of this transfer to that site.
    std::shared_ptr<http::TransferCookies> cookies = std::make_shared<http::TransferCookies>();
    bool restarted = false;
    bool rangeBytesCame = false; // some ranged answer of this run brought bytes
    // No ranged answer brought anything, now or in an earlier run: one stream loses nothing.
    bool nothingRanged() const { return !rangeBytesCame && bytesDone() == 0; }
    std::optional<ResponseHeaders> probeHeaders;
    std::optional<ResponseHeaders> firstRangeHeaders;
    std::vector<std::shared_ptr<Slot>> plan;
    std::exception_ptr firstFailure;
    // What this transfer wrote afresh, to take away when it fails before
    // there is anything to resume from.
    enum class Made {
        nothing,
        plan,
        stream
    } made = Made::nothing;
    void removeWhatFailed();
    // This task's file is already whole where it goes (see DownloadRequest::ownsPath).
    bool finishedBefore() const;
    QByteArray dataFileId; // of the data file the ranges are written into

    // Progress tick.
    std::unique_ptr<QTimer> tickTimer;
    QElapsedTimer clock;
    qint64 lastTickMs = 0;
    qint64 lastTickBytes = 0;
    qint64 lastPlanSaveMs = 0;
    std::deque<double> samples;

    // What a fresh connection is expected to bring: the median rate of the
    // connections last measured, and how long a request waits for its head.
    double typicalRate = 0;
    double headSeconds = 0.1;
    // Set (and replaced) whenever a range ends or the rates are measured, for
    // the workers waiting to find a range worth splitting.
    std::unique_ptr<AsyncEvent> planMoved = std::make_unique<AsyncEvent>();
    void wakeIdle() { std::exchange(planMoved, std::make_unique<AsyncEvent>())->set(); }

    std::vector<ChunkRange> ranges() const;
    // Saves the plan by the kernel's workers (AsyncDisk::saveFile): the rename
    // over the old plan, and writing it, wait for the file system's journal,
    // which with a gigabyte of dirty data held the loop 25-600 ms a save. One
    // save at a time; the newest plan asked for meanwhile is saved next.
    void saveMeta() const
    {
        pendingPlan = planText(planPath, url, size, ranges(), validator, taskId, dataFileId);
        if (planIdle)
            return;
        if (auto me = self.lock()) {
            planIdle = std::make_shared<AsyncEvent>();
            savePlans(std::move(me));
        } else {
            saveFileUnflushed(planPath, *std::exchange(pendingPlan, std::nullopt));
        }
    }
    static QCoro::Task<> savePlans(std::shared_ptr<Transfer> t)
    {
        while (t->pendingPlan) {
            const QByteArray text = *std::exchange(t->pendingPlan, std::nullopt);
            co_await AsyncDisk::shared().saveFile(t->planPath, text); // a failure: the next save tries again
        }
        std::exchange(t->planIdle, nullptr)->set();
    }
    // Once the plans asked for are on disk (before the plan is removed, or
    // the transfer ends).
    QCoro::Task<> planWritten() const
    {
        while (auto idle = planIdle)
            co_await idle->wait();
    }
    std::weak_ptr<Transfer> self;
    mutable std::optional<QByteArray> pendingPlan;
    mutable std::shared_ptr<AsyncEvent> planIdle;
    // The working files beside the path are another's: they are never used or deleted.
    void claimWorkingFiles() const
    {
        if (!ownsWorkingFiles(path, taskId, url))
            throw EngineError(kestro::uiText("errWorkingFileTaken"));
    }
    qint64 bytesDone() const;
    QList<double> chunkPercents() const;
    std::shared_ptr<HttpClient> takeProbeClient()
    {
        auto c = std::exchange(probeClient, nullptr);
        return c && !c->isClosed() ? c : nullptr;
    }
    void dropProbeClient()
    {
        if (auto c = std::exchange(probeClient, nullptr))
            st->dropClient(c);
    }
    void tick();
    void startTick();
    void stopTick();
    void watchRates(qint64 now);

    std::shared_ptr<Slot> nextSlot(const Connection &taker);
    std::shared_ptr<Slot> splitLagging(const Connection &taker);
    std::shared_ptr<Slot> takeSilentTail(qint64 now);
    void connect(Connection &c);
    void disconnect(Connection &c);
    bool maySplitLater() const;
    void noteHeadTime(double seconds) { headSeconds = 0.7 * headSeconds + 0.3 * seconds; }
    void giveBack(Slot &slot);
    bool othersReading(const Slot &mine) const;
    static bool refusedConnection(const NetworkError &e)
    {
        return e.code() == NetFailure::connectionClosed || e.code() == NetFailure::connectionRefused;
    }
    HeaderList rangeHeaders(qint64 from, qint64 to) const;
    // The task's headers for a request sent straight to `to`: its Cookie,
    // Referer and Origin only where a redirect from the first address would take them.
    HeaderList headersFor(const QUrl &to) const
    {
        return to == QUrl(url) ? headers : headersForRedirect(headers, QUrl(url), to);
    }
    // If-Range goes only to the address whose validator it is.
    bool sendsIfRange() const { return !validator.isEmpty() && target == validatorUrl; }
    void fallBackToFirstAddress()
    {
        if (target != QUrl(url))
            target = QUrl(url);
    }
    void checkSameFile(const Reply &reply, const QUrl &answeredFrom);

    static QCoro::Task<> run(std::shared_ptr<Transfer> t);
    static QCoro::Task<> runChunked(std::shared_ptr<Transfer> t);
    static QCoro::Task<> fetchRanges(std::shared_ptr<Transfer> t);
    static QCoro::Task<> probe(std::shared_ptr<Transfer> t);
    static QCoro::Task<> chunkWorker(std::shared_ptr<Transfer> t, int index);
    // False when the worker should end: the server refused it while others get through.
    static QCoro::Task<bool> fetchChunkWithRetry(std::shared_ptr<Transfer> t, std::shared_ptr<Connection> c,
                                                 std::shared_ptr<Slot> slot);
    // True when the answer was read to its end, so that its connection can carry the next request.
    static QCoro::Task<bool> fetchChunk(std::shared_ptr<Transfer> t, Connection &c, std::shared_ptr<Slot> slot);
    static QCoro::Task<> downloadSingle(std::shared_ptr<Transfer> t);
    static QCoro::Task<> waitWhilePaused(std::shared_ptr<Transfer> t);
    static QCoro::Task<> retryPause(std::shared_ptr<Transfer> t, int ms);
    static QCoro::Task<> finishChunked(std::shared_ptr<Transfer> t);
};

HttpDownloadEngine::HttpDownloadEngine(QObject *parent) : QObject(parent) { }

HttpDownloadEngine::~HttpDownloadEngine()
{
    for (const auto &st : std::as_const(m_tasks))
        st->closeAll();
}

HeaderList HttpDownloadEngine::requestHeaders(const QString &cookie, const QString &referer)
{
    return transferHeaders(UserAgent::ANDROID, cookie, referer, RefererRule::SendWithoutOrigin);
}

TransferHandle HttpDownloadEngine::downloadChunked(DownloadRequest request)
{
    auto ch = ProgressChannel::create();
    auto stream = ProgressChannel::stream(ch);

    auto t = std::make_shared<Transfer>();
    t->self = t;
    t->engine = this;
    t->timings = m_timings;
    t->st = std::make_shared<TaskState>();
    m_tasks.insert(request.taskId, t->st);
    t->ch = ch;
    t->taskId = request.taskId;
    t->url = request.url;
    t->target = QUrl(request.url);
    t->path = request.path;
    t->dataPath = request.path + QStringLiteral(".download");
    t->planPath = request.path + QStringLiteral(".download.meta");
    t->headers = requestHeaders(request.cookie, request.referer);
    t->connections = std::clamp(request.connections, 1, kMaxConnections);
    t->knownSize = request.knownSize;
    t->keepName = request.keepName;
    t->ownsPath = request.ownsPath;
    t->maxChunkSize = request.maxChunkSize;
    Transfer::run(t);
    return TransferHandle(std::move(stream), t->st);
}

QCoro::Task<> HttpDownloadEngine::Transfer::run(std::shared_ptr<Transfer> t)
{
    std::exception_ptr failure;
    try {
        if (!isHttpUrl(QUrl(t->url)))
            throw EngineError(kestro::uiText("errBadUrl"));
        co_await runChunked(t);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await t->planWritten(); // a paused task's last plan is on disk when it is told
    if (!failure) {
        t->ch->finish();
    } else if (t->st->cancelled) {
        // Whatever fails once the task is cancelled is the cancel's doing.
        t->ch->finish();
    } else {
        t->stopTick();
        t->st->closeAll();
        t->removeWhatFailed();
        t->ch->fail(failure);
    }
    t->stopTick();
    t->st->closeAll();
    if (t->engine && t->engine->m_tasks.value(t->taskId) == t->st)
        t->engine->m_tasks.remove(t->taskId);
}

bool HttpDownloadEngine::Transfer::finishedBefore() const
{
    if (!ownsPath || size < 1 || QFileInfo::exists(dataPath) || QFileInfo::exists(planPath))
        return false;
    const QFileInfo finished(path);
    return finished.isFile() && finished.size() == size;
}

void HttpDownloadEngine::Transfer::removeWhatFailed()
{
    // A stream's bytes are never resumed; a fresh plan that brought nothing holds nothing.
    if (made == Made::stream)
        deleteSidecars(path); // the data file and the empty plan that claimed it
    else if (made == Made::plan && bytesDone() == 0)
        deleteSidecars(path);
}

QCoro::Task<> HttpDownloadEngine::Transfer::runChunked(std::shared_ptr<Transfer> t)
{
    for (;;) {
        if (t->knownSize && *t->knownSize >= 1) {
            t->size = *t->knownSize;
        } else {
            co_await probe(t);
        }
        if (t->st->cancelled)
            co_return;
        if (t->finishedBefore()) {
            t->ch->push(finalProgress(t->size, t->path));
            co_return;
        }
        if (t->size < kSingleStreamBelow && !t->maxChunkSize) {
            co_await downloadSingle(t);
            co_return;
        }
        try {
            auto ranges = fetchRanges(t);
            co_await ranges;
            co_return;
        } catch (const FileChanged &) {
            // Never glue two versions: start afresh, once. (Plans saved
            // meanwhile land first: fetchRanges waited for them.)
            deleteSidecars(t->path);
            if (t->restarted || t->st->cancelled)
                throw EngineError(kestro::uiText("errFileChanged"));
        } catch (const FileError &) {
            // A size only the HEAD told may not fit where the real one does: ask a range first.
            if (!t->sizeUnconfirmed || t->restarted || t->st->cancelled)
                throw;
        }
        t->restarted = true;
        t->st->fileChanged = false;
        t->firstFailure = nullptr;
        t->validator.clear();
        t->validatorUrl.clear();
        t->probeHeaders.reset();
        t->firstRangeHeaders.reset();
        t->target = QUrl(t->url);
        t->sizeUnconfirmed = false;
        t->dropProbeClient();
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::fetchRanges(std::shared_ptr<Transfer> t)
{
    t->claimWorkingFiles();
    const std::vector<ChunkRange> ranges =
        loadOrPlanChunks(t->planPath, t->dataPath, t->size, t->connections, t->maxChunkSize, &t->validator, t->taskId);
    qint64 have = 0;
    t->plan.clear();
    for (const ChunkRange &r : ranges) {
        auto slot = std::make_shared<Slot>();
        slot->range = r;
        slot->counter = std::clamp<qint64>(r.written, 0, r.length());
        have += slot->counter;
        t->plan.push_back(std::move(slot));
    }
    try {
        // Resumed ranges keep their bytes; the rest must fit.
        requireSpace(t->dataPath, t->size - have);
        QDir().mkpath(QFileInfo(t->dataPath).absolutePath());
        // The plan names the task before its data file exists, so that the data
        // file is never without its owner on disk.
        t->saveMeta();
        co_await t->planWritten();
        // A file system that refuses the size (FileTooLarge) cannot hold the file either.
        preallocate(t->dataPath, t->size);
    } catch (const FileError &) {
        if (have == 0)
            deleteSidecars(t->path);
        throw;
    }
    t->made = have == 0 ? Made::plan : Made::nothing;
    // From now on the plan names the file its counts are in.
    t->dataFileId = fileIdentity(t->dataPath);
    t->saveMeta();
    t->startTick();

    const int workerCount = int(std::min<size_t>(t->connections, t->plan.size()));
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < workerCount; ++i)
        workers.push_back(chunkWorker(t, i));
    for (auto &w : workers)
        co_await w;
    t->stopTick();
    co_await t->planWritten(); // before any plan is deleted or started afresh

    if (t->firstFailure) {
        try {
            std::rethrow_exception(t->firstFailure);
        } catch (const RangeNotHonoured &) {
            // The server ignores ranges: start over on one stream.
        }
        co_await t->planWritten();
        // By the kernel's workers: with other downloads writing, removing the
        // plan waited 14-64 ms for the file system's journal on the loop.
        for (const QString &sidecar : sidecars(t->path))
            co_await AsyncDisk::shared().removeFile(QFile::encodeName(sidecar));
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
    for (const auto &slot : t->plan) {
        // A range that nobody could fetch (refused while the others got through) is missing.
        if (!slot->range.isComplete())
            throw droppedError(t->bytesDone(), t->size);
    }
    // The ranges were written into the file made at the start; one put in its
    // place meanwhile (moved away and made again) holds other bytes.
    if (t->dataFileId.isEmpty() || fileIdentity(t->dataPath) != t->dataFileId)
        throw CorruptFileError();
    const qint64 length = QFileInfo(t->dataPath).size();
    if (length != t->size)
        throw droppedError(length, t->size);
    const QString wanted =
        finalPath(t->path, t->firstRangeHeaders ? t->firstRangeHeaders : t->probeHeaders, t->keepName);
    auto move = moveFinished(t->dataPath, wanted, t->path);
    const QString moved = co_await move;
    co_await t->planWritten();
    co_await AsyncDisk::shared().removeFile(QFile::encodeName(t->planPath)); // may wait for the journal
    verifyFile(moved, t->size);
    t->ch->push(finalProgress(t->size, moved, QList<double>(qsizetype(t->plan.size()), 100.0)));
}

QCoro::Task<> HttpDownloadEngine::Transfer::probe(std::shared_ptr<Transfer> t)
{
    // A HEAD at once; a one-byte ranged GET only when the HEAD has no size
    // soon (or, after a restart, at once: the ranges told another size than
    // the HEAD). The first size settles it; the HEAD's connection carries the
    // transfer.
    struct Attempt {
        bool sent = false;
        bool ended = false;
        qint64 size = 0;
        std::optional<ResponseHeaders> headers;
        QUrl url;                  // where the answer came from, after redirects
        std::optional<int> busyMs; // a 429 or 503 asked for this pause
    };
    struct Race {
        Attempt head, get;
        std::unique_ptr<AsyncEvent> changed = std::make_unique<AsyncEvent>();
        void ended() { std::exchange(changed, std::make_unique<AsyncEvent>())->set(); }
    };
    struct Run {
        static QCoro::Task<> go(std::shared_ptr<HttpClient> client, std::shared_ptr<Race> race, bool head, QUrl url,
                                HeaderList headers, int limitMs, int retryCapMs,
                                std::shared_ptr<http::TransferCookies> cookies)
        {
            Attempt &a = head ? race->head : race->get;
            a.sent = true;
            try {
                if (head) {
                    Reply reply = co_await client->send("HEAD", url, headers, limitMs, cookies.get());
                    a.headers = reply.headers();
                    a.url = reply.url();
                    // An error page's length is not the file's, nor is an encoded body's.
                    a.size =
                        isHtml(reply) || reply.status() / 100 != 2 || http::isEncoded(reply) ? 0 : contentLength(reply);
                    if (RetryPolicy::isBusy(reply.status()))
                        a.busyMs = retryAfterMs(reply, retryCapMs);
                } else {
                    headers.emplaceBack("Range", "bytes=0-0");
                    Reply reply = co_await client->send("GET", url, headers, limitMs, cookies.get());
                    // Only the head matters; the one byte is read, so that the connection carries on.
                    if (reply.status() == 206 && http::contentLength(reply.headers()) == qint64(1)) {
                        char byte[2];
                        qint64 n = 1;
                        while (n > 0)
                            n = co_await reply.readBlock(byte, sizeof byte, limitMs);
                    } else {
                        reply.abort();
                    }
                    a.headers = reply.headers();
                    a.url = reply.url();
                    a.size = reply.status() == 206 ? contentRangeTotal(reply).value_or(0) : 0;
                    if (RetryPolicy::isBusy(reply.status()))
                        a.busyMs = retryAfterMs(reply, retryCapMs);
                }
            } catch (const std::exception &) {
                a.headers.reset();
                a.size = 0;
            }
            a.ended = true;
            race->ended();
        }
    };

    const QUrl url(t->url);
    const int limit = t->timings.probeLimitMs;
    const bool rangeAtOnce = t->restarted;
    for (int round = 0;; ++round) {
        auto client = std::make_shared<HttpClient>();
        t->st->addClient(client);
        auto race = std::make_shared<Race>();
        std::optional<QCoro::Task<>> headTask, getTask;
        if (!rangeAtOnce)
            headTask.emplace(
                Run::go(client, race, true, url, t->headers, limit, t->timings.retryAfterCapMs, t->cookies));
        else
            getTask.emplace(
                Run::go(client, race, false, url, t->headers, limit, t->timings.retryAfterCapMs, t->cookies));
        QElapsedTimer sinceStart;
        sinceStart.start();
        const auto settled = [&] {
            return (race->head.ended && race->head.size >= 1) || (race->get.ended && race->get.size >= 1);
        };
        const auto allEnded = [&] {
            return (!race->head.sent || race->head.ended) && (!race->get.sent || race->get.ended);
        };
        while (!settled() && !(race->get.sent && allEnded())) {
            int wait = -1;
            if (!race->get.sent) {
                wait = race->head.ended ? 0 : int(t->timings.probeGetDelayMs - sinceStart.elapsed());
                if (wait <= 0) {
                    getTask.emplace(
                        Run::go(client, race, false, url, t->headers, limit, t->timings.retryAfterCapMs, t->cookies));
                    continue;
                }
            }
            auto changed = race->changed->wait(wait);
            co_await changed;
        }
        const Attempt &won = race->head.ended && race->head.size >= 1 ? race->head
            : race->get.size >= 1                                     ? race->get
            : race->get.ended                                         ? race->get
                                                                      : race->head;
        t->size = won.size;
        t->probeHeaders = won.headers ? won.headers : race->head.headers;
        if (won.size >= 1 && won.url.isValid())
            t->target = won.url;
        else
            t->target = QUrl(t->url);
        t->sizeUnconfirmed = &won == &race->head && won.size >= 1;
        if (t->size >= 1) {
            if (t->probeHeaders)
                t->validator = validatorOf(*t->probeHeaders);
            t->validatorUrl = won.url.isValid() ? won.url : QUrl(t->url);
            // The attempt still running has nothing more to say.
            if (&won == &race->head && race->get.sent && !race->get.ended)
                t->st->dropClient(std::exchange(client, nullptr));
        }
        if (client) {
            if (headTask)
                co_await *headTask;
            if (getTask)
                co_await *getTask;
            // Kept for the transfer: its connection is open after the HEAD.
            t->probeClient = client;
        } else {
            if (headTask)
                co_await *headTask;
            if (getTask)
                co_await *getTask;
        }
        if (t->size >= 1)
            co_return;
        // A server that is busy at first says for how long: wait, then ask again.
        const std::optional<int> busy = race->get.busyMs ? race->get.busyMs : race->head.busyMs;
        if (!busy || round >= kRetryPolicy.busyProbeRetries || t->st->cancelled)
            co_return;
        t->dropProbeClient();
        co_await retryPause(t, *busy);
        if (t->st->cancelled)
            co_return;
    }
}

std::vector<ChunkRange> HttpDownloadEngine::Transfer::ranges() const
{
    std::vector<ChunkRange> out;
    out.reserve(plan.size());
    for (const auto &slot : plan)
        out.push_back(slot->range);
    return out;
}

qint64 HttpDownloadEngine::Transfer::bytesDone() const
{
    qint64 sum = 0;
    for (const auto &slot : plan)
        sum += slot->counter;
    return sum;
}

QList<double> HttpDownloadEngine::Transfer::chunkPercents() const
{
    QList<double> out;
    out.reserve(qsizetype(plan.size()));
    for (const auto &slot : plan)
        out.append(std::clamp(double(slot->counter) / double(slot->range.length()) * 100.0, 0.0, 100.0));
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
    const double speed =
        samples.empty() ? 0 : std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
    watchRates(now);
    wakeIdle();

    DownloadProgress p = progressOf(bytes, size, speed);
    p.percent = size >= 1 ? std::clamp(double(bytes) / double(size) * 100.0, 0.0, 99.0) : 0.0;
    p.chunkPercents = chunkPercents();
    ch->push(std::move(p));

    if (now - lastPlanSaveMs >= timings.planSaveIntervalMs) {
        saveMeta();
        lastPlanSaveMs = now;
    }
}

// Measures each connection's recent rate; one far below the others for long,
// while ranges wait untaken, is told to give its remainder back.
void HttpDownloadEngine::Transfer::watchRates(qint64 now)
{
    std::vector<double> rates;
    for (const auto &slot : plan) {
        if (!slot->reading || st->paused) {
            slot->history.clear();
            slot->slowSinceMs = -1;
            if (slot->reading)
                slot->lastByteMs = now; // a paused connection is not a silent one
            continue;
        }
        slot->history.emplace_back(now, slot->range.written);
        while (slot->history.size() > 2 && now - slot->history[1].first >= timings.rateWindowMs)
            slot->history.pop_front();
        slot->minRateSpanMs = timings.rateWindowMs / 4;
        if (const double r = slot->rate(); r >= 0) {
            rates.push_back(r);
            slot->lastRate = r;
            if (auto c = slot->connection.lock())
                c->rate = r;
        }
    }
    // Typical of a connection: over every range measured, the ended ones too,
    // so that it does not fall to the rate of the slow ones left at the end.
    std::vector<double> seen;
    for (const auto &slot : plan) {
        if (slot->lastRate >= 0)
            seen.push_back(slot->lastRate);
    }
    if (!seen.empty()) {
        std::nth_element(seen.begin(), seen.begin() + qsizetype(seen.size() / 2), seen.end());
        typicalRate = seen[seen.size() / 2];
    }
    if (rates.size() < 2)
        return;
    std::nth_element(rates.begin(), rates.begin() + qsizetype(rates.size() / 2), rates.end());
    const double median = rates[rates.size() / 2];
    const bool waiting = std::any_of(plan.begin(), plan.end(),
                                     [](const auto &slot) { return !slot->taken && !slot->range.isComplete(); });
    for (const auto &slot : plan) {
        const double r = slot->reading ? slot->rate() : -1;
        if (r < 0)
            continue;
        if (r >= median / 4) {
            slot->slowSinceMs = -1;
        } else if (slot->slowSinceMs < 0) {
            slot->slowSinceMs = now;
        } else if (waiting && now - slot->slowSinceMs >= timings.handBackAfterMs) {
            slot->handBack = true;
        }
    }
}

void HttpDownloadEngine::Transfer::connect(Connection &c)
{
    c.client = std::make_shared<HttpClient>();
    c.rate = -1;
    c.headSeconds = -1;
    st->addClient(c.client);
}

void HttpDownloadEngine::Transfer::disconnect(Connection &c)
{
    if (c.client)
        st->dropClient(std::exchange(c.client, nullptr));
    c.rate = -1;
    c.headSeconds = -1;
}

std::shared_ptr<Slot> HttpDownloadEngine::Transfer::nextSlot(const Connection &taker)
{
    for (const auto &slot : plan) {
        if (slot->taken)
            continue;
        slot->taken = true;
        if (slot->range.isComplete()) {
            slot->counter = slot->range.length();
            continue;
        }
        return slot;
    }
    return splitLagging(taker);
}

// No range is left untaken: take over the tail of the range expected to
// finish last, as much of it as lets its connection and the taker's (at the
// rate it last showed, else taken to be typical) end together, when that ends
// it clearly sooner. So no connection is left alone at the end, however small
// its remainder, and a slow one takes no tail from a faster one.
std::shared_ptr<Slot> HttpDownloadEngine::Transfer::splitLagging(const Connection &taker)
{
    if (st->paused)
        return nullptr;
    const qint64 now = clock.elapsed();
    if (auto tail = takeSilentTail(now))
        return tail;
    const double freshRate = taker.client && taker.rate > 0 ? taker.rate : typicalRate;
    if (freshRate <= 0)
        return nullptr;
    std::optional<size_t> pick;
    double pickFinish = 0;
    qint64 pickKeep = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const Slot &slot = *plan[i];
        const qint64 remaining = slot.remaining();
        if (!slot.working || slot.handBack || remaining < kMinMoveBytes)
            continue;
        // A range not measured yet runs at its connection's last rate, else at the typical one.
        double rate = slot.rate();
        if (rate < 0) {
            const auto c = slot.connection.lock();
            rate = c && c->rate > 0 ? c->rate : typicalRate;
        }
        // One silent for as long as a rate takes to measure has stopped, whatever it did before.
        if (slot.reading && now - slot.lastByteMs >= slot.minRateSpanMs)
            rate = 0;
        const double finish = rate > 0 ? double(remaining) / rate : std::numeric_limits<double>::max();
        qint64 keep = qint64(double(remaining) * rate / (rate + freshRate));
        if (keep < kMinKeepBytes)
            keep = slot.range.written > 0 ? 0 : 1; // a range is never left empty
        if (remaining - keep < kMinMoveBytes)
            continue;
        // When the later of the two would end: with the shares above they end
        // together; all the rest moved ends no sooner than the fresh
        // connection can fetch it.
        const double split =
            std::max(rate > 0 ? double(keep) / rate : 0.0, double(remaining - keep) / freshRate + headSeconds);
        if (finish < kSplitGain * split || finish - split < kMinSplitGainSeconds)
            continue;
        if (!pick || finish > pickFinish) {
            pick = i;
            pickFinish = finish;
            pickKeep = keep;
        }
    }
    if (!pick)
        return nullptr;
    ChunkRange &owner = plan[*pick]->range;
    auto fresh = std::make_shared<Slot>();
    fresh->range = {owner.start + owner.written + pickKeep, owner.end, 0};
    fresh->taken = true;
    owner.end = fresh->range.start - 1; // its connection stops there
    if (pickKeep == 0) {
        // Complete now: wake its connection from waiting for bytes nobody needs.
        if (auto c = plan[*pick]->connection.lock(); c && c->client)
            c->client->close();
    }
    plan.insert(plan.begin() + qsizetype(*pick + 1), fresh);
    saveMeta();
    return fresh;
}

// A connection that brought bytes and then fell silent for as long as a slow
// one may lag before it gives its range back keeps nothing: a fresh one asks
// for all it misses, however little (the last bytes of the file too).
std::shared_ptr<Slot> HttpDownloadEngine::Transfer::takeSilentTail(qint64 now)
{
    for (size_t i = 0; i < plan.size(); ++i) {
        Slot &slot = *plan[i];
        if (!slot.working || !slot.reading || slot.handBack || slot.range.written <= 0 || slot.remaining() <= 0
            || now - slot.lastByteMs < timings.handBackAfterMs)
            continue;
        auto fresh = std::make_shared<Slot>();
        fresh->range = {slot.range.start + slot.range.written, slot.range.end, 0};
        fresh->taken = true;
        slot.range.end = fresh->range.start - 1; // complete now
        if (auto c = slot.connection.lock(); c && c->client)
            c->client->close();
        plan.insert(plan.begin() + qsizetype(i + 1), fresh);
        saveMeta();
        return fresh;
    }
    return nullptr;
}

// Whether some range being fetched is big enough that a split may pay later,
// or is being read and may fall silent before its end.
bool HttpDownloadEngine::Transfer::maySplitLater() const
{
    return std::any_of(plan.begin(), plan.end(), [](const auto &slot) {
        return slot->working
            && (slot->remaining() >= kMinMoveBytes
                || (slot->reading && slot->range.written > 0 && slot->remaining() > 0));
    });
}

// Puts what the slot misses back as an untaken range right after it.
void HttpDownloadEngine::Transfer::giveBack(Slot &slot)
{
    slot.handBack = false;
    if (slot.remaining() < kMinSplitBytes)
        return;
    const auto it = std::find_if(plan.begin(), plan.end(), [&](const auto &p) { return p.get() == &slot; });
    auto rest = std::make_shared<Slot>();
    rest->range = {slot.range.start + slot.range.written, slot.range.end, 0};
    slot.range.end = rest->range.start - 1;
    plan.insert(it + 1, rest);
    saveMeta();
    wakeIdle();
}

bool HttpDownloadEngine::Transfer::othersReading(const Slot &mine) const
{
    return std::any_of(plan.begin(), plan.end(),
                       [&](const auto &slot) { return slot.get() != &mine && slot->reading; });
}

HeaderList HttpDownloadEngine::Transfer::rangeHeaders(qint64 from, qint64 to) const
{
    HeaderList out = headersFor(target);
    QByteArray range = "bytes=" + QByteArray::number(from) + '-';
    if (to >= 0)
        range += QByteArray::number(to);
    out.emplaceBack("Range", range);
    if (sendsIfRange())
        out.emplaceBack("If-Range", validator);
    return out;
}

// A ranged answer of another version of the file than the plan's.
void HttpDownloadEngine::Transfer::checkSameFile(const Reply &reply, const QUrl &answeredFrom)
{
    // A size the caller gave is the caller's word (it may want less than the whole).
    if (reply.status() == 206 && !(knownSize && *knownSize >= 1)) {
        if (const auto total = contentRangeTotal(reply); total && *total != size)
            throw FileChanged();
    }
    // Another node reached through the first address has validators of its own.
    if (validator.isEmpty() || answeredFrom != validatorUrl)
        return;
    // Compared like with like: an ETag with an ETag, a date with a date.
    const bool isEtag = validator.startsWith('"');
    const auto theirs = reply.header(isEtag ? "etag" : "last-modified");
    if (theirs && !theirs->trimmed().isEmpty() && theirs->trimmed() != validator)
        throw FileChanged();
}

QCoro::Task<> HttpDownloadEngine::Transfer::chunkWorker(std::shared_ptr<Transfer> t, int index)
{
    if (index > 0)
        co_await sleepMs(index * t->timings.workerStaggerMs);
    auto connection = std::make_shared<Connection>();
    if (auto c = t->takeProbeClient())
        connection->client = std::move(c);
    struct Hangup {
        Transfer &t;
        Connection &c;
        ~Hangup() { t.disconnect(c); }
    } hangup{*t, *connection};
    for (;;) {
        if (t->st->stopping())
            co_return;
        const std::shared_ptr<Slot> slot = t->nextSlot(*connection);
        if (!slot) {
            // Nothing to take now; a range may become worth splitting as the rates come in.
            if (!t->maySplitLater())
                co_return;
            auto moved = t->planMoved->wait(std::min(t->timings.tickMs, 50)); // a connection may fall silent
            co_await moved;
            continue;
        }
        try {
            auto fetch = fetchChunkWithRetry(t, connection, slot);
            if (!co_await fetch)
                co_return;
        } catch (...) {
            if (!t->firstFailure)
                t->firstFailure = std::current_exception();
            co_return;
        }
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::retryPause(std::shared_ptr<Transfer> t, int ms)
{
    // Sliced, so that a cancel does not wait out a long pause.
    int left = ms;
    while (left > 0 && !t->st->cancelled) {
        const int step = std::min(left, t->timings.pausePollMs);
        co_await sleepMs(step);
        left -= step;
    }
}

QCoro::Task<bool> HttpDownloadEngine::Transfer::fetchChunkWithRetry(std::shared_ptr<Transfer> t,
                                                                    std::shared_ptr<Connection> c,
                                                                    std::shared_ptr<Slot> slot)
{
    TaskState &st = *t->st;
    struct Working {
        Transfer &t;
        Slot &slot;
        Working(Transfer &transfer, Slot &s) : t(transfer), slot(s) { slot.working = true; }
        ~Working()
        {
            slot.working = false;
            t.wakeIdle();
        }
    } working(*t, *slot);
    // The count lives with the range, so a range put back and taken again keeps it.
    for (;; ++slot->tries) {
        int attempt = slot->tries;
        if (st.stopping())
            co_return true;
        const bool kept = c->client && !c->client->isClosed();
        if (!kept)
            t->connect(*c);
        slot->connection = c;
        const qint64 before = slot->range.written;
        std::exception_ptr failure;
        bool readToEnd = false;
        try {
            readToEnd = co_await fetchChunk(t, *c, slot);
        } catch (...) {
            failure = std::current_exception();
        }
        slot->reading = false;
        slot->connection.reset();
        // A connection left with bytes in flight, or one that failed, is not used again.
        if (!readToEnd)
            t->disconnect(*c);
        if (failure && slot->range.isComplete())
            failure = nullptr; // a split took all the rest meanwhile and closed this try's connection
        if (!failure) {
            if (!st.stopping())
                t->saveMeta();
            co_return true;
        }
        // A try that brought bytes (more than a trickle) starts the count afresh.
        if (slot->range.written - before >= std::max<qint64>(1, t->timings.stallFloorBytes))
            attempt = slot->tries = 0;
        int pauseMs = t->timings.retryDelayMs(attempt);
        try {
            std::rethrow_exception(failure);
        } catch (const TooSlow &) {
            // As few tries as a status gets: each one waits out a whole window.
            if (st.cancelled || attempt >= kRetryPolicy.statusRetries) {
                if (st.cancelled)
                    co_return true;
                throw EngineError(kestro::uiText("errServerTooSlow"));
            }
        } catch (const RangeNotHonoured &) {
            st.rangeNotHonoured = true;
            throw;
        } catch (const FileChanged &) {
            st.fileChanged = true;
            throw;
        } catch (const HttpStatusError &e) {
            const bool busy = RetryPolicy::isBusy(e.status());
            if (busy && !st.cancelled && t->othersReading(*slot)) {
                // The server takes fewer connections than asked: go on with those it takes.
                ++slot->tries;
                slot->taken = false;
                co_return false;
            }
            if (st.cancelled || attempt >= kRetryPolicy.statusRetries) {
                if (st.cancelled)
                    co_return true;
                throw serverReturnedError(e.status());
            }
            if (busy && e.retryAfterMs())
                pauseMs = *e.retryAfterMs();
        } catch (const NetworkError &e) {
            // A connection refused or reset before its first byte while others get
            // through: the server takes fewer connections; go on with those.
            if (!st.cancelled && slot->range.written == before && t->othersReading(*slot) && t->refusedConnection(e)) {
                ++slot->tries;
                slot->taken = false;
                co_return false;
            }
            if (st.cancelled || attempt >= kRetryPolicy.connectionRetries) {
                if (st.cancelled)
                    co_return true;
                throw;
            }
        } catch (const std::exception &e) {
            if (st.cancelled || attempt >= kRetryPolicy.connectionRetries || errorKind(e) != ErrorKind::transient) {
                if (st.cancelled)
                    co_return true;
                throw;
            }
        }
        // The address the probe ended on (a mirror, say) may be gone: ask the first one again.
        t->fallBackToFirstAddress();
        co_await retryPause(t, pauseMs);
    }
}

QCoro::Task<> HttpDownloadEngine::Transfer::waitWhilePaused(std::shared_ptr<Transfer> t)
{
    while (t->st->paused && !t->st->cancelled)
        co_await sleepMs(t->timings.pausePollMs);
}

QCoro::Task<bool> HttpDownloadEngine::Transfer::fetchChunk(std::shared_ptr<Transfer> t, Connection &c,
                                                           std::shared_ptr<Slot> slot)
{
    auto st = t->st;
    ChunkRange &r = slot->range; // its end may move down while this runs (a split)
    qint64 done = std::clamp<qint64>(r.written, 0, r.length());
    if (done == r.length()) {
        slot->counter = done;
        co_return true;
    }
    const int stall = t->timings.stallTimeoutMs;
    // The blocks go to the disk by the kernel's workers while the next ones
    // come in; a block counts as done (and the plan saves it) only once its
    // write completed, so the counts never run ahead of the file.
    // Never made again here: a data file that went away takes its bytes with it.
    QFile file(t->dataPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered | QIODevice::ExistingOnly))
        throwFileError(file);
    const auto holding = [st] { return st->paused; };
    while (done < r.length()) {
        const qint64 from = r.start + done;
        const qint64 askedEnd = r.end;
        const qint64 sentAt = t->clock.elapsed();
        const QUrl asked = t->target;
        const bool askedIfRange = t->sendsIfRange();
        Reply reply = co_await c.client->send("GET", asked, t->rangeHeaders(from, askedEnd), stall, t->cookies.get());
        c.headSeconds = double(t->clock.elapsed() - sentAt) / 1000.0;
        t->noteHeadTime(c.headSeconds);

        const int status = reply.status();
        if (status != 206) {
            reply.abort(); // an unwanted body is not read
            // Not satisfiable within the size the plan was made for: another version.
            if (status == 416 && !(t->knownSize && *t->knownSize >= 1)) {
                if (const auto total = contentRangeTotal(reply); total && *total != t->size)
                    throw FileChanged();
            }
            if (status == 200 || status == 416) {
                // A whole answer to If-Range: the file changed, unless it names the same version.
                if (status == 200 && askedIfRange && validatorOf(reply.headers()) != t->validator)
                    throw FileChanged();
                throw RangeNotHonoured();
            }
            throw HttpStatusError(status, retryAfterMs(reply, t->timings.retryAfterCapMs));
        }
        // Encoded bytes are not the file's: the one stream decodes them.
        if (http::isEncoded(reply)) {
            reply.abort();
            throw RangeNotHonoured();
        }
        // An answer for other bytes than asked would land at the wrong offset.
        // A server whose first ranged answers are all off cannot serve ranges: one stream can.
        if (!http::answersRange(reply.headers(), from, askedEnd)) {
            reply.abort();
            if (t->nothingRanged())
                throw RangeNotHonoured();
            throw wrongRangeError(from, asked);
        }
        // A server may send less than asked (a cap on its answers): the rest
        // is asked for next on the same connection.
        const qint64 answerEnd = http::contentRange(reply.headers())->last;
        const QUrl answeredFrom = reply.url().isValid() ? reply.url() : asked;
        t->checkSameFile(reply, answeredFrom);
        t->sizeUnconfirmed = false;
        if (t->validator.isEmpty() || (asked == QUrl(t->url) && answeredFrom != t->validatorUrl)) {
            // The first address sent us on: go on where it sent us, with that node's version.
            t->target = answeredFrom;
            t->validator = validatorOf(reply.headers());
            t->validatorUrl = answeredFrom;
        }
        if (!t->firstRangeHeaders)
            t->firstRangeHeaders = reply.headers();

        slot->reading = true;
        slot->lastByteMs = t->clock.elapsed();
        // A pause is no slowness: the window starts again after one.
        SpeedFloor floor(stall, t->timings.stallFloorBytes);
        floor.restart(done);
        int pausesSeen = st->pauses;
        const auto heldMeanwhile = [&] {
            const bool held = st->paused || st->pauses != pausesSeen;
            pausesSeen = st->pauses;
            return held;
        };
        // Bytes read and on their way to the disk beyond `done`; at most one block.
        qint64 queued = done;
        BlockInFlight writing;
        const auto answerLeft = [&] { return std::min(answerEnd, r.end) - (r.start + queued) + 1; };
        const qint64 doneAtHead = done;
        // Waits for the block on its way and counts it done.
        const auto landed = [&]() -> QCoro::Task<> {
            if (!writing)
                co_return;
            co_await writing.land(reply);
            done = std::min(queued, r.length());
            r.written = done;
            slot->counter = done;
            slot->lastByteMs = t->clock.elapsed();
        };
        std::exception_ptr failure;
        bool abandoned = false; // stopped early: what was written stays counted
        try {
            while (answerLeft() > 0) {
                QByteArray block;
                try {
                    block = co_await reply.takeBlock(std::min(HttpClient::kBlockSize, answerLeft()), stall, holding);
                } catch (const NetworkError &e) {
                    if (!heldMeanwhile() && floor.tooSlow(done, answerLeft(), stall / 10))
                        throw TooSlow();
                    // Answers that end before their first byte, again and again, while no
                    // ranged answer got through: ranges are what this server cannot send.
                    if (queued == doneAtHead && e.code() == NetFailure::connectionClosed && ++slot->cutAtHead >= 2
                        && t->nothingRanged())
                        throw RangeNotHonoured();
                    throw;
                } catch (const std::exception &) {
                    if (!heldMeanwhile() && floor.tooSlow(done, answerLeft(), stall / 10))
                        throw TooSlow();
                    throw;
                }
                if (block.isEmpty())
                    break;
                slot->cutAtHead = 0;
                t->rangeBytesCame = true;
                // Told here too: a pause that began while the last block was
                // landing has been seen by then.
                bool held = false;
                if (st->paused) {
                    co_await waitWhilePaused(t);
                    held = true;
                }
                if (st->stopping()) {
                    abandoned = true;
                    break;
                }
                co_await landed();
                // The end moved down meanwhile (a split).
                if (const qint64 left = answerLeft(); left < block.size()) {
                    if (left <= 0)
                        break;
                    block.truncate(qsizetype(left));
                }
                const qint64 at = r.start + queued;
                queued += block.size();
                writing.start(file.handle(), std::move(block), at);
                if (heldMeanwhile() || held)
                    floor.restart(done);
                else if (floor.fellShort(done, answerLeft()))
                    throw TooSlow();
                if (slot->handBack) {
                    co_await landed();
                    t->giveBack(*slot);
                    co_return false;
                }
            }
            co_await landed();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // What reached the disk counts, so that a try again asks only for the rest.
            if (writing) {
                try {
                    co_await landed();
                } catch (...) {
                }
            }
            std::rethrow_exception(failure);
        }
        if (abandoned)
            co_return false;
        if (!st->cancelled && answerLeft() > 0)
            throw droppedError(done, r.length());
        if (r.end < answerEnd || st->stopping())
            co_return false;
        // The answer's end frees its connection for the next request.
        bool atEnd = false;
        try {
            atEnd = (co_await reply.takeBlock(1, stall, holding)).isEmpty();
        } catch (const std::exception &) {
        }
        if (!atEnd)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> HttpDownloadEngine::Transfer::downloadSingle(std::shared_ptr<Transfer> t)
{
    auto st = t->st;
    struct DropClient {
        std::shared_ptr<TaskState> st;
        std::shared_ptr<HttpClient> client;
        ~DropClient() { st->dropClient(client); }
    } dropOnExit{st, t->takeProbeClient()};
    if (!dropOnExit.client) {
        dropOnExit.client = std::make_shared<HttpClient>();
        st->addClient(dropOnExit.client);
    }

    const int stall = t->timings.stallTimeoutMs;
    const QUrl url = t->target;
    const HeaderList headers = t->headersFor(url);
    HeaderList ranged = headers;
    ranged.emplaceBack("Range", "bytes=0-");
    // The whole file from its first byte: a 200, or a 206 that carries exactly what it says from byte 0.
    const auto whole = [](const Reply &r) {
        return r.status() == 200 || (r.status() == 206 && http::answersRange(r.headers(), 0, std::nullopt));
    };
    Reply reply;
    for (int attempt = 0;; ++attempt) {
        reply = co_await dropOnExit.client->send("GET", url, ranged, stall, t->cookies.get());
        if (!whole(reply)) {
            reply.abort();
            reply = co_await dropOnExit.client->send("GET", url, headers, stall, t->cookies.get());
        }
        if (whole(reply))
            break;
        const int status = reply.status();
        const std::optional<int> asked = retryAfterMs(reply, t->timings.retryAfterCapMs);
        reply.abort();
        if (status == 206)
            throw wrongRangeError(0, t->target);
        // A busy server is waited for, as a range would wait for it.
        const bool busy = RetryPolicy::isBusy(status);
        if (!busy || attempt >= kRetryPolicy.statusRetries)
            throw serverReturnedError(status);
        co_await retryPause(t, asked.value_or(t->timings.retryDelayMs(attempt)));
        if (st->cancelled)
            co_return;
    }
    bool decoded = false;
    if (http::isEncoded(reply)) {
        // Sent encoded although the file's own bytes were asked for: let libcurl decode it.
        reply.abort();
        HttpClient::Policy policy;
        policy.decodeEncodings = true;
        auto decoding = std::make_shared<HttpClient>(policy);
        st->dropClient(std::exchange(dropOnExit.client, decoding));
        st->addClient(decoding);
        reply = co_await decoding->send("GET", url, headers, stall, t->cookies.get());
        if (reply.status() != 200 && reply.status() != 206) {
            reply.abort();
            throw serverReturnedError(reply.status());
        }
        // libcurl keeps the Content-Encoding header of a body it decoded.
        const QByteArray coding = reply.header("content-encoding").value_or(QByteArray());
        if (http::isEncoded(reply.headers()) && !http::canDecode(coding)) {
            reply.abort();
            throw EngineError(kestro::uiText("errEncodedBody"));
        }
        decoded = true;
    }
    if (isHtml(reply)) {
        reply.abort();
        throw EngineError(kestro::uiText("errWebpageResponse"));
    }
    const QString wanted = finalPath(t->path, reply.headers(), t->keepName);
    // The whole file's length: what the answer announces, else what the probe learned.
    // A decoded body's length is known only at its end.
    qint64 expected = (reply.status() == 206 ? contentRangeTotal(reply) : std::nullopt).value_or(contentLength(reply));
    if (expected < 1 && !decoded)
        expected = t->size;
    if (decoded)
        expected = 0;
    // A file the server declares empty (and nobody announced longer) is whole when empty.
    const bool declaredEmpty =
        !decoded && reply.status() == 200 && t->size < 1 && http::contentLength(reply.headers()) == qint64(0);
    const QByteArray validator = validatorOf(reply.headers());
    // What this answer carries: a 206 never more than its range.
    const auto answerBytes = [](const Reply &r) -> std::optional<qint64> {
        if (r.status() != 206)
            return std::nullopt;
        const auto range = http::contentRange(r.headers());
        return range ? std::optional<qint64>(range->last - range->first + 1) : std::nullopt;
    };
    std::optional<qint64> answerLimit = answerBytes(reply);
    requireSpace(t->dataPath, expected);

    t->claimWorkingFiles();
    QDir().mkpath(QFileInfo(t->dataPath).absolutePath());
    // An empty plan names the task as the data file's writer until it is done.
    writeMeta(t->planPath, t->url, expected, {}, validator, t->taskId);
    QFile file(t->dataPath);
    t->made = Made::stream;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throwFileError(file);

    // The kernel's workers write, one block while the next comes in: a plain
    // write stops the loop whenever the system holds much unwritten.
    BlockInFlight writing;
    const auto landed = [&] { return writing.land(reply); };
    const auto holding = [st] { return st->paused; };
    SpeedMeter meter;
    qint64 count = 0; // handed to the disk
    int brokenInARow = 0;
    std::exception_ptr failure;
    try {
        for (;;) {
            const qint64 answerStart = count;
            std::exception_ptr broken;   // the body's framing failed part-way
            std::optional<qint64> cutTo; // where the file's sure bytes end
            SpeedFloor floor(stall, t->timings.stallFloorBytes);
            floor.restart(count);
            int pausesSeen = st->pauses;
            try {
                for (;;) {
                    QByteArray block = co_await reply.takeBlock(HttpClient::kBlockSize, stall, holding);
                    const qint64 n = block.size();
                    if (n == 0)
                        break;
                    if (answerLimit && count + n - answerStart > *answerLimit) {
                        reply.abort();
                        logLine(QStringLiteral("HTTP: the answer is longer than its range"));
                        throw NetworkError(NetFailure::malformedAnswer, kestro::uiText("errMalformedAnswer"));
                    }
                    if (st->paused)
                        co_await waitWhilePaused(t);
                    if (st->cancelled)
                        break;
                    co_await landed();
                    writing.start(file.handle(), std::move(block), count);
                    count += n;
                    const qint64 left = expected >= 1 ? std::max<qint64>(0, expected - count) : -1;
                    if (st->paused || st->pauses != pausesSeen) {
                        pausesSeen = st->pauses;
                        floor.restart(count);
                    } else if (floor.tooSlow(count, left)) {
                        throw EngineError(kestro::uiText("errServerTooSlow"));
                    } else if (floor.fellShort(count, left)) {
                        throw TooSlow();
                    }
                    const double speed = meter.update(count);
                    DownloadProgress p = progressOf(count, expected, speed);
                    p.percent = expected >= 1 ? std::clamp(double(count) / double(expected) * 100.0, 0.0, 99.0) : 0.0;
                    t->ch->push(std::move(p));
                }
            } catch (const NetworkError &e) {
                // A body without a length that broke or was cut: the rest may still be
                // had as a range. Anything else fails the transfer as before.
                const bool framing =
                    e.code() == NetFailure::malformedAnswer || e.code() == NetFailure::connectionClosed;
                if (st->cancelled || expected >= 1 || decoded || answerLimit || !framing)
                    throw;
                broken = std::current_exception();
                // Only the bytes of whole chunks are the file's for sure.
                const qint64 sure = reply.confirmedBodyBytes();
                if (sure >= 0 && answerStart + sure < count)
                    cutTo = answerStart + sure;
            }
            co_await landed();
            if (st->cancelled)
                break;
            if (cutTo) {
                count = *cutTo;
                if (!file.resize(count))
                    throwFileError(file);
            }
            if (broken) {
                brokenInARow = count == answerStart ? brokenInARow + 1 : 0;
                if (brokenInARow >= 3)
                    std::rethrow_exception(broken);
            } else {
                if (answerLimit && count - answerStart < *answerLimit)
                    throw droppedError(count, expected >= 1 ? expected : answerStart + *answerLimit);
                if (expected >= 1 ? count >= expected : (decoded || reply.status() == 206))
                    break;
                if (count == answerStart)
                    break;
            }
            // A server that caps its answers, or an answer without a length that
            // broke part-way: ask for the rest, of the same version only. A broken
            // answer stands as a failure unless a ranged answer brings the rest.
            reply.abort();
            HeaderList rest = headers;
            rest.emplaceBack("Range", "bytes=" + QByteArray::number(count) + '-');
            if (!validator.isEmpty())
                rest.emplaceBack("If-Range", validator);
            reply = co_await dropOnExit.client->send("GET", url, rest, stall, t->cookies.get());
            const std::optional<qint64> total = contentRangeTotal(reply);
            if (reply.status() == 416 && (broken ? total == count : (!total || *total == count))) {
                reply.abort();
                break; // nothing beyond: the file is whole
            }
            if (reply.status() != 206 || !http::answersRange(reply.headers(), count, std::nullopt)
                || (expected >= 1 && total != expected) || http::isEncoded(reply)) {
                reply.abort();
                if (broken)
                    std::rethrow_exception(broken);
                if (expected < 1 && reply.status() == 206)
                    throw droppedError(count, total.value_or(0));
                break;
            }
            answerLimit = answerBytes(reply);
            if (expected < 1 && total)
                expected = *total;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is left with the kernel once the file closes.
    if (writing) {
        try {
            co_await landed();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (st->cancelled)
        co_return;
    file.close();
    if (expected >= 1 && count != expected)
        throw droppedError(count, expected);
    auto move = moveFinished(t->dataPath, wanted, t->path);
    const QString moved = co_await move;
    co_await AsyncDisk::shared().removeFile(QFile::encodeName(t->planPath));
    t->made = Made::nothing;
    if (!(declaredEmpty && count == 0))
        verifyFile(moved, expected);
    t->ch->push(finalProgress(count, moved));
}

} // namespace kestro
