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

QCoro::AsyncGenerator<DownloadProgress> TransferRouter::download(DownloadRequest request)
{
    auto outer = ProgressChannel::create();
    auto stream = ProgressChannel::stream(outer);

    // Only http and https, refused before a folder is made for the file.
    if (!isHttpUrl(QUrl(request.url))) {
        outer->fail(std::make_exception_ptr(EngineError(kestro::uiText("errBadUrl"))));
        return stream;
    }
    QDir().mkpath(QFileInfo(request.path).absolutePath());
    if (isHlsUrl(request.url)) {
        if (!m_hls) {
            outer->fail(std::make_exception_ptr(EngineError(kestro::uiText("errUnsupportedUrl"))));
            return stream;
        }
        forward(m_hls->download(std::move(request)), outer);
    } else {
        forward(m_engine.downloadChunked(std::move(request)), outer);
    }
    return stream;
}

void TransferRouter::pause(const QString &taskId)
{
    m_engine.pause(taskId);
    if (m_hls)
        m_hls->pause(taskId);
}

void TransferRouter::resume(const QString &taskId)
{
    m_engine.resume(taskId);
    if (m_hls)
        m_hls->resume(taskId);
}

void TransferRouter::cancel(const QString &taskId)
{
    m_engine.cancel(taskId);
    if (m_hls)
        m_hls->cancel(taskId);
}

bool isHlsUrl(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return url.toLower().contains(QLatin1String(".m3u8"));
    return parsed.path().toLower().endsWith(QLatin1String(".m3u8"))
        || parsed.query(QUrl::FullyDecoded).toLower().contains(QLatin1String(".m3u8"));
}

QString hlsMediaName(const QString &name, bool fragmentedMp4)
{
    for (const QLatin1String playlist : {QLatin1String(".m3u8"), QLatin1String(".m3u")}) {
        if (name.endsWith(playlist, Qt::CaseInsensitive))
            return name.chopped(playlist.size()) + (fragmentedMp4 ? QStringLiteral(".mp4") : QStringLiteral(".ts"));
    }
    return name;
}

} // namespace kestro
