// The controller's torrent operations: the add flow's pending torrent, and
// starting, pausing, resuming and removing torrents through the torrent service.

#include "controller/DownloadController.h"

#include "core/base/AppError.h"
#include "torrent/TorrentService.h"

namespace kestro {

namespace {

// The update callback of a started torrent; harmless once the controller is gone.
TorrentUpdateFn updatesTo(DownloadController *controller)
{
    return [self = QPointer<DownloadController>(controller)](const TorrentItemPtr &item) {
        if (self)
            self->onTorrentUpdate(item);
    };
}

} // namespace

TorrentService &DownloadController::torrentService() const
{
    return *m_services.torrentService;
}

TorrentItemPtr DownloadController::torrentById(const QString &id) const
{
    for (const auto &item : m_torrents)
        if (item->id == id)
            return item;
    return nullptr;
}

void DownloadController::addMagnet(const QString &link)
{
    if (m_magnets) {
        m_magnets->addMagnet(link);
        return;
    }
    try {
        pendingTorrent = std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(link, m_settings.downloadDir));
    } catch (const std::exception &e) {
        analyzeError = userMessage(e);
    }
    notify();
}

QCoro::Task<void> DownloadController::addTorrentFile(QString path)
{
    QPointer<DownloadController> self(this);
    std::optional<QString> failure;
    TorrentItemPtr item;
    try {
        auto reading = TorrentService::itemFromTorrentFile(path, m_settings.downloadDir);
        item = std::make_shared<TorrentItem>(co_await std::move(reading));
    } catch (const std::exception &e) {
        failure = userMessage(e);
    }
    if (!self)
        co_return;
    if (item)
        pendingTorrent = item;
    else
        analyzeError = failure;
    notify();
}

void DownloadController::addMagnetAndStart(const QString &link)
{
    const TorrentItemPtr before = pendingTorrent;
    pendingTorrent.reset();
    addMagnet(link);
    const TorrentItemPtr added = pendingTorrent;
    if (!added) {
        pendingTorrent = before;
        return;
    }
    if (torrentById(added->id))
        pendingTorrent = before;  // already listed: nothing new
    else
        startPendingTorrent();
    requestedTab = 1;
    notify();
}

void DownloadController::startPendingTorrent(std::optional<QStringList> selectedPaths)
{
    if (!pendingTorrent)
        return;
    const TorrentItemPtr item = pendingTorrent;
    if (selectedPaths)
        for (TorrentFileEntry &entry : item->files)
            entry.selected = selectedPaths->contains(entry.path);
    m_torrents.append(item);
    pendingTorrent.reset();
    m_history.saveTorrents(m_torrents);
    notify();
    startTorrent(item);
}

void DownloadController::startTorrent(const TorrentItemPtr &item)
{
    torrentService().start(item, updatesTo(this));
    refreshStatus();
}

void DownloadController::pauseTorrent(const QString &id)
{
    torrentService().pause(id);
    notify();
    refreshStatus();
}

void DownloadController::resumeTorrent(const QString &id)
{
    if (const TorrentItemPtr item = torrentById(id)) {
        startTorrent(item);
        notify();
    }
}

QCoro::Task<void> DownloadController::removeTorrent(QString id, bool deleteFiles)
{
    QPointer<DownloadController> self(this);
    const TorrentItemPtr item = torrentById(id);
    // Tasks start at once: the id is forgotten now, the session stops meanwhile.
    auto stopping = torrentService().remove(id);
    m_torrents.removeIf([&](const TorrentItemPtr &t) { return t->id == id; });
    m_history.saveTorrents(m_torrents);
    notify();
    refreshStatus();
    // The resume data is written and the files closed before anything is deleted.
    co_await std::move(stopping);
    if (self && deleteFiles && item)
        torrentService().deleteTorrentFiles(*item);
}

void DownloadController::resumeQueuedTorrents()
{
    for (const TorrentItemPtr &item : TorrentItemList(m_torrents))
        if (item->status == TorrentStatus::queued)
            torrentService().start(item, updatesTo(this));
    refreshStatus();
}

void DownloadController::onTorrentUpdate(const TorrentItemPtr &)
{
    notify();
    saveTorrentsSoon();
    refreshStatus();
}

void DownloadController::saveTorrentsSoon()
{
    // A burst of updates writes the history once at its start and once
    // after each quiet time it outlasts.
    if (m_torrentSave.isActive()) {
        m_torrentSaveWanted = true;
        return;
    }
    m_history.saveTorrents(m_torrents);
    m_torrentSave.start();
}

} // namespace kestro
