#include "core/hls/HlsDownloader.h"

#include "core/base/AppError.h"
#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/FinalMove.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/ProgressChannel.h"
#include "core/engine/SpeedFloor.h"
#include "core/hls/HlsPlaylist.h"
#include "core/hls/HlsSegmentRecord.h"
#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4Mux.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

namespace kestro {

namespace {

// What a playlist or a key answer may hold: they are read whole, so a server
// that sends without end must not take the memory with it.
constexpr qint64 kPlaylistCap = 16 * 1024 * 1024;
constexpr qint64 kKeyCap = 256;

QString statusError(int status, const char *what, const QString &url)
{
    return fillPlaceholder(kestro::uiText("errServerReturnedFmt"), u"{n}", QString::number(status))
        + QStringLiteral(" [%1 %2]").arg(QLatin1String(what), QUrl(url).host());
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

[[noreturn]] void failExtraction()
{
    throw AppError(kestro::uiText("errExtractionFailed"));
}

// How many master playlists deep a variant is followed.
constexpr int kMasterDepth = 5;

// A playlist where media was expected: asking again brings the same text.
class NotMediaError : public AppError {
public:
    NotMediaError() : AppError(kestro::uiText("errHlsNoMediaPlaylist")) { }
};

bool looksLikePlaylist(QByteArrayView head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    return head.startsWith("#EXTM3U");
}

// Playlists are UTF-8 by definition; another charset the server names is
// read and turned into UTF-8, which is what the playlist reader takes.
QByteArray playlistUtf8(QByteArray body, const std::optional<QByteArray> &contentType)
{
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (contentType) {
        const auto m = charsetRe.match(QString::fromLatin1(*contentType));
        if (m.hasMatch()) {
            QStringDecoder decoder(m.captured(1).toLatin1().constData());
            if (decoder.isValid() && qstrcmp(decoder.name(), "UTF-8") != 0)
                return QString(decoder.decode(body)).toUtf8();
        }
    }
    return body;
}

QString timedOut(const char *what, int limitMs, const QString &url)
{
    return QStringLiteral("Connection timed out: the %1 was not complete after %2 s [%1 %3]")
        .arg(QLatin1String(what), QString::number(limitMs / 1000.0), QUrl(url).host());
}

// Where a segment's bytes go. A failed try's bytes are dropped again before the next.
class SegmentSink {
public:
    virtual ~SegmentSink() = default;
    virtual void put(QByteArrayView bytes) = 0;
    virtual void rewind() = 0;
};

// Appends to the data file. Small pieces (a stream of many tiny segments)
// are gathered into one write; large ones go to the file as they are.
class FileAppender {
public:
    explicit FileAppender(QFile &file) : m_file(file) { m_pending.reserve(kGather); }

    void append(QByteArrayView bytes)
    {
        if (m_pending.size() + bytes.size() > kGather || bytes.size() >= kDirect)
            flush();
        if (bytes.size() >= kDirect)
            writeOut(bytes);
        else
            m_pending.append(bytes);
    }
    void flush()
    {
        writeOut(m_pending);
        m_pending.resize(0); // keeps its capacity
    }
    qint64 end() const { return m_file.pos() + m_pending.size(); }
    // Drops everything from `at` on.
    void truncate(qint64 at)
    {
        const qint64 written = m_file.pos();
        if (at >= written) {
            m_pending.resize(qsizetype(at - written));
            return;
        }
        m_pending.resize(0);
        if (!m_file.resize(at) || !m_file.seek(at))
            throw FileError(m_file.errorString());
    }

private:
    static constexpr qsizetype kGather = 64 * 1024;
    static constexpr qsizetype kDirect = 16 * 1024;

    void writeOut(QByteArrayView bytes)
    {
        if (!bytes.isEmpty() && m_file.write(bytes.data(), bytes.size()) != bytes.size())
            throwFileError(m_file); // a full disk says so in the user's words
    }

    QFile &m_file;
    QByteArray m_pending;
};

// The end of the data file.
class FileSink : public SegmentSink {
public:
    explicit FileSink(FileAppender &file) : m_file(file), m_start(file.end()) { }
    void put(QByteArrayView bytes) override { m_file.append(bytes); }
    void rewind() override { m_file.truncate(m_start); }

private:
    FileAppender &m_file;
    qint64 m_start;
};

// Memory, for an init section that is compared rather than written: bytes
// past the cap are only counted, since a longer section differs anyway.
class MemorySink : public SegmentSink {
public:
    explicit MemorySink(qint64 cap) : m_cap(cap) { }
    void put(QByteArrayView bytes) override
    {
        m_seen += bytes.size();
        if (m_seen <= m_cap)
            m_bytes.append(bytes);
    }
    void rewind() override
    {
        m_bytes.clear();
        m_seen = 0;
    }
    bool equals(const QByteArray &other) const { return m_seen == other.size() && m_bytes == other; }

private:
    qint64 m_cap;
    qint64 m_seen = 0;
    QByteArray m_bytes;
};

// Writes one segment into its sink, decrypting on the way.
class SegmentWriter {
public:
    SegmentWriter(SegmentSink &sink, const std::optional<QByteArray> &key, const HlsSegment &segment) : m_sink(sink)
    {
        if (key)
            m_decryptor.emplace(*key, segment);
    }

    void write(QByteArrayView bytes)
    {
        if (m_decryptor)
            take(m_decryptor->update(bytes));
        else
            take(bytes);
    }
    void finish()
    {
        if (m_decryptor)
            take(m_decryptor->finish());
        if (!m_checked)
            checkHead();
    }
    qint64 written() const { return m_written; }

private:
    // The first bytes wait until they show the segment is not a playlist.
    static constexpr qsizetype kHead = 10;

    void take(QByteArrayView bytes)
    {
        if (!m_checked) {
            // Only the head waits; the rest of the block goes on as it is.
            const qsizetype n = std::min(bytes.size(), kHead - m_head.size());
            m_head.append(bytes.first(n));
            bytes = bytes.sliced(n);
            if (m_head.size() < kHead)
                return;
            checkHead();
        }
        if (!bytes.isEmpty())
            put(bytes);
    }
    void checkHead()
    {
        m_checked = true;
        if (looksLikePlaylist(m_head))
            throw NotMediaError();
        put(m_head);
        m_head.clear();
    }

    void put(QByteArrayView bytes)
    {
        m_sink.put(bytes);
        m_written += bytes.size();
    }

    SegmentSink &m_sink;
    std::optional<HlsDecryptor> m_decryptor;
    QByteArray m_head;
    bool m_checked = false;
    qint64 m_written = 0;
};

// Segments stream from libcurl's buffer to the file without a stop in ours.
HttpClient::Policy segmentPolicy()
{
    HttpClient::Policy policy;
    policy.holdBodyUntilAsked = true;
    return policy;
}

// The media playlist, and that of its sound when the sound is apart.
struct LoadedStream {
    HlsPlaylist media;
    std::optional<HlsPlaylist> audio;
};

} // namespace

// The state of one transfer: its client, headers, page fetcher and key cache.
class HlsDownloader::Transfer {
public:
    Transfer(HlsTimings timings, std::shared_ptr<Flags> flags, QUrl origin)
        : m_timings(timings), m_flags(std::move(flags)), m_origin(std::move(origin))
    {
    }

