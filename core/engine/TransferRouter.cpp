/*
 * Turns a request into a running transfer: checks the scheme, makes the folder, picks the HLS
 * handler or the engine by the address, and relays the chosen side's events through a channel of
 * its own. The inner controls are handed out as they are. A refused address gives a handle too,
 * whose stream throws the error when read.
 */
#include "core/engine/TransferRouter.h"

#include "core/engine/EngineErrors.h"
#include "core/engine/ProgressChannel.h"
#include "core/texts/Localisation.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kestro {

namespace {

// Passes the inner stream's events on until the outer stream's consumer is gone.
QCoro::Task<> forward(QCoro::AsyncGenerator<DownloadProgress> inner, std::shared_ptr<ProgressChannel> outer)
{
    try {
        QCORO_FOREACH (const DownloadProgress &p, inner) {
            // Returning destroys the inner generator held in this frame, so the inner side loses
            // its consumer as well. This is noticed when the next event arrives, not at once.
            if (outer->consumerGone())
                co_return;
            outer->push(p);
        }
        outer->finish();
    } catch (...) {
        outer->fail(std::current_exception());
    }
}

} // namespace

TransferRouter::TransferRouter(HttpDownloadEngine &engine) : m_engine(engine) { }

TransferHandle TransferRouter::download(DownloadRequest request)
{
    auto outer = ProgressChannel::create();
    auto stream = ProgressChannel::stream(outer);

    // Only http and https, refused before a folder is made for the file.
    if (!isHttpUrl(QUrl(request.url))) {
        outer->fail(std::make_exception_ptr(EngineError(kestro::uiText("errBadUrl"))));
        return TransferHandle(std::move(stream), nullptr);
    }
    QDir().mkpath(QFileInfo(request.path).absolutePath());
    const bool hls = isHlsUrl(request.url);
    if (hls && !m_hls) {
        outer->fail(std::make_exception_ptr(EngineError(kestro::uiText("errUnsupportedUrl"))));
        return TransferHandle(std::move(stream), nullptr);
    }
    TransferHandle inner = hls ? m_hls->download(std::move(request)) : m_engine.downloadChunked(std::move(request));
    auto controls = inner.controls();
    // The task is not awaited: it runs at once up to its first suspension and then goes on by
    // itself, keeping the channel alive through its shared pointer.
    forward(std::move(inner), outer);
    return TransferHandle(std::move(stream), std::move(controls));
}

bool isHlsUrl(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return url.toLower().contains(QLatin1String(".m3u8"));
    // The path must end in ".m3u8", while the query may hold it anywhere; decoding lets
    // "?src=list%2Em3u8" count too.
    return parsed.path().toLower().endsWith(QLatin1String(".m3u8"))
        || parsed.query(QUrl::FullyDecoded).toLower().contains(QLatin1String(".m3u8"));
}

QString hlsMediaName(const QString &name, bool fragmentedMp4)
{
    for (const QLatin1String playlist : {QLatin1String(".m3u8"), QLatin1String(".m3u")}) {
        // "Show.M3U8" becomes "Show.ts", or "Show.mp4" when fragmented.
        if (name.endsWith(playlist, Qt::CaseInsensitive))
            return name.chopped(playlist.size()) + (fragmentedMp4 ? QStringLiteral(".mp4") : QStringLiteral(".ts"));
    }
    return name;
}

} // namespace kestro
