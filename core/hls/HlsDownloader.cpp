#include "core/hls/HlsDownloader.h"

#include "core/base/AppError.h"
#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/FinalMove.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/ProgressChannel.h"
#include "core/hls/HlsPlaylist.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

namespace kestro {

namespace {

constexpr qint64 kReadBlock = 256 * 1024;
// A Content-Length up to this is trusted for sizing the buffer up front.
constexpr qint64 kPresizeLimit = 256 * 1024 * 1024;

QString statusError(int status, const char *what, const QString &url)
{
    return fillPlaceholder(kestro::tr("errServerReturnedFmt"), u"{n}", QString::number(status)) + QStringLiteral(" [%1 %2]").arg(
               QLatin1String(what), QUrl(url).host());
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

QString decodeText(const QByteArray &body, const std::optional<QByteArray> &contentType)
{
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (contentType) {
        const auto m = charsetRe.match(QString::fromLatin1(*contentType));
        if (m.hasMatch()) {
            QStringDecoder decoder(m.captured(1).toLatin1().constData());
            if (decoder.isValid())
                return decoder.decode(body);
        }
    }
    // Playlists are UTF-8 by definition.
    return QString::fromUtf8(body);
}

} // namespace

// The state of one transfer: its client, headers, page fetcher and key cache.
class HlsDownloader::Transfer {
public:
    Transfer(HlsTimings timings, std::shared_ptr<Flags> flags) : m_timings(timings), m_flags(std::move(flags)) {}

    HeaderList headers;
    std::unique_ptr<PageFetcher> fetcher;

    void closeClient() { m_client.close(); }

    QCoro::Task<HlsPlaylist> loadPlaylist(QString url)
    {
        QString text = co_await fetchText(url);
        if (HlsPlaylist::isMaster(text)) {
            const auto variant = HlsPlaylist::pickVariant(text, url);
            if (!variant)
                throw AppError(kestro::tr("errExtractionFailed"));
            url = *variant;
            text = co_await fetchText(url);
        }
        co_return HlsPlaylist::parse(text, url);
    }

    QCoro::Task<QByteArray> fetchWithRetry(HlsSegment segment)
    {
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr error;
            try {
                co_return co_await fetchBytes(segment.url, segment.range);
            } catch (...) {
                error = std::current_exception();
            }
            // A cancelled task stops quietly instead of waiting out the tries.
            if (attempt >= kSegmentTries || m_flags->cancelled)
                std::rethrow_exception(error);
            co_await engine::sleepMs(attempt * m_timings.retryStepMs);
        }
    }

    QCoro::Task<QByteArray> keyFor(QString keyUri)
    {
        if (auto it = m_keys.constFind(keyUri); it != m_keys.cend())
            co_return *it;
        const QByteArray key = co_await fetchBytes(keyUri, std::nullopt);
        if (key.size() != kKeyLength)
            throw AppError(kestro::tr("errExtractionFailed"));
        m_keys.insert(keyUri, key);
        co_return key;
    }

private:
    QCoro::Task<QString> fetchText(QString url)
    {
        if (fetcher)
            co_return co_await fetcher->fetchText(url);
        co_return co_await httpFetchText(url);
    }

    QCoro::Task<QByteArray> fetchBytes(QString url, std::optional<QString> range)
    {
        if (fetcher)
            co_return co_await fetcher->fetchBytes(url, range);
        co_return co_await httpFetchBytes(url, range);
    }

    // The whole body: a segment is kept in memory until it is written anyway,
    // so the reply may buffer freely and the bytes land in place, unbuffered.
    QCoro::Task<QByteArray> readBody(Reply &reply, const QDeadlineTimer &deadline)
    {
        if (QNetworkReply *r = reply.get())
            r->setReadBufferSize(0);
        QByteArray body;
        const qint64 announced = reply.header("content-length").value_or(QByteArray()).toLongLong();
        if (announced > 0 && announced <= kPresizeLimit)
            body.reserve(announced);
        for (;;) {
            const qsizetype size = body.size();
            const qint64 room = std::max<qint64>(kReadBlock, body.capacity() - size);
            body.resize(size + room);
            const qint64 n = co_await reply.readBlock(body.data() + size, room, remainingMs(deadline));
            body.resize(size + n);
            if (n == 0)
                co_return body;
        }
    }