    HeaderList headers;
    std::unique_ptr<PageFetcher> fetcher;

    const Flags &flags() const { return *m_flags; }
    const HlsTimings &timings() const { return m_timings; }

    void closeClient() { m_client.close(); }

    // A master playlist may point to another one; a loop, or masters
    // nested without end, never reach media. The sound comes along when the
    // last master puts it in a rendition of its own.
    QCoro::Task<LoadedStream> loadPlaylist(QString url)
    {
        QByteArray text = co_await fetchText(url);
        QStringList seen{url};
        std::optional<QString> audio;
        while (HlsPlaylist::isMaster(text)) {
            const auto variant = HlsPlaylist::pickVariant(text, url);
            if (!variant)
                failExtraction();
            if (seen.size() > kMasterDepth || seen.contains(*variant))
                throw NotMediaError();
            audio = HlsPlaylist::audioRendition(text, url);
            url = *variant;
            seen.append(url);
            text = co_await fetchText(url);
        }
        LoadedStream loaded{HlsPlaylist::parse(text, url), std::nullopt};
        if (audio) {
            text = co_await fetchText(*audio);
            if (HlsPlaylist::isMaster(text))
                throw NotMediaError();
            loaded.audio = HlsPlaylist::parse(text, *audio);
        }
        co_return loaded;
    }

