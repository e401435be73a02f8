#pragma once

// The application's torrent service: turns torrent items into running
// sessions (fetching a magnet link's info dictionary first), pauses, resumes
// and removes them, and copies each session's state into its item.

#include "core/records/TorrentItem.h"
#include "torrent/MetadataFetcher.h"
#include "torrent/Metainfo.h"
#include "torrent/TorrentSession.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace kestro {

using TorrentUpdateFn = std::function<void(const TorrentItemPtr &item)>;

// What deleting a torrent's files did to the files of its list.
struct TorrentFilesDeletion {
    int deleted = 0; // were there and are gone
    int left = 0;    // were there and could not be deleted
};

// One running session bound to its item and to the owner's update callback.
class ActiveTorrent {
public:
    TorrentItemPtr item;
    TorrentUpdateFn onUpdate;
    QPointer<TorrentSession> session;

    // Copies the session's state into the item, then calls onUpdate.
    void onSessionUpdate(TorrentSession *session);
    // Done, or ended by a failure: a new start begins afresh.
    bool ended() const { return !session || session->isDone() || session->failure(); }
};

class TorrentService : public QObject {
    Q_OBJECT
public:
    explicit TorrentService(QObject *parent = nullptr);
    ~TorrentService() override;

    // A queued item that knows only the link's info-hash, display name
    // ("Magnet Torrent" when none) and trackers. Throws MagnetLinkError.
    static TorrentItem itemFromMagnet(const QString &link, const QString &outputDir);

    // Reads and parses the file; read and parse failures are thrown as
    // FormatError ("torrent: ...", "bencode: ...").
    static QCoro::Task<TorrentItem> itemFromTorrentFile(QString path, QString outputDir);
    // The largest .torrent read: those of a hundred thousand files are about
    // 10 MB; anything far larger is not one, and is refused before reading.
    static constexpr qint64 kMaxTorrentFileSize = 32 * 1024 * 1024;

    // A queued item with every file selected, in metainfo order.
    static TorrentItem itemFromMetainfo(const TorrentMetainfo &meta, const QString &outputDir,
                                        const std::optional<QString> &torrentFilePath);

    QString defaultFolder() const { return m_defaultFolder; }
    void setDefaultFolder(const QString &folder) { m_defaultFolder = folder; }
    // Where the copies of the info dictionaries are kept; empty: none are kept.
    QString infoFolder() const { return m_infoFolder; }
    void setInfoFolder(const QString &folder) { m_infoFolder = folder; }
    // Tests and the bench shorten the waits.
    void setSessionTimings(const TorrentSession::Timings &timings) { m_sessionTimings = timings; }
    void setFetcherTimings(const MetadataFetcher::Timings &timings) { m_fetcherTimings = timings; }

    // Completes once the session has started or the start failed; never throws.
    // onUpdate runs with the item after every change made to it.
    QCoro::Task<void> start(TorrentItemPtr item, TorrentUpdateFn onUpdate);
    void resumeRunning(const QString &id);
    void pause(const QString &id);
    // Forgets the id and stops its session; completes once the session has
    // written its resume data and closed its files.
    QCoro::Task<void> remove(QString id);
    void stopAll();

    bool isRunning(const QString &id) const { return m_running.contains(id); }
    bool isFetching(const QString &id) const;
    TorrentSession *session(const QString &id) const;

    // Deletes the files of the item's list under its folder (each checked to
    // lie inside it), the folders they leave empty, and its resume file.
    // Failures are counted, not thrown.
    TorrentFilesDeletion deleteTorrentFiles(const TorrentItem &item) const;

    // The first selected file of a listed item (every file when none is
    // selected) that is not in its folder with its length; none when all are.
    std::optional<QString> missingFileOf(const TorrentItem &item) const;
    // Torrents of `folder` that the list lost: those whose info copy and
    // resume file remain and whose id is not in `listed`. Each comes back
    // paused (completed when the resume file has every piece) with the
    // progress its resume file gives.
    TorrentItemList recoverTorrents(const QString &folder, const QSet<QString> &listed) const;

private:
    // A start that has not reached its session yet (reading the .torrent,
    // fetching the metadata): a pause or a remove takes it out of the map,
    // and the start ends at its next wait.
    struct Starting {
        TorrentItemPtr item;
        TorrentUpdateFn onUpdate;
        QPointer<MetadataFetcher> fetcher;
    };
    QCoro::Task<void> stopSession(QPointer<TorrentSession> session);
    QString folderOf(const TorrentItem &item) const;
    void cancelStarts();

    QHash<QString, std::shared_ptr<ActiveTorrent>> m_running;
    QHash<QString, std::shared_ptr<Starting>> m_starting;
    QString m_defaultFolder;
    QString m_infoFolder;
    TorrentSession::Timings m_sessionTimings;
    MetadataFetcher::Timings m_fetcherTimings;
};

} // namespace kestro
