/*
 * Turns links, analysed media and torrents into entries of the download and torrent lists, and
 * answers each request with an AddOutcome. quickAdd classifies and analyses a link and passes a
 * plain file on to addWithPreset; that method and addFormat refuse duplicates, fill in a task and
 * end in queue, which adds and schedules it. Torrents are first read into a held outcome, then
 * listed through the m_listTorrent callback by startTorrent, or in one go by addMagnetAndStart.
 * Exceptions from reading a torrent are caught here and become failed outcomes.
 */
#include "controller/AddService.h"

#include "controller/DownloadController.h"
#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "torrent/TorrentService.h"

#include <QPointer>
#include <algorithm>

namespace kestro {

AddService::AddService(DownloadController &controller, SiteExtractor &sites, CookieStore &cookies,
                       std::function<void(const TorrentItemPtr &)> listTorrent)
    : m_controller(controller), m_linkAnalysis(sites, cookies), m_listTorrent(std::move(listTorrent))
{
}

// Compares the address as an exact string, so a different query or a trailing slash makes another
// address. Finished tasks do not count, which lets a file be downloaded again, and with
// preventDuplicates off nothing is a duplicate.
bool AddService::isDuplicate(const QString &url) const
{
    if (!m_controller.settings().preventDuplicates)
        return false;
    for (const auto &task : m_controller.queue().tasks())
        if (task->url == url && !isFinished(*task))
            return true;
    return false;
}

std::optional<AddOutcome> AddService::refuseDuplicate(const QString &url) const
{
    if (!isDuplicate(url))
        return std::nullopt;
    return AddOutcome::duplicate(kestro::uiText("errDuplicateUrl"));
}

QCoro::Task<AnalysisOutcome> AddService::analyze(LinkTarget target, std::optional<QString> suggestedName,
                                                 std::function<void()> onProbing)
{
    // Temporaries stay out of the co_await expression (GCC 12 may destroy them twice).
    auto analysis = m_linkAnalysis.analyze(target, suggestedName, std::move(onProbing));
    co_return co_await std::move(analysis);
}

// ---------------------------------------------------------------- downloads

AddOutcome AddService::queue(DownloadQueue::NewTask values)
{
    // Added before schedule() is called, so that the new task is already in the queue when
    // scheduling looks at it.
    DownloadTaskPtr task = m_controller.queue().add(std::move(values));
    m_controller.schedule();
    return AddOutcome::added(std::move(task));
}

AddOutcome AddService::addFormat(const MediaInfo &info, const MediaFormat &format, const QString &url,
                                 std::optional<QString> customName)
{
    if (auto duplicate = refuseDuplicate(url))
        return *duplicate;
    DownloadQueue::NewTask values;
    values.url = url;
    // Social media formats can carry their own stream address, with the cookie and referer to
    // request it; other kinds keep the address they were asked for with.
    if (info.isSocialMedia) {
        if (format.stream_url && !format.stream_url->isEmpty())
            values.url = *format.stream_url;
        values.cookie = format.cookie;
        values.referer = format.referer;
    }
    values.formatSelector = format.format_id;
    values.qualityLabel = format.label();
    values.isAudioOnly = format.isAudioOnly();
    values.outputDir = m_controller.settings().downloadDir;
    values.type = info.isYouTube ? DownloadType::youtube : DownloadType::http;
    values.customName = sanitizeCustomName(customName);
    values.info = info;
    return queue(std::move(values));
}

AddOutcome AddService::addWithPreset(const AnalysisOutcome &outcome, const QString &url, AddPreset preset,
                                     std::optional<QDateTime> scheduledAt, std::optional<QString> customName)
{
    // Comes first because presetTask dereferences the info. An analysis with neither info nor
    // error fails with an empty reason, which means the user is told nothing.
    if (!outcome.info)
        return AddOutcome::failed(outcome.error.value_or(QString()));
    if (auto duplicate = refuseDuplicate(url))
        return *duplicate;
    DownloadQueue::NewTask values = presetTask(outcome, url, preset);
    values.scheduledAt = scheduledAt;
    values.customName = sanitizeCustomName(customName);
    return queue(std::move(values));
}

// Requires outcome.info. The address, selector and label are first set for a direct download, and
// the branches below replace only what their kind of media needs.
DownloadQueue::NewTask AddService::presetTask(const AnalysisOutcome &outcome, const QString &url,
                                              AddPreset preset) const
{
    const MediaInfo &info = *outcome.info;
    DownloadQueue::NewTask values;
    values.url = url;
    values.formatSelector = QStringLiteral("direct");
    values.qualityLabel = kestro::uiText("directDownload");
    if (info.isDirect) {
        // The analysis may have found another address for the file; its cookie goes with it.
        if (outcome.pendingDirectUrl) {
            values.url = *outcome.pendingDirectUrl;
            values.cookie = outcome.pendingDirectCookie;
        }
    } else if (info.isYouTube) {
        if (preset.audioOnly) {
            values.formatSelector = QStringLiteral("audio_only");
            values.qualityLabel = kestro::uiText("audioOnlyM4A");
        } else {
            // A preferred height of 720 gives "best_720" and "720p HD"; 2160 and above switch the
            // label to the translated text.
            values.formatSelector = QStringLiteral("best_%1").arg(preset.preferredHeight);
            values.qualityLabel = preset.preferredHeight < 2160 ? QStringLiteral("%1p HD").arg(preset.preferredHeight)
                                                                : kestro::uiText("bestQuality4K");
        }
    } else if (info.isSocialMedia) {
        // With no formats there is no pick, and the address and label set above stand.
        const auto picked = pickFormat(info.formats, preset.preferredHeight, preset.audioOnly);
        if (picked && picked->stream_url && !picked->stream_url->isEmpty()) {
            values.url = *picked->stream_url;
            values.cookie = picked->cookie;
            values.referer = picked->referer;
        }
        if (picked)
            values.qualityLabel = picked->label();
    }
    values.isAudioOnly = preset.audioOnly;
    values.outputDir = m_controller.settings().downloadDir;
    values.type = info.isYouTube ? DownloadType::youtube : DownloadType::http;
    values.info = info;
    return values;
}

QCoro::Task<AddOutcome> AddService::quickAdd(QString url, std::optional<QString> suggestedName, AddPreset preset)
{
    // Only an ordinary address goes on to the analysis; each other kind is answered at once,
    // without suspending.
    const LinkTarget target = classifyLink(url);
    switch (target.kind) {
    case LinkTarget::Kind::empty:
        co_return AddOutcome::failed();
    case LinkTarget::Kind::magnet:
        co_return readMagnet(target.text);
    case LinkTarget::Kind::badScheme:
        co_return AddOutcome::failed(kestro::uiText("errInvalidScheme"));
    case LinkTarget::Kind::badUrl:
        co_return AddOutcome::failed(kestro::uiText("errInvalidUrl"));
    case LinkTarget::Kind::address:
        break;
    }
    QPointer<DownloadController> alive(&m_controller); // the service is the controller's
    auto analysis = analyze(target, std::move(suggestedName), {});
    const AnalysisOutcome outcome = co_await std::move(analysis);
    // Checked before any member is used again: the service goes with its controller, while the
    // outcome is a local of the coroutine and survives.
    if (!alive)
        co_return AddOutcome::failed();
    // An error outweighs an info, so an outcome that has both is reported as failed.
    if (!outcome.info || outcome.error)
        co_return AddOutcome::failed(outcome.error.value_or(QString()));
    // This held outcome carries no torrent, which tells a page waiting for its format from a
    // magnet waiting for its file selection.
    if (!outcome.info->isDirect)
        co_return AddOutcome::held();
    co_return addWithPreset(outcome, url, preset);
}

// Narrows the list step by step: audio if asked for, then videos within the preferred height, then
// the lowest video above it. For 2160 and 1440 with a preference of 1080 nothing fits, so 1440 is
// picked; had 720 been there too, it would win.
std::optional<MediaFormat> AddService::pickFormat(const QList<MediaFormat> &formats, int preferredHeight,
                                                  bool audioOnly)
{
    if (formats.isEmpty())
        return std::nullopt;
    if (audioOnly) {
        for (const auto &f : formats)
            if (f.isAudioOnly())
                return f;
        return formats.last();
    }
    QList<MediaFormat> video;
    for (const auto &f : formats)
        if (f.hasVideo())
            video.append(f);
    if (video.isEmpty())
        return formats.first();
    auto height = [](const MediaFormat &f) { return f.height.value_or(0); };
    // An unknown height is let in here but counts as 0 in the sort, so it is picked only when no
    // fitting video has a known height above 0.
    QList<MediaFormat> fitting;
    for (const auto &f : video)
        if (!f.height || *f.height <= preferredHeight)
            fitting.append(f);
    if (!fitting.isEmpty()) {
        std::stable_sort(fitting.begin(), fitting.end(),
                         [&](const MediaFormat &a, const MediaFormat &b) { return height(a) > height(b); });
        return fitting.first();
    }
    // Every video left is taller than preferred, so ascending order puts the nearest one first.
    std::stable_sort(video.begin(), video.end(),
                     [&](const MediaFormat &a, const MediaFormat &b) { return height(a) < height(b); });
    return video.first();
}

// ----------------------------------------------------------------- torrents

AddOutcome AddService::readMagnet(const QString &link) const
{
    try {
        auto item =
            std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(link, m_controller.settings().downloadDir));
        // Held only: the torrent joins no list until startTorrent is called with it.
        return AddOutcome::held(std::move(item));
    } catch (const std::exception &e) {
        return AddOutcome::failed(userMessage(e));
    }
}