    // Whether the init section a later map tag names holds the very bytes of
    // the first one, which the file already starts with.
    QCoro::Task<bool> sameInit(HlsSegment init, const HlsSegment &first, const QByteArray &firstBytes)
    {
        if (init.url == first.url && init.range == first.range)
            co_return true;
        MemorySink sink(firstBytes.size());
        auto fetching = fetchWithRetry(std::move(init), sink);
        co_await std::move(fetching);
        co_return sink.equals(firstBytes);
    }

    // Puts the segment into the sink; a failed try is dropped again before
    // the next. Returns the bytes put.
    QCoro::Task<qint64> fetchWithRetry(HlsSegment segment, SegmentSink &sink)
    {
        std::optional<QByteArray> key;
        if (segment.keyUri)
            key = co_await keyFor(*segment.keyUri);
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr error;
            bool lastTry = attempt >= kSegmentTries;
            try {
                SegmentWriter writer(sink, key, segment);
                co_await fetchSegment(segment, writer);
                writer.finish();
                co_return writer.written();
            } catch (const NotMediaError &) {
                error = std::current_exception();
                lastTry = true;
            } catch (const FileError &) {
                // The disk refused the bytes: fetching them again changes nothing.
                error = std::current_exception();
                lastTry = true;
            } catch (...) {
                error = std::current_exception();
            }
            sink.rewind();
            // A cancelled task stops quietly instead of waiting out the tries.
            if (lastTry || m_flags->cancelled)
                std::rethrow_exception(error);
            co_await engine::sleepMs(attempt * m_timings.retryStepMs);
        }
    }

    QCoro::Task<QByteArray> keyFor(QString keyUri)
    {
        if (auto it = m_keys.constFind(keyUri); it != m_keys.cend())
            co_return *it;
        QByteArray key;
        if (fetcher) {
            key = co_await fetcher->fetchBytes(keyUri, std::nullopt);
        } else {
            const QDeadlineTimer deadline(m_timings.segmentLimitMs);
            const std::optional<QString> noRange;
            Reply reply = co_await get(keyUri, noRange, deadline);
            if (reply.status() != 200 && reply.status() != 206)
                throw EngineError(statusError(reply.status(), "key", keyUri));
            key = co_await readCapped(reply, kKeyCap, deadline, m_timings.segmentLimitMs, "key", keyUri);
        }
        if (key.size() != kKeyLength)
            failExtraction();
        m_keys.insert(keyUri, key);
        co_return key;
    }

private:
    QCoro::Task<QByteArray> fetchText(QString url)
    {
        if (fetcher) {
            QString text = co_await fetcher->fetchText(url);
            if (text.size() > kPlaylistCap)
                failExtraction();
            co_return text.toUtf8();
        }
        co_return co_await httpFetchText(url);
    }

    QCoro::Task<> fetchSegment(const HlsSegment &segment, SegmentWriter &writer)
    {
        if (fetcher) {
            const QByteArray bytes = co_await fetcher->fetchBytes(segment.url, segment.range);
            writer.write(bytes);
            co_return;
        }
        co_await httpFetchSegment(segment, writer);
    }

    // The Cookie, Referer and Origin of the task go only where the engine
    // would let them follow a redirect from the task's address.
    QCoro::Task<Reply> get(const QString &url, const std::optional<QString> &range, const QDeadlineTimer &deadline)
    {
        const QUrl target(url);
        HeaderList request = headersFor(target);
        if (range)
            request.append({"Range", range->toLatin1()});
        // Arguments are built before the co_await: GCC 12 may destroy temporaries there twice.
        auto sent = m_client.send(QByteArrayLiteral("GET"), target, request, remainingMs(deadline));
        co_return co_await std::move(sent);
    }

    // The next block of an answer that must be whole by the deadline; running
    // out of time names that limit, not the last moments left of it.
    static QCoro::Task<qint64> readWithin(Reply &reply, char *block, qint64 size, const QDeadlineTimer &deadline,
                                          int limitMs, const char *what, const QString &url)
    {
        bool late = false;
        try {
            co_return co_await reply.readBlock(block, size, remainingMs(deadline));
        } catch (const NetworkError &e) {
            if (e.code() != NetFailure::timedOut)
                throw;
            late = true;
        }
        if (late)
            throw NetworkError(NetFailure::timedOut, timedOut(what, limitMs, url));
        co_return 0;
    }