    QCoro::Task<QByteArray> httpFetchBytes(QString url, std::optional<QString> range)
    {
        const QDeadlineTimer deadline(m_timings.segmentLimitMs);
        HeaderList request = headers;
        if (range)
            request.append({"Range", range->toLatin1()});
        // Arguments are built before the co_await: GCC 12 may destroy temporaries there twice.
        auto sent = m_client.send(QByteArrayLiteral("GET"), QUrl(url), request, remainingMs(deadline));
        Reply reply = co_await std::move(sent);
        const int status = reply.status();
        if (status != 200 && status != 206)
            throw EngineError(statusError(status, "segment", url));
        co_return co_await readBody(reply, deadline);
    }

    QCoro::Task<QString> httpFetchText(QString url)
    {
        const QDeadlineTimer deadline(m_timings.playlistLimitMs);
        auto sent = m_client.send(QByteArrayLiteral("GET"), QUrl(url), headers, remainingMs(deadline));
        Reply reply = co_await std::move(sent);
        if (reply.status() != 200)
            throw EngineError(statusError(reply.status(), "playlist", url));
        const auto contentType = reply.header("content-type");
        const QByteArray body = co_await readBody(reply, deadline);
        co_return decodeText(body, contentType);
    }

    HlsTimings m_timings;
    std::shared_ptr<Flags> m_flags;
    HttpClient m_client;
    QHash<QString, QByteArray> m_keys;
};

HlsDownloader::HlsDownloader(QObject *parent) : QObject(parent) {}

HlsDownloader::~HlsDownloader() = default;

QCoro::AsyncGenerator<DownloadProgress> HlsDownloader::download(const QString &taskId, const QString &url,
                                                                const QString &path, const QString &cookie,
                                                                const QString &referer)
{
    auto channel = ProgressChannel::create();
    auto stream = ProgressChannel::stream(channel);
    run(channel, taskId, url, path, cookie, referer);
    return stream;
}

void HlsDownloader::pause(const QString &taskId)
{
    if (auto flags = m_tasks.value(taskId))
        flags->paused = true;
}

void HlsDownloader::resume(const QString &taskId)
{
    if (auto flags = m_tasks.value(taskId))
        flags->paused = false;
}

void HlsDownloader::cancel(const QString &taskId)
{
    if (auto flags = m_tasks.value(taskId))
        flags->cancelled = true;
}

HeaderList HlsDownloader::requestHeaders(const QString &cookie, const QString &referer)
{
    return transferHeaders(UserAgent::DESKTOP, cookie, referer, RefererRule::Refuse);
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

QCoro::Task<> HlsDownloader::run(std::shared_ptr<ProgressChannel> channel, QString taskId, QString url, QString path,
                                 QString cookie, QString referer)
{
    QPointer<HlsDownloader> self(this);
    auto flags = std::make_shared<Flags>();
    m_tasks.insert(taskId, flags);
    const HlsTimings timings = m_timings;
    auto transfer = std::make_unique<Transfer>(timings, flags);
    const QString dataPath = path + QStringLiteral(".download");
    std::exception_ptr error;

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

        const HlsPlaylist playlist = co_await transfer->loadPlaylist(url);
        if (playlist.segments.isEmpty())
            throw AppError(kestro::tr("errExtractionFailed"));
        const QString finalPath = playlist.fragmentedMp4 ? outputName(path) : path;

        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(dataPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(file.errorString());

        const qsizetype count = playlist.segments.size();
        qint64 written = 0;
        qsizetype segmentsDone = 0;
        bool stopped = false;
        SpeedMeter meter;

        for (const HlsSegment &segment : playlist.segments) {
            while (!flags->cancelled && flags->paused)
                co_await engine::sleepMs(timings.pausePollMs);
            if (flags->cancelled) {
                stopped = true;
                break;
            }
            QByteArray bytes;
            try {
                bytes = co_await transfer->fetchWithRetry(segment);
            } catch (...) {
                if (!flags->cancelled)
                    throw;
            }
            if (flags->cancelled) {
                stopped = true;
                break;
            }
            if (segment.keyUri) {
                const QByteArray key = co_await transfer->keyFor(*segment.keyUri);
                bytes = decryptHlsSegment(bytes, key, segment);
            }
            if (file.write(bytes) != bytes.size())
                throw FileError(file.errorString());
            written += bytes.size();
            ++segmentsDone;

            DownloadProgress progress;
            progress.percent = std::clamp(double(segmentsDone) / double(count) * 100.0, 0.0, 99.0);
            progress.sizeText = formatSize(written);
            progress.speedText = speedText(meter.update(written));
            channel->push(std::move(progress));
        }
        file.close();

        if (!stopped) {
            if (written == 0) {
                QFile::remove(dataPath);
                throw CorruptFileError();
            }
            auto move = moveFinished(dataPath, finalPath);
            const QString moved = co_await move;
            channel->push(finalProgress(written, moved));
        }
    } catch (...) {
        error = std::current_exception();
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
