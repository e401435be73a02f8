#include "controller/EngineTransfers.h"

#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/TransferRouter.h"
#include "core/hls/HlsDownloader.h"

namespace kestro {

EngineTransfers::EngineTransfers(TransferRouter &router) : m_router(router) { }

QCoro::AsyncGenerator<DownloadProgress> EngineTransfers::download(DownloadRequest request)
{
    return m_router.download(std::move(request));
}

void EngineTransfers::pause(const QString &taskId)
{
    m_router.pause(taskId);
}

void EngineTransfers::resume(const QString &taskId)
{
    m_router.resume(taskId);
}

void EngineTransfers::cancel(const QString &taskId)
{
    m_router.cancel(taskId);
}

void EngineTransfers::deleteSidecars(const QString &path)
{
    HttpDownloadEngine::deleteSidecars(path);
    HlsDownloader::deleteSidecars(path);
}

} // namespace kestro