    // What goes to a host depends on its scheme and name alone; the segments
    // of a stream mostly share one, whose headers are worked out once.
    HeaderList headersFor(const QUrl &target)
    {
        QString where = target.scheme().toLower() + u'|' + target.host();
        if (where != m_headersWhere) {
            m_headersForWhere = headersForRedirect(headers, m_origin, target);
            m_headersWhere = std::move(where);
        }
        return m_headersForWhere;
    }

    NetworkError tooSlow(const QString &url) const
    {
        return NetworkError(NetFailure::timedOut,
                            kestro::uiText("errServerTooSlow") + QStringLiteral(" [segment %1]").arg(QUrl(url).host()));
    }

    // Waits for the end of a segment streamed to its sink; no byte for a
    // whole low-speed window is as slow as can be.
    QCoro::Task<> readSteadily(Reply &reply, const QString &url)
    {
        bool stalled = false;
        try {
            char unused = 0;
            co_await reply.readBlock(&unused, 0, m_timings.lowSpeedWindowMs);
        } catch (const NetworkError &e) {
            if (e.code() != NetFailure::timedOut)
                throw;
            stalled = true;
        }
        if (stalled)
            throw tooSlow(url);
    }

    // A whole body of at most cap bytes; a longer one fails before it is held.
    QCoro::Task<QByteArray> readCapped(Reply &reply, qint64 cap, const QDeadlineTimer &deadline, int limitMs,
                                       const char *what, const QString &url)
    {
        bool announced = false;
        const qint64 length = reply.header("content-length").value_or(QByteArray()).toLongLong(&announced);
        if (announced && length > cap)
            failExtraction();
        QByteArray body;
        if (announced && length > 0)
            body.reserve(qsizetype(length));
        QByteArray block(qsizetype(std::min<qint64>(HttpClient::kBlockSize, cap + 1)), Qt::Uninitialized);
        for (;;) {
            const qint64 n = co_await readWithin(reply, block.data(), block.size(), deadline, limitMs, what, url);
            if (n == 0)
                co_return body;
            if (body.size() + n > cap)
                failExtraction();
            body.append(block.constData(), n);
        }
    }

    // Streams the answer into the writer. A ranged request answered 200 is
    // taken only when the whole answer is exactly the range's length; one
    // answered 206 only when it holds exactly the bytes asked for.
    // The head must come within the segment limit; the body then takes as
    // long as it keeps coming: a slow server that keeps sending is let
    // finish, one that trickles or stalls fails the try.
    QCoro::Task<> httpFetchSegment(const HlsSegment &segment, SegmentWriter &writer)
    {
        const QDeadlineTimer deadline(m_timings.segmentLimitMs);
        Reply reply = co_await get(segment.url, segment.range, deadline);
        const int status = reply.status();
        if (status != 200 && status != 206)
            throw EngineError(statusError(status, "segment", segment.url));
        const auto asked = segment.range ? byteRangeBounds(*segment.range) : std::nullopt;
        const std::optional<qint64> expected =
            asked ? std::optional<qint64>(asked->second - asked->first + 1) : std::nullopt;
        if (asked && status == 206) {
            const auto sent = reply.header("content-range");
            const auto span = http::contentRange(reply.headers());
            if (!span || std::make_pair(span->first, span->last) != *asked)
                throw NetworkError(NetFailure::malformedAnswer,
                                   QStringLiteral("The server sent %1 for %2 [segment %3]")
                                       .arg(QString::fromLatin1(sent.value_or("no Content-Range")), *segment.range,
                                            QUrl(segment.url).host()));
        }
        bool announced = false;
        const qint64 length = reply.header("content-length").value_or(QByteArray()).toLongLong(&announced);
        const bool wholeFile = expected && status == 200;
        if (wholeFile && announced && length != *expected)
            throw EngineError(statusError(status, "segment", segment.url));
        // Each block goes from the connection through the decryptor to the
        // file as it comes: the segment is never held whole.
        qint64 received = 0;
        SpeedFloor floor(m_timings.lowSpeedWindowMs, m_timings.lowSpeedFloorBytes);
        reply.streamBodyTo([&](QByteArrayView bytes) {
            received += bytes.size();
            if (expected && received > *expected)
                throw EngineError(statusError(status, "segment", segment.url));
            writer.write(bytes);
            if (floor.fellShort(received))
                throw tooSlow(segment.url);
        });
        co_await readSteadily(reply, segment.url);
        if (wholeFile && received != *expected)
            throw EngineError(statusError(status, "segment", segment.url));
        if (expected && received != *expected)
            throw NetworkError(NetFailure::malformedAnswer,
                               QStringLiteral("The segment ended after %1 of %2 bytes [segment %3]")
                                   .arg(received)
                                   .arg(*expected)
                                   .arg(QUrl(segment.url).host()));
    }

