#include "controller/EngineTransfers.h"

#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/HttpDownloader.h"

namespace kestro {

EngineTransfers::EngineTransfers(HttpDownloader &front) : m_front(front) { }

QCoro::AsyncGenerator<DownloadProgress> EngineTransfers::download(TransferRequest request)
{
    DownloadOptions options;
    options.referer = request.referer.value_or(QString());
    options.keepName = request.keepName;
    options.maxChunkSize = request.maxChunkSize;
    return m_front.download(request.url, request.path, request.taskId, request.connections,
                            request.cookie.value_or(QString()), request.knownSize, options);
}

void EngineTransfers::pause(const QString &taskId)
{
    m_front.pause(taskId);
}

void EngineTransfers::resume(const QString &taskId)
{
    m_front.resume(taskId);
}

void EngineTransfers::cancel(const QString &taskId)
{
    m_front.cancel(taskId);
}

void EngineTransfers::deleteSidecars(const QString &path)
{
    HttpDownloadEngine::deleteSidecars(path);
}

} // namespace kestro
