#pragma once

#include "controller/DownloadQueue.h"
#include "core/records/DownloadTask.h"
#include "core/records/TorrentItem.h"
#include "extractors/LinkAnalysis.h"

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;

// What became of one add request.
struct AddOutcome {
    enum class Kind {
        added,     // the download or torrent joined the list
        held,      // it waits for the user's choice: a page's format, a torrent's files
        duplicate, // its address or info-hash is listed already
        failed,    // it could not be read or there was nothing to add
    };
    Kind kind = Kind::failed;
    // What the user is told of a duplicate or a failure; empty when nothing is.
    QString reason;
    DownloadTaskPtr task;   // the download that joined the list
    TorrentItemPtr torrent; // the torrent listed or held for its file selection

    bool isAdded() const { return kind == Kind::added; }

    static AddOutcome added(DownloadTaskPtr task) { return make(Kind::added, {}, std::move(task), {}); }
    static AddOutcome added(TorrentItemPtr torrent) { return make(Kind::added, {}, {}, std::move(torrent)); }
    static AddOutcome held(TorrentItemPtr torrent = {}) { return make(Kind::held, {}, {}, std::move(torrent)); }
    static AddOutcome duplicate(QString reason, TorrentItemPtr torrent = {})
    {
        return make(Kind::duplicate, std::move(reason), {}, std::move(torrent));
    }
    static AddOutcome failed(QString reason = {}) { return make(Kind::failed, std::move(reason), {}, {}); }

private:
    static AddOutcome make(Kind kind, QString reason, DownloadTaskPtr task, TorrentItemPtr torrent)
    {
        AddOutcome outcome;
        outcome.kind = kind;
        outcome.reason = std::move(reason);
        outcome.task = std::move(task);
        outcome.torrent = std::move(torrent);
        return outcome;
    }
};

// The quality a page is added with when no format was picked for it.
struct AddPreset {
    int preferredHeight = 1080;
    bool audioOnly = false;
};

// Adding as a service: each request makes its download or torrent, or says
// why not, and gives that as its outcome. It keeps no screen state; whoever
// asked shows the outcome.
class AddService {
public:
    // `listTorrent` lists a torrent and starts it.
    AddService(DownloadController &controller, SiteExtractor &sites, CookieStore &cookies,
               std::function<void(const TorrentItemPtr &)> listTorrent);

    void setYouTubeService(YouTubeLinkService *service) { m_linkAnalysis.setYouTubeService(service); }

    // True when the address is listed and not finished, while duplicates are refused.
    bool isDuplicate(const QString &url) const;
    // The duplicate outcome, when the address is one.
    std::optional<AddOutcome> refuseDuplicate(const QString &url) const;

    // What the link leads to; never fails. `onProbing` runs when a file is
    // probed or a Drive link resolved.
    QCoro::Task<AnalysisOutcome> analyze(LinkTarget target, std::optional<QString> suggestedName,
                                         std::function<void()> onProbing);

    // An analysed page or file in the picked format.
    AddOutcome addFormat(const MediaInfo &info, const MediaFormat &format, const QString &url,
                         std::optional<QString> customName);
    // An analysed page or file with the preset's quality.
    AddOutcome addWithPreset(const AnalysisOutcome &outcome, const QString &url, AddPreset preset,
                             std::optional<QDateTime> scheduledAt = {}, std::optional<QString> customName = {});
    // The link analysed and, when it is a plain file, added with the preset;
    // a page is held for its format, an analysis error is the failure.
    QCoro::Task<AddOutcome> quickAdd(QString url, std::optional<QString> suggestedName, AddPreset preset);
    static std::optional<MediaFormat> pickFormat(const QList<MediaFormat> &formats, int preferredHeight,
                                                 bool audioOnly);

    // A magnet link or a .torrent file, parsed and held for its file selection.
    AddOutcome readMagnet(const QString &link) const;
    QCoro::Task<AddOutcome> readTorrentFile(QString path) const;
    // Parsed, listed and started at once, without a file selection.
    AddOutcome addMagnetAndStart(const QString &link);
    // A held torrent joins the list with the selected files and starts.
    AddOutcome startTorrent(const TorrentItemPtr &item, const std::optional<QStringList> &selectedPaths);

private:
    // The task that adding an analysed page with the preset makes.
    DownloadQueue::NewTask presetTask(const AnalysisOutcome &outcome, const QString &url, AddPreset preset) const;
    AddOutcome queue(DownloadQueue::NewTask values);

    DownloadController &m_controller;
    LinkAnalysis m_linkAnalysis;
    std::function<void(const TorrentItemPtr &)> m_listTorrent;
};

} // namespace kestro