    QCoro::Task<QByteArray> httpFetchText(QString url)
    {
        const QDeadlineTimer deadline(m_timings.playlistLimitMs);
        const std::optional<QString> noRange;
        Reply reply = co_await get(url, noRange, deadline);
        if (reply.status() != 200)
            throw EngineError(statusError(reply.status(), "playlist", url));
        const auto contentType = reply.header("content-type");
        QByteArray body =
            co_await readCapped(reply, kPlaylistCap, deadline, m_timings.playlistLimitMs, "playlist", url);
        co_return playlistUtf8(std::move(body), contentType);
    }

    HlsTimings m_timings;
    std::shared_ptr<Flags> m_flags;
    QUrl m_origin;
    HttpClient m_client{segmentPolicy()};
    QHash<QString, QByteArray> m_keys;
    QString m_headersWhere;
    HeaderList m_headersForWhere;
};

namespace {

void requireWhole(const HlsPlaylist &playlist)
{
    if (playlist.isEmpty())
        failExtraction();
    // A list the server still adds to: what is there now is not the whole stream.
    if (!playlist.complete)
        throw AppError(kestro::uiText(playlist.hasHeader ? "errHlsLive" : "errExtractionFailed"));
}

// The segments done over all the playlists of a transfer, told as progress.
class Tally {
public:
    explicit Tally(std::shared_ptr<ProgressChannel> channel) : m_channel(std::move(channel)) { }
    void setTotal(qsizetype total) { m_total = total; }
    // Segments a run before this one wrote.
    void kept(qsizetype segments, qint64 bytes)
    {
        m_done += segments;
        m_written += bytes;
    }
    void segmentDone(qint64 bytes)
    {
        m_written += bytes;
        ++m_done;
        // Thousands of tiny segments a second: the view needs a few events of them.
        if (m_done > 1 && m_done < m_total && m_sincePush.isValid() && m_sincePush.elapsed() < kPushEveryMs)
            return;
        m_sincePush.start();
        // The whole is not known before the last segment, nor the time left.
        DownloadProgress progress = progressOf(m_written, 0, m_meter.update(m_written));
        progress.percent = std::clamp(double(m_done) / double(m_total) * 100.0, 0.0, 99.0);
        progress.etaText.clear();
        m_channel->push(std::move(progress));
    }
    qint64 written() const { return m_written; }

private:
    std::shared_ptr<ProgressChannel> m_channel;
    static constexpr qint64 kPushEveryMs = 100;
    qsizetype m_total = 1;
    qsizetype m_done = 0;
    QElapsedTimer m_sincePush;
    qint64 m_written = 0;
    SpeedMeter m_meter;
};

QCoro::Task<bool> fetchSegments(HlsDownloader::Transfer &transfer, const HlsPlaylist &playlist, FileAppender &appender,
                                QFile &file, Tally &tally, HlsSegmentRecord &record, HlsSegmentRecord::Kept kept)
{
    const auto &changes = playlist.mapChanges();
    qsizetype nextChange = 0;
    while (nextChange < changes.size() && changes[nextChange].segmentIndex < kept.segments)
        ++nextChange; // compared when they were written
    QByteArray firstInit;
    if (kept.segments > 0 && playlist.fragmentedMp4 && nextChange < changes.size()) {
        if (!file.seek(0))
            throw FileError(file.errorString());
        firstInit = file.read(kept.firstEnd);
        if (firstInit.size() != kept.firstEnd || !file.seek(kept.end))
            throw FileError(file.errorString());
    }
    const HlsDownloader::Flags &flags = transfer.flags();
    const int recordIntervalMs = transfer.timings().recordIntervalMs;
    for (qsizetype index = kept.segments; index < playlist.size(); ++index) {
        const HlsSegment segment = playlist.segment(index);
        while (!flags.cancelled && flags.paused)
            co_await engine::sleepMs(transfer.timings().pausePollMs);
        if (flags.cancelled)
            co_return false;
        qint64 bytes = 0;
        try {
            if (nextChange < changes.size() && changes[nextChange].segmentIndex == index) {
                const HlsSegment first = playlist.segment(0);
                const bool same = co_await transfer.sameInit(changes[nextChange].init, first, firstInit);
                if (!same && !flags.cancelled)
                    throw AppError(kestro::uiText("errHlsMapChanged"));
                ++nextChange;
            }
            FileSink sink(appender);
            bytes = co_await transfer.fetchWithRetry(segment, sink);
        } catch (...) {
            if (!flags.cancelled)
                throw;
        }
        if (flags.cancelled)
            co_return false;
        if (index == 0 && playlist.fragmentedMp4 && !changes.isEmpty()) {
            appender.flush();
            const qint64 end = file.pos();
            if (!file.seek(end - bytes))
                throw FileError(file.errorString());
            firstInit = file.read(bytes);
            if (firstInit.size() != bytes || !file.seek(end))
                throw FileError(file.errorString());
        }
        tally.segmentDone(bytes);
        record.segmentDone(index, appender.end());
        if (record.due(recordIntervalMs)) {
            appender.flush(); // the bytes first, then the line that vouches for them
            record.write(appender.end());
        }
    }
    co_return true;
}

// Writes the playlist's segments in order into the file, after those its
// record vouches for (from empty when none); false when the task was
// cancelled on the way. A later map tag naming other init bytes than the
// first cannot follow in the same file: the transfer fails.
QCoro::Task<bool> fetchIntoFile(HlsDownloader::Transfer &transfer, const HlsPlaylist &playlist, QString filePath,
                                Tally &tally)
{
    QFile file(filePath);
    // Unbuffered: a full disk fails the write that met it (the appender
    // gathers small pieces itself). Read too: the first init section is read
    // back when another may follow.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw FileError(file.errorString());
    const QByteArray identity = HlsSegmentRecord::identity(playlist);
    const HlsSegmentRecord::Kept kept = HlsSegmentRecord::read(filePath, identity, file.size());
    // The bytes of a segment cut short, or of another stream, go.
    if (!file.resize(kept.end) || !file.seek(kept.end))
        throw FileError(file.errorString());
    HlsSegmentRecord record;
    record.open(filePath, identity, kept);
    tally.kept(kept.segments, kept.end);
    FileAppender appender(file);
    bool whole = false;
    try {
        whole = co_await fetchSegments(transfer, playlist, appender, file, tally, record, kept);
    } catch (...) {
        try {
            appender.flush(); // what came stays on disk
        } catch (...) {
        }
        record.write(file.pos());
        throw;
    }
    appender.flush();
    record.write(file.pos());
    file.close();
    co_return whole;
}

} // namespace

HlsDownloader::HlsDownloader(QObject *parent) : QObject(parent) { }

HlsDownloader::~HlsDownloader() = default;

TransferHandle HlsDownloader::download(DownloadRequest request)
{
    auto channel = ProgressChannel::create();
    auto stream = ProgressChannel::stream(channel);
    auto flags = std::make_shared<Flags>();
    run(channel, flags, std::move(request.taskId), std::move(request.url), std::move(request.path),
        std::move(request.cookie), std::move(request.referer));
    return TransferHandle(std::move(stream), flags);
}

bool HlsDownloader::isActive(const QString &taskId) const
{
    return m_tasks.contains(taskId);
}

HeaderList HlsDownloader::requestHeaders(const QString &cookie, const QString &referer)
{
    return transferHeaders(UserAgent::DESKTOP, cookie, referer, RefererRule::Refuse);
}

QString HlsDownloader::finalName(const QString &path, bool fragmentedMp4)
{
    const QString media = hlsMediaName(path, fragmentedMp4);
    if (media != path)
        return media;
    return fragmentedMp4 ? outputName(path) : path;
}

void HlsDownloader::deleteSidecars(const QString &path)
{
    for (const char *working : {".download", ".video.part", ".audio.part"})
        HlsSegmentRecord::remove(path + QLatin1String(working));
}

QString HlsDownloader::outputName(const QString &path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".mp4")))
        return path;
    if (lower.endsWith(QLatin1String(".ts")))
        return path.chopped(3) + QStringLiteral(".mp4");
    return path + QStringLiteral(".mp4");
}

