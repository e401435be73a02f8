/*
 * Builds list items from magnet links, .torrent files and saved info dictionaries, and runs one
 * session per info-hash for them. A start is held in m_starting while it reads files or fetches
 * metadata, then gives way to an entry in m_running, whose session updates are copied into the
 * item and passed to the caller's function. Both maps are keyed by the item's id, the info-hash in
 * hex, and a start looks its id up again after a wait to learn whether it still owns the torrent.
 * The rest works on files: checking downloads, listing torrents found in a folder again, and
 * deleting their data.
 */
#include "torrent/TorrentService.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/engine/DownloadProgress.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "torrent/InfoCopy.h"
#include "torrent/Magnet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace kestro {

namespace {

// Why no peer came: the tracker's failure when it had one.
QString trackerProblemText(const TorrentSession::TrackerProblem &problem)
{
    // A fault without a text of its own leaves the switch and gets the plain no-peers text.
    switch (problem.fault) {
    case TrackerFault::unreachable:
        return kestro::uiText("torrentTrackerUnreachable");
    case TrackerFault::timedOut:
        return kestro::uiText("torrentTrackerTimedOut");
    case TrackerFault::status:
        return kestro::uiText("torrentTrackerStatusFmt")
            .replace(QStringLiteral("{n}"), QString::number(problem.httpStatus));
    case TrackerFault::unreadable:
        return kestro::uiText("torrentTrackerUnreadable");
    case TrackerFault::none:
        break;
    }
    return kestro::uiText("torrentNoPeers");
}

struct ReadTorrent {
    TorrentMetainfo meta;
    QByteArray infoBytes;
};

// A file that cannot be opened, is too large or does not parse gives nothing instead of an
// exception, so that start() can go on to the saved copy or the magnet link.
QCoro::Task<std::optional<ReadTorrent>> readTorrentFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > TorrentService::kMaxTorrentFileSize)
        co_return std::nullopt;
    try {
        const QByteArray bytes = file.readAll();
        ReadTorrent read{TorrentMetainfo::parseTorrentFile(bytes), {}};
        // The slice is kept as it stood in the file because the info-hash is taken over exactly
        // these bytes; encoding the parsed form again could give another hash.
        read.infoBytes = TorrentMetainfo::rawInfoSlice(bytes).value_or(QByteArray());
        co_return read;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

std::optional<TorrentMetainfo> metainfoFromCopy(const QString &folder, const TorrentItem &item)
{
    const auto bytes = InfoCopy::load(folder, item.id);
    if (!bytes)
        return std::nullopt;
    try {
        TorrentMetainfo meta = TorrentMetainfo::fromInfoBytes(*bytes, item.trackers);
        // The copy counts only when its own hash gives the item's id, so a damaged or misnamed
        // file is treated like a missing one.
        if (meta.infoHash.hex() == item.id)
            return meta;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// The absolute, cleaned path of `relative` under `root`, when it stays inside
// it once links are resolved; nothing otherwise.
std::optional<QString> insideFolder(const QString &root, const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return std::nullopt;
    // The canonical path is empty when the root does not exist, and then no path can be inside it.
    const QString base = QFileInfo(root).canonicalFilePath();
    if (base.isEmpty())
        return std::nullopt;
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + relative);
    // The slash belongs to the test: with the base /data/dl, a path that cleans to /data/dl2/x
    // starts with the base but not with the base and a slash. A relative path such as ../x is
    // caught here too, since cleaning has already resolved the dots.
    if (!joined.startsWith(base + QLatin1Char('/')))
        return std::nullopt;
    // The file's folder, with links resolved, must still be under the root.
    const QString parent = QFileInfo(QFileInfo(joined).absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || (parent != base && !parent.startsWith(base + QLatin1Char('/'))))
        return std::nullopt;
    // Only the parent folder was resolved, so a link as the last component is returned as the
    // link, not as its target. A file whose folder no longer exists has already given nothing
    // above.
    return joined;
}

} // namespace

// ------------------------------------------------------------ items

TorrentItem TorrentService::itemFromMagnet(const QString &link, const QString &outputDir)
{
    // The link brings no file list or size; start() fills them in once it has the metadata.
    const MagnetLink magnet = parseMagnetLink(link);
    TorrentItem item;
    item.id = magnet.infoHash.hex();
    item.name = magnet.displayName.isEmpty() ? QStringLiteral("Magnet Torrent") : magnet.displayName;
    item.trackers = magnet.trackers;
    item.magnetUri = link;
    item.outputDir = outputDir;
    item.status = TorrentStatus::queued;
    return item;
}

// Unlike readTorrentFile(), this reports an unreadable or oversized file by throwing FormatError,
// with the path in the message.
QCoro::Task<TorrentItem> TorrentService::itemFromTorrentFile(QString path, QString outputDir)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(QStringLiteral("torrent: cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() > kMaxTorrentFileSize)
        throw FormatError(QStringLiteral("torrent: %1 is too large to be a .torrent file").arg(path));
    const QByteArray bytes = file.readAll();
    co_return itemFromMetainfo(TorrentMetainfo::parseTorrentFile(bytes), outputDir, path);
}

TorrentItem TorrentService::itemFromMetainfo(const TorrentMetainfo &meta, const QString &outputDir,
                                             const std::optional<QString> &torrentFilePath)
{
    TorrentItem item;
    item.id = meta.infoHash.hex();
    item.name = meta.name;
    item.trackers = meta.trackers;
    item.outputDir = outputDir;
    item.torrentFilePath = torrentFilePath;
    item.status = TorrentStatus::queued;
    // Each file starts out selected, so the total size is the sum over all of them.
    for (const MetainfoFile &f : meta.files) {
        item.files << TorrentFileEntry{f.path, f.length, true};
        item.totalSize += f.length;
    }
    return item;
}

// ------------------------------------------------------------ sessions

void ActiveTorrent::onSessionUpdate(TorrentSession *s)
{
    // The order of the branches is their precedence: a failure or a finished download shows even
    // on a paused item, while a running check does not replace the paused state.
    TorrentItem &it = *item;
    if (s->failure()) {
        it.status = TorrentStatus::error;
        it.error = withoutExceptionPrefix(*s->failure());
        it.speedText.clear();
        it.bytesPerSecond = 0;
    } else if (s->isDone()) {
        it.status = TorrentStatus::completed;
        it.error.reset();
        it.progress = 100;
        it.speedText.clear();
        it.bytesPerSecond = 0;
        it.etaText.clear();
        it.secondsLeft.reset();
    } else if (const auto checked = s->checkProgress(); checked && it.status != TorrentStatus::paused) {
        it.status = TorrentStatus::checking;
        it.error.reset();
        it.progress = *checked;
        it.speedText.clear();
        it.bytesPerSecond = 0;
        it.etaText.clear();
        it.secondsLeft.reset();
    } else if (it.status == TorrentStatus::paused) {
        // Blocks asked for before the pause still complete pieces: what is verified shows.
        it.progress = s->progress();
    } else {
        // A swarm without peers for now is no failure: the session keeps
        // looking and taking peers, and the item says so while none is there.
        it.status = TorrentStatus::downloading;
        // The most specific reason wins: refused handshakes first, then the tracker's own message,
        // then the kind of tracker fault. The status stays downloading in all three cases.
        if (s->errorCode() == QLatin1String("handshake_refused"))
            it.error = kestro::uiText("torrentPeersWantEncryption");
        else if (s->errorCode() && !s->trackerFailure().isEmpty())
            it.error =
                kestro::uiText("torrentTrackerRefusedFmt").replace(QStringLiteral("{reason}"), s->trackerFailure());
        else if (s->errorCode())
            it.error = trackerProblemText(s->trackerProblem());
        else
            it.error.reset();
        it.progress = s->progress();
        it.bytesPerSecond = std::max<qint64>(0, s->rate());
        it.speedText = s->rate() < 1 ? QString() : formatSize(s->rate(), SizeStyle::torrentRate) + QStringLiteral("/s");
        const qint64 eta = s->remainingSeconds();
        // An estimate below one second counts as no estimate, so both the number and its text are
        // left empty.
        it.secondsLeft = eta < 1 ? std::nullopt : std::optional<qint64>(eta);
        it.etaText = eta < 1 ? QString() : formatEta(eta);
    }
    // The connection counts are refreshed in every state, paused and failed included.
    it.peers = s->openConnections();
    it.seeds = s->seedConnections();
    it.utpPeers = s->utpConnections();
    if (onUpdate)
        onUpdate(item);
}

TorrentService::TorrentService(QObject *parent) : QObject(parent) { }

TorrentService::~TorrentService()
{
    // Forgotten first, so that the starts waiting on them end without a change.
    cancelStarts();
    // A session that is still there after this body no longer reports to its item.
    for (auto &active : m_running)
        if (active->session)
            active->session->onUpdate = nullptr;
}

TorrentSession *TorrentService::session(const QString &id) const
{
    const auto it = m_running.constFind(id);
    return it == m_running.cend() ? nullptr : (*it)->session.data();
}

QString TorrentService::folderOf(const TorrentItem &item) const
{
    return item.outputDir.isEmpty() ? m_defaultFolder : item.outputDir;
}

// True only while metadata is being fetched for a magnet link; a start that is still reading a
// file or stopping an old session has no fetcher.
bool TorrentService::isFetching(const QString &id) const
{
    const auto start = m_starting.value(id);
    return start && start->fetcher;
}

void TorrentService::cancelStarts()
{
    // The map is emptied before the first cancel, so a start woken by it finds its token gone and
    // ends without touching its item.
    const auto starting = std::exchange(m_starting, {});
    for (const auto &start : starting)
        if (start->fetcher)
            start->fetcher->cancel();
}

// Takes an item to a running session. The metadata is sought in the .torrent file, then in the
// saved copy, then from the swarm through the magnet link, and each source counts only when its
// hash equals the item's id. A failure to get it, or to start the session, ends up as an error on
// the item rather than as an exception.
QCoro::Task<void> TorrentService::start(TorrentItemPtr item, TorrentUpdateFn onUpdate)
{
    QPointer<TorrentService> self = this;
    const QString id = item->id;
    const auto running = m_running.value(id);
    const auto under = m_starting.value(id);
    // Another item of the same torrent (two entries of one info-hash) would
    // wait for ever behind the first: it says why instead.
    if ((under && under->item != item) || (running && !running->ended() && running->item != item)) {
        item->status = TorrentStatus::error;
        item->error = kestro::uiText("torrentAlreadyListed");
        item->speedText.clear();
        item->bytesPerSecond = 0;
        item->etaText.clear();
        item->secondsLeft.reset();
        if (onUpdate)
            onUpdate(item);
        co_return;
    }
    // A second start of the same item opens no rival to the first, which simply goes on;
    // resumeRunning() does nothing while no session is listed for the id.
    if (under) {
        resumeRunning(id);
        co_return;
    }
    // Each wait below may see the start paused, removed or stopped: it then
    // ends without touching the item further.
    const auto token = std::make_shared<Starting>();
    token->item = item;
    token->onUpdate = onUpdate;
    m_starting.insert(id, token);
    // The service is tested first, since m_starting cannot be read once it is gone. The token
    // itself is compared, not just its presence: a pause followed by a new start puts another
    // token under the same id, and the older coroutine must then give way.
    auto stillOurs = [&] { return self && m_starting.value(id) == token; };
    if (running) {
        if (!running->ended()) {
            // The token is withdrawn because no start is needed. Left in the map, it would make
            // pause() take the branch for unfinished starts and never reach the session.
            m_starting.remove(id);
            resumeRunning(id);
            co_return;
        }
        // A session that finished or failed is replaced by a fresh one.
        m_running.remove(id);
        // Awaited, so that the old session has stopped before another is created for the same
        // torrent. During the wait the token keeps the id taken.
        co_await stopSession(running->session);
        if (!stillOurs() || m_running.contains(id))
            co_return;
    }
    auto update = [&] {
        if (onUpdate)
            onUpdate(item);
    };
    auto fail = [&](const QString &text) {
        item->status = TorrentStatus::error;
        item->error = text;
        item->speedText.clear();
        item->bytesPerSecond = 0;
        update();
    };

    std::optional<TorrentMetainfo> meta;
    if (item->torrentFilePath) {
        auto reading = readTorrentFile(*item->torrentFilePath);
        std::optional<ReadTorrent> read = co_await reading;
        if (!stillOurs())
            co_return;
        // The path now holds another torrent: as good as gone, the copy or
        // the magnet link may still serve this one.
        if (read && read->meta.infoHash.hex() != id)
            read.reset();
        if (read) {
            // Awaited, so the copy is on disk before the torrent runs on it
            // (and before a removal could come and find none to remove).
            co_await InfoCopy::save(m_infoFolder, id, read->infoBytes);
            if (!stillOurs())
                co_return;
            meta = std::move(read->meta);
        }
    }
    // The .torrent is gone, or a magnet link's dictionary came before: the copy serves.
    if (!meta) {
        meta = metainfoFromCopy(m_infoFolder, *item);
        if (meta && item->files.isEmpty())
            for (const MetainfoFile &f : meta->files)
                item->files << TorrentFileEntry{f.path, f.length, true};
    }
    if (!meta && item->magnetUri) {
        if (const auto infoHash = InfoHash::fromHex(id)) {
            item->status = TorrentStatus::fetching;
            item->error.reset();
            update();
            auto *fetcher = new MetadataFetcher(*infoHash, item->trackers, this);
            fetcher->setTimings(m_fetcherTimings);
            // Kept in the token so that pause(), remove() and cancelStarts() can end the fetch,
            // and isFetching() can report it.
            token->fetcher = fetcher;
            const std::optional<QByteArray> bytes = co_await fetcher->fetch();
            // Only the service is tested at this point. While it lives, the fetcher has to be
            // released even if the start was given up, so the ownership test comes after that.
            if (!self)
                co_return;
            fetcher->deleteLater();
            token->fetcher = nullptr;
            if (!stillOurs())
                co_return; // paused, removed or stopped meanwhile
            if (bytes) {
                try {
                    meta = TorrentMetainfo::fromInfoBytes(*bytes, item->trackers);
                    if (meta->infoHash.hex() != id)
                        meta.reset();
                } catch (const std::exception &) {
                    meta.reset();
                }
                if (meta) {
                    // With the dictionary saved, the next start of this magnet link finds the copy
                    // and needs no fetch.
                    co_await InfoCopy::save(m_infoFolder, id, *bytes);
                    if (!stillOurs())
                        co_return;
                    // The link gave at most a display name, so name, size and file list are now
                    // taken from the dictionary, with every file selected.
                    item->name = meta->name;
                    item->totalSize = 0;
                    item->files.clear();
                    for (const MetainfoFile &f : meta->files) {
                        item->files << TorrentFileEntry{f.path, f.length, true};
                        item->totalSize += f.length;
                    }
                }
            }
        }
    }
    // No co_await stands between this removal and the insertion into m_running, so the coroutine
    // is not suspended while the id is in neither map.
    m_starting.remove(id);
    if (!meta) {
        fail(kestro::uiText("torrentMetadataFailed"));
        co_return;
    }

    // An empty selection means all files, whether the item has no file list or nothing in it is
    // ticked; missingFileOf() reads the selection the same way.
    QSet<QString> selected;
    for (const TorrentFileEntry &entry : item->files)
        if (entry.selected)
            selected.insert(entry.path);
    if (selected.isEmpty())
        for (const MetainfoFile &f : meta->files)
            selected.insert(f.path);

    item->status = TorrentStatus::downloading;
    item->error.reset();
    update();

    auto active = std::make_shared<ActiveTorrent>();
    active->item = item;
    active->onUpdate = onUpdate;
    auto *session = new TorrentSession(*meta, folderOf(*item), selected, this);
    session->setTimings(m_sessionTimings);
    active->session = session;
    // The callback holds the record weakly, so it does not keep the record alive after it has been
    // dropped from m_running.
    std::weak_ptr<ActiveTorrent> weak = active;
    session->onUpdate = [weak](TorrentSession *s) {
        if (const auto a = weak.lock())
            a->onSessionUpdate(s);
    };
    // Listed before the session's start is awaited, so that pause(), remove() and stopAll() can
    // reach a session that is still starting.
    m_running.insert(id, active);
    QString failure;
    try {
        co_await session->start();
    } catch (const std::exception &e) {
        // The message is only kept here, because C++ does not allow co_await inside a catch
        // handler and stopping the session below needs one.
        failure = userMessage(e);
    }
    if (!self || failure.isEmpty())
        co_return;
    // A session that could not start is forgotten, so that the next start begins afresh.
    if (m_running.value(id) == active)
        m_running.remove(id);
    QPointer<TorrentSession> guard = session;
    if (guard) {
        guard->onUpdate = nullptr;
        co_await stopSession(guard);
    }
    fail(failure);
}

QCoro::Task<void> TorrentService::stopSession(QPointer<TorrentSession> session)
{
    if (!session)
        co_return;
    // Cleared before the wait, so that nothing the session does while stopping changes the item.
    session->onUpdate = nullptr;
    co_await session->stop();
    // The session may have been destroyed during the wait, which the guarded pointer shows.
    // Deleting it later lets calls still running in it return first.
    if (session)
        session->deleteLater();
}

void TorrentService::resumeRunning(const QString &id)
{
    const auto active = m_running.value(id);
    if (!active)
        return;
    // The status has to leave paused here: onSessionUpdate() keeps a paused item paused for as
    // long as the session has neither failed nor finished.
    active->item->status = TorrentStatus::downloading;
    if (active->onUpdate)
        active->onUpdate(active->item);
    if (active->session)
        active->session->resume();
}

void TorrentService::pause(const QString &id)
{
    const auto showPaused = [](const TorrentItemPtr &item, const TorrentUpdateFn &onUpdate) {
        item->status = TorrentStatus::paused;
        item->speedText.clear();
        item->bytesPerSecond = 0;
        item->etaText.clear();
        item->secondsLeft.reset();
        if (onUpdate)
            onUpdate(item);
    };
    // A start under way (reading, fetching the metadata) is given up; resuming starts afresh.
    if (const auto start = m_starting.take(id)) {
        // The token is already out of the map, so the start ends at its next ownership test and
        // cannot overwrite the paused state set below.
        if (start->fetcher)
            start->fetcher->cancel();
        showPaused(start->item, start->onUpdate);
        return;
    }
    const auto active = m_running.value(id);
    if (!active)
        return;
    if (active->session)
        active->session->pause();
    // Set after the session was paused, so that the item ends up paused even if the session sent
    // an update on the way.
    showPaused(active->item, active->onUpdate);
}

QCoro::Task<void> TorrentService::remove(QString id)
{
    if (const auto start = m_starting.take(id); start && start->fetcher)
        start->fetcher->cancel();
    // Without the copy, recoverTorrents() no longer finds this torrent. The downloaded files stay;
    // deleteTorrentFiles() is the one that removes them.
    InfoCopy::remove(m_infoFolder, id);
    if (const auto active = m_running.take(id))
        co_await stopSession(active->session);
}

void TorrentService::stopAll()
{
    cancelStarts();
    // The loop runs over a copy, which keeps the records alive after the map is cleared. The stops
    // are not awaited: each runs to its first wait here and finishes on later turns of the event
    // loop.
    const auto running = m_running;
    m_running.clear();
    for (const auto &active : running)
        stopSession(active->session);
}

std::optional<QString> TorrentService::missingFileOf(const TorrentItem &item) const
{
    const QString folder = folderOf(item);
    const bool anySelected =
        std::any_of(item.files.cbegin(), item.files.cend(), [](const TorrentFileEntry &e) { return e.selected; });
    for (const TorrentFileEntry &entry : item.files) {
        if (anySelected && !entry.selected)
            continue;
        const QString path = QDir(folder).filePath(entry.path);
        const QFileInfo info(path);
        // Only presence and exact size are compared and no content is hashed. The first file that
        // does not fit is returned, and unselected files are passed over unless nothing is
        // selected.
        if (!info.isFile() || info.size() != entry.size)
            return path;
    }
    return std::nullopt;
}

TorrentItemList TorrentService::recoverTorrents(const QString &folder, const QSet<QString> &listed) const
{
    TorrentItemList out;
    if (m_infoFolder.isEmpty() || folder.isEmpty())
        return out;
    static const QRegularExpression copyName(QStringLiteral("^([0-9a-f]{40})\\.info$"));
    const QStringList names = QDir(m_infoFolder).entryList({QStringLiteral("*.info")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const auto match = copyName.match(name);
        if (!match.hasMatch() || listed.contains(match.captured(1)))
            continue;
        const QString id = match.captured(1);
        // The resume file ties a saved dictionary to this folder; a torrent without one here is
        // left out of the list.
        QFile resume(QDir(folder).filePath(QLatin1Char('.') + id + QStringLiteral(".resume")));
        if (!resume.open(QIODevice::ReadOnly))
            continue;
        TorrentItem probe;
        probe.id = id;
        const auto meta = metainfoFromCopy(m_infoFolder, probe);
        if (!meta)
            continue;
        // One bit per piece, rounded up to whole bytes: 10 pieces need (10 + 7) / 8 = 2 bytes.
        // Whatever follows them in the file is not read.
        const QByteArray bits = resume.read((meta->pieceCount() + 7) / 8);
        qint64 had = 0;
        // The highest bit comes first: piece 10 is in byte 10 / 8 = 1 under the mask 0x80 >> 2 =
        // 0x20. If the file is too short, the loop ends early and the remaining pieces count as
        // missing.
        for (int i = 0; i < meta->pieceCount() && i / 8 < bits.size(); ++i)
            if (uchar(bits[i / 8]) & (0x80 >> (i % 8)))
                had += meta->pieceSize(i);
        auto item = std::make_shared<TorrentItem>(itemFromMetainfo(*meta, folder, std::nullopt));
        // A torrent of length zero counts as complete, which also avoids a division by zero.
        item->progress =
            meta->totalLength > 0 ? std::clamp(double(had) * 100.0 / double(meta->totalLength), 0.0, 100.0) : 100.0;
        // The state rests on the resume bits alone; the files themselves are neither opened nor
        // hashed here.
        item->status = had >= meta->totalLength ? TorrentStatus::completed : TorrentStatus::paused;
        out << item;
    }
    return out;
}

TorrentFilesDeletion TorrentService::deleteTorrentFiles(const TorrentItem &item) const
{
    TorrentFilesDeletion outcome;
    const QString folder = folderOf(item);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return outcome;
    const QString root = QFileInfo(folder).canonicalFilePath();
    QSet<QString> parents;
    // Unselected entries are gone through as well, and an entry insideFolder() rejects is logged
    // and left alone.
    for (const TorrentFileEntry &entry : item.files) {
        const auto path = insideFolder(root, entry.path);
        if (!path) {
            logFailure(QStringLiteral("TorrentService.deleteTorrentFiles"),
                       QStringLiteral("skipped a path outside the folder: ") + entry.path);
            continue;
        }
        // A link whose target is gone is not a file, so links are tested for separately. An entry
        // with nothing on the disk counts neither as deleted nor as left.
        const QFileInfo info(*path);
        if (info.isFile() || info.isSymLink())
            ++(QFile::remove(*path) ? outcome.deleted : outcome.left);
        // Climbs from the file's folder to just below the root: with the root /dl, the file
        // /dl/a/b/x adds /dl/a/b and /dl/a. The root itself fails the prefix test and is never
        // collected.
        for (QString dir = info.absolutePath(); dir.startsWith(root + QLatin1Char('/'));
             dir = QFileInfo(dir).absolutePath())
            parents.insert(dir);
    }
    // Deepest first, and only folders nothing else is left in.
    QStringList dirs(parents.begin(), parents.end());
    // A folder's path is longer than its parent's, so sorting by length puts children before
    // parents. rmdir() fails on a folder that still holds something, which leaves it in place.
    std::sort(dirs.begin(), dirs.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &dir : dirs)
        QDir().rmdir(dir);
    // The id becomes part of a file name, so the resume file is removed only for an id in the form
    // of a hex info-hash.
    static const QRegularExpression hexId(QStringLiteral("^[0-9a-f]{40}$"));
    if (hexId.match(item.id).hasMatch())
        QFile::remove(QDir(root).filePath(QLatin1Char('.') + item.id + QStringLiteral(".resume")));
    return outcome;
}

} // namespace kestro