QCoro::Task<AddOutcome> AddService::readTorrentFile(QString path) const
{
    // Nothing of the service is used once the file is being read.
    const QString folder = m_controller.settings().downloadDir;
    try {
        auto reading = TorrentService::itemFromTorrentFile(path, folder);
        // Awaited inside the try, since an exception from the reading task is rethrown at this
        // point.
        auto item = std::make_shared<TorrentItem>(co_await std::move(reading));
        co_return AddOutcome::held(std::move(item));
    } catch (const std::exception &e) {
        co_return AddOutcome::failed(userMessage(e));
    }
}

AddOutcome AddService::addMagnetAndStart(const QString &link)
{
    AddOutcome outcome = readMagnet(link);
    // A missing torrent means the parse failed, and the outcome already holds the reason.
    if (!outcome.torrent)
        return outcome;
    if (m_controller.torrentById(outcome.torrent->id)) {
        // Told as an address already queued is.
        outcome.kind = AddOutcome::Kind::duplicate;
        outcome.reason = kestro::uiText("torrentAlreadyListed");
        return outcome;
    }
    // The outcome still says held from readMagnet, so its kind is changed once the torrent is
    // listed.
    m_listTorrent(outcome.torrent);
    outcome.kind = AddOutcome::Kind::added;
    return outcome;
}

AddOutcome AddService::startTorrent(const TorrentItemPtr &item, const std::optional<QStringList> &selectedPaths)
{
    // Tested before the files are touched, so a refused torrent keeps its selection. The item must
    // not be null.
    if (m_controller.torrentById(item->id))
        return AddOutcome::duplicate(kestro::uiText("torrentAlreadyListed"), item);
    // No list leaves the selection as it was read, while an empty one deselects every file. The
    // entries belong to the shared item, so the caller's pointer sees the change.
    if (selectedPaths)
        for (TorrentFileEntry &entry : item->files)
            entry.selected = selectedPaths->contains(entry.path);
    // Starts the torrent as well as listing it, so the selection has to be written before this
    // call.
    m_listTorrent(item);
    return AddOutcome::added(item);
}

} // namespace kestro