QCoro::Task<> HlsDownloader::run(std::shared_ptr<ProgressChannel> channel, std::shared_ptr<Flags> flags, QString taskId,
                                 QString url, QString path, QString cookie, QString referer)
{
    QPointer<HlsDownloader> self(this);
    m_tasks.insert(taskId, flags);
    const HlsTimings timings = m_timings;
    auto transfer = std::make_unique<Transfer>(timings, flags, QUrl(url));
    const QString dataPath = path + QStringLiteral(".download");
    std::exception_ptr error;
    QStringList made; // the working files opened afresh
    Tally tally(channel);

    try {
        transfer->headers = requestHeaders(cookie, referer);

        if (!referer.isEmpty() && m_fetcherFactory) {
            std::unique_ptr<PageFetcher> fetcher = m_fetcherFactory();
            bool opened = false;
            try {
                co_await fetcher->open(referer);
                opened = true;
            } catch (...) {
                // Without the page the requests go through the HTTP client.
            }
            if (opened)
                transfer->fetcher = std::move(fetcher);
            else
                co_await fetcher->close();
        }

        const LoadedStream stream = co_await transfer->loadPlaylist(url);
        requireWhole(stream.media);
        if (stream.audio)
            requireWhole(*stream.audio);
        // Only fragmented MP4 on both sides can be joined here; the video
        // alone would be a silent file.
        if (stream.audio && !(stream.media.fragmentedMp4 && stream.audio->fragmentedMp4))
            throw AppError(kestro::uiText("errHlsAudioApart"));
        const QString finalPath = finalName(path, stream.media.fragmentedMp4);

        QDir().mkpath(QFileInfo(path).absolutePath());
        tally.setTotal(stream.media.size() + (stream.audio ? stream.audio->size() : 0));
        bool stopped = false;
        if (!stream.audio) {
            made << dataPath;
            stopped = !co_await fetchIntoFile(*transfer, stream.media, dataPath, tally);
        } else {
            const QString videoPart = path + QStringLiteral(".video.part");
            const QString audioPart = path + QStringLiteral(".audio.part");
            made << videoPart;
            stopped = !co_await fetchIntoFile(*transfer, stream.media, videoPart, tally);
            if (!stopped) {
                made << audioPart;
                stopped = !co_await fetchIntoFile(*transfer, *stream.audio, audioPart, tally);
            }
            if (!stopped) {
                made << dataPath;
                try {
                    auto joining = muxFragmentedMp4(videoPart, audioPart, dataPath, std::nullopt,
                                                    [flags] { return flags->cancelled; }, {});
                    co_await std::move(joining);
                } catch (const Mp4MuxException &) {
                    if (!flags->cancelled)
                        throw AppError(kestro::uiText("errHlsAudioApart"));
                    stopped = true;
                }
                if (!stopped) {
                    for (const QString &part : {videoPart, audioPart}) {
                        QFile::remove(part);
                        HlsSegmentRecord::remove(part);
                    }
                }
            }
        }
        if (!stopped) {
            if (tally.written() == 0) {
                QFile::remove(dataPath);
                throw CorruptFileError();
            }
            const qint64 size = QFileInfo(dataPath).size();
            auto move = moveFinished(dataPath, finalPath);
            const QString moved = co_await move;
            HlsSegmentRecord::remove(dataPath);
            channel->push(finalProgress(size, moved));
        }
    } catch (...) {
        error = std::current_exception();
        // Nothing to keep: an empty data file is no part of a stream.
        if (tally.written() == 0) {
            for (const QString &file : made) {
                QFile::remove(file);
                HlsSegmentRecord::remove(file);
            }
        }
    }

    if (transfer->fetcher)
        co_await transfer->fetcher->close();
    transfer->closeClient();
    if (self && self->m_tasks.value(taskId) == flags)
        self->m_tasks.remove(taskId);
    if (error)
        channel->fail(error);
    else
        channel->finish();
}

} // namespace kestro
