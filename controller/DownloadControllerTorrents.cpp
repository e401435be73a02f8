// The controller's torrent operations: listing, starting, pausing, resuming and
// removing torrents through the torrent service.

#include "controller/DownloadController.h"

#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "torrent/TorrentService.h"

namespace kestro {

namespace {

// The update callback of a started torrent; harmless once the controller is gone.
TorrentUpdateFn updatesTo(DownloadController *controller)
{
    // The callback holds a QPointer, which Qt clears when the controller is destroyed, so an
    // update that arrives later finds it null and does nothing.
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

// Walks the list in order and gives the first match, or null for an unknown id, which callers have
// to check.
TorrentItemPtr DownloadController::torrentById(const QString &id) const
{
    for (const auto &item : m_torrents)
        if (item->id == id)
            return item;
    return nullptr;
}

// The torrent is listed and saved before it starts, so an update sent during the start already
// finds it in the list and in the saved history.
void DownloadController::listTorrent(const TorrentItemPtr &item)
{
    m_torrents.append(item);
    m_history.saveTorrents(m_torrents);
    Q_EMIT torrentsChanged();
    startTorrent(item);
}

// Works on the list as loaded and writes it back only when something changed: a torrent was
// recovered or a completed one lost its file. No torrent is started here.
void DownloadController::checkLoadedTorrents()
{
    bool changed = false;
    if (m_history.torrentHistoryDamaged()) {
        // The ids still listed go along with the folder to the recovery, which sees in this way
        // what the damaged history did give back.
        QSet<QString> listed;
        for (const auto &item : std::as_const(m_torrents))
            listed.insert(item->id);
        for (const TorrentItemPtr &item : torrentService().recoverTorrents(m_settings.downloadDir, listed)) {
            m_torrents.append(item);
            changed = true;
        }
        if (const auto copy = m_history.torrentsDamagedCopy())
            tellStateNotice(QStringLiteral("torrentHistoryNotReadFmt"), {{QStringLiteral("{path}"), *copy}});
        else
            tellStateNotice(QStringLiteral("torrentHistoryNotReadNoCopy"), {});
    }
    // This runs after the recovery, so recovered torrents are checked too. Only completed ones are
    // looked at; those in other states keep their status even when files are absent.
    for (const TorrentItemPtr &item : std::as_const(m_torrents)) {
        if (item->status != TorrentStatus::completed)
            continue;
        if (const auto missing = torrentService().missingFileOf(*item)) {
            item->status = TorrentStatus::error;
            item->error = fillPlaceholder(kestro::uiText("torrentPathGoneFmt"), u"{path}", *missing);
            changed = true;
        }
    }
    if (changed)
        m_history.saveTorrents(m_torrents);
}

void DownloadController::startTorrent(const TorrentItemPtr &item)
{
    torrentService().start(item, updatesTo(this));
    refreshStatus();
}

void DownloadController::pauseTorrent(const QString &id)
{
    torrentService().pause(id);
    Q_EMIT torrentsChanged();
    refreshStatus();
}

// An unknown id changes nothing and emits nothing. Resuming takes the same path as a first start,
// so the update callback is handed over again.
void DownloadController::resumeTorrent(const QString &id)
{
    if (const TorrentItemPtr item = torrentById(id)) {
        startTorrent(item);
        Q_EMIT torrentsChanged();
    }
}

// The id is taken by value because a coroutine can outlive its caller's argument. The result tells
// about files only: absent also stands for files that were kept on request, or for an id not in
// the list.
QCoro::Task<FileDeletion> DownloadController::removeTorrent(QString id, bool deleteFiles)
{
    // The controller may be destroyed while the stop is awaited, so it is watched from here and
    // tested before any member is used again.
    QPointer<DownloadController> self(this);
    // Looked up before the list drops it; this shared pointer keeps the record alive for the file
    // deletion after the wait.
    const TorrentItemPtr item = torrentById(id);
    // Tasks start at once: the id is forgotten now, the session stops meanwhile.
    auto stopping = torrentService().remove(id);
    m_torrents.removeIf([&](const TorrentItemPtr &t) { return t->id == id; });
    m_history.saveTorrents(m_torrents);
    Q_EMIT torrentsChanged();
    refreshStatus();
    // The resume data is written and the files closed before anything is deleted.
    co_await std::move(stopping);
    if (!self || !deleteFiles || !item)
        co_return FileDeletion::absent;
    const TorrentFilesDeletion deletion = torrentService().deleteTorrentFiles(*item);
    // One file left behind outweighs those deleted: 3 deleted and 1 left gives failed, 3 and 0
    // gives deleted, 0 and 0 gives absent.
    if (deletion.left > 0)
        co_return FileDeletion::failed;
    co_return deletion.deleted > 0 ? FileDeletion::deleted : FileDeletion::absent;
}

void DownloadController::resumeQueuedTorrents()
{
    // Iterates over a copy, so a change to m_torrents during a start cannot invalidate the loop.
    // The service is called directly, not through startTorrent, so that the status is refreshed
    // once at the end.
    for (const TorrentItemPtr &item : TorrentItemList(m_torrents))
        if (item->status == TorrentStatus::queued)
            torrentService().start(item, updatesTo(this));
    refreshStatus();
}

void DownloadController::onTorrentUpdate(const TorrentItemPtr &)
{
    Q_EMIT torrentsChanged();
    saveTorrentsSoon();
    refreshStatus();
}

// m_torrentSave serves as the quiet period: while it is active a call only leaves a mark that
// another save is wanted, otherwise the list is written at once and the period begins.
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
