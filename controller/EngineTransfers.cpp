/*
 * Passes downloads on to the router it refers to, which must outlive it, and clears sidecars for
 * both kinds of download, since a path alone does not tell which one left them.
 */
#include "controller/EngineTransfers.h"

#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/TransferRouter.h"
#include "core/hls/HlsDownloader.h"

namespace kestro {

EngineTransfers::EngineTransfers(TransferRouter &router) : m_router(router) { }

TransferHandle EngineTransfers::download(DownloadRequest request)
{
    return m_router.download(std::move(request));
}

void EngineTransfers::deleteSidecars(const QString &path)
{
    HttpDownloadEngine::deleteSidecars(path);
    HlsDownloader::deleteSidecars(path);
}

} // namespace kestro
