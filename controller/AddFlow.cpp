/*
 * Keeps the state of adding a link or torrent and hands the finished request to the controller. A
 * link goes through analyse, which sends magnets aside and lets the newest analysis alone write
 * its result to m_outcome; addAnalyzed and addWithPreset then turn that outcome into a queue task
 * and call schedule. A torrent waits in m_pendingTorrent until startPendingTorrent lists it, or is
 * listed at once by addMagnetAndStart. Listeners learn of new state through changed(), emitted
 * once the fields are written. Coroutines that use members after a wait test a QPointer first, as
 * the object may be gone by then.
 */
#include "controller/AddFlow.h"

#include "controller/DownloadController.h"
#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "torrent/TorrentService.h"

#include <QPointer>
#include <algorithm>

namespace kestro {

AddFlow::AddFlow(DownloadController &controller)
    : m_controller(controller), m_linkAnalysis(*controller.m_services.sites, *controller.m_services.cookies)
{
}

// Clears the outcome and its address together and emits nothing, so a caller can finish its own
// changes before it emits changed().
void AddFlow::reset()
{
    m_outcome = {};
    m_analyzedUrl.reset();
}

void AddFlow::showOutcome(AnalysisOutcome outcome, std::optional<QString> analyzedUrl)
{
    m_outcome = std::move(outcome);
    // Tests m_outcome, since the parameter has just been moved from. The address is kept only
    // beside an info, so a failed analysis leaves m_analyzedUrl empty.
    m_analyzedUrl = m_outcome.info ? std::move(analyzedUrl) : std::nullopt;
    m_isAnalyzing = false;
    m_isProbing = false;
    Q_EMIT changed();
}

void AddFlow::showAnalyzing(bool probing)
{
    reset();
    m_isAnalyzing = true;
    m_isProbing = probing;
    Q_EMIT changed();
}

void AddFlow::clearAnalysis()
{
    reset();
    m_isProbing = false;
    Q_EMIT changed();
}

void AddFlow::setPreset(int preferredHeight, bool audioOnly)
{
    // Read when a task is built, so a change also applies to media that is already analysed, but
    // not to tasks already queued.
    m_preferredHeight = preferredHeight;
    m_preferAudioOnly = audioOnly;
    Q_EMIT changed();
}

// ----------------------------------------------------------- link analysis

QCoro::Task<void> AddFlow::analyzeLink(QString link, std::optional<QString> suggestedName)
{
    // The returned outcome is dropped here, because analyse has already put it in m_outcome if it
    // was still current.
    auto analysis = analyse(std::move(link), std::move(suggestedName));
    co_await std::move(analysis);
}

// Gives nullopt when there was nothing to analyse (empty, magnet or rejected link) or when this
// object died during the wait. An outcome overtaken by a newer analysis is still returned, and
// quickAdd relies on that.
QCoro::Task<std::optional<AnalysisOutcome>> AddFlow::analyse(QString link, std::optional<QString> suggestedName)
{
    QPointer<AddFlow> self(this);
    const LinkTarget target = classifyLink(link);
    switch (target.kind) {
    case LinkTarget::Kind::empty:
        co_return std::nullopt;
    case LinkTarget::Kind::magnet:
        addMagnet(target.text);
        co_return std::nullopt;
    case LinkTarget::Kind::badScheme:
    case LinkTarget::Kind::badUrl:
        // The newest outcome: an analysis still running no longer reports.
        ++m_generation;
        m_isAnalyzing = false;
        m_isProbing = false;
        m_outcome.error =
            kestro::uiText(target.kind == LinkTarget::Kind::badScheme ? "errInvalidScheme" : "errInvalidUrl");
        Q_EMIT changed();
        co_return std::nullopt;
    case LinkTarget::Kind::address:
        break;
    }

    // An analysis owns the view while m_generation equals its own number. If number 4 is waiting
    // when number 5 starts, 4 still runs to its end, but neither its probing state nor its outcome
    // is shown.
    const quint64 generation = ++m_generation;
    const auto isCurrent = [self, generation] { return self && self->m_generation == generation; };
    reset();
    // The clipboard's offer gives way to the analysis, as the error and the preview do.
    m_controller.dismissClipboardLink();
    m_isAnalyzing = true;
    m_isProbing = false;
    Q_EMIT changed();

    // The callback may run after this object is destroyed; isCurrent tests the QPointer before any
    // member is reached through the captured pointer.
    std::function<void()> onProbing = [this, isCurrent] {
        if (!isCurrent())
            return;
        m_isProbing = true;
        Q_EMIT changed();
    };
    // Temporaries stay out of the co_await expression (GCC 12 may destroy them twice).
    auto analysis = m_linkAnalysis.analyze(target, suggestedName, std::move(onProbing));
    AnalysisOutcome outcome = co_await std::move(analysis);
    if (!self)
        co_return std::nullopt;
    if (isCurrent()) // else a newer analysis owns the add view
        showOutcome(outcome, target.text);
    co_return outcome;
}

// ------------------------------------------------------------------ adding

bool AddFlow::refuseDuplicate(const QString &url)
{
    if (!m_controller.isDuplicate(url))
        return false;
    // The error is set beside the info, which stays, so a refused add does not throw the analysis
    // away.
    m_outcome.error = kestro::uiText("errDuplicateUrl");
    Q_EMIT changed();
    return true;
}

// Picks the tallest video that fits the preferred height, or the lowest one if none fits. With
// 1080, 720 and 480 on offer, a preference of 900 gives 720 and a preference of 360 gives 480.
// Without any video the first format is taken, and an empty list gives nullopt.
std::optional<MediaFormat> AddFlow::pickFormat(const QList<MediaFormat> &formats, int preferredHeight, bool audioOnly)
{
    if (formats.isEmpty())
        return std::nullopt;
    if (audioOnly) {
        for (const auto &f : formats)
            if (f.isAudioOnly())
                return f;
        // No format is audio only, so the last one in the list stands in.
        return formats.last();
    }
    QList<MediaFormat> video;
    for (const auto &f : formats)
        if (f.hasVideo())
            video.append(f);
    if (video.isEmpty())
        return formats.first();
    auto height = [](const MediaFormat &f) { return f.height.value_or(0); };
    // A format of unknown height passes as fitting but sorts as 0, so a fitting format with a
    // known height goes ahead of it.
    QList<MediaFormat> fitting;
    for (const auto &f : video)
        if (!f.height || *f.height <= preferredHeight)
            fitting.append(f);
    if (!fitting.isEmpty()) {
        // The stable sort keeps the list's order among equal heights, so the earlier format wins a
        // tie.
        std::stable_sort(fitting.begin(), fitting.end(),
                         [&](const MediaFormat &a, const MediaFormat &b) { return height(a) > height(b); });
        return fitting.first();
    }
    std::stable_sort(video.begin(), video.end(),
                     [&](const MediaFormat &a, const MediaFormat &b) { return height(a) < height(b); });
    return video.first();
}

QCoro::Task<void> AddFlow::addAnalyzed(MediaFormat format, QString url, std::optional<QString> customName)
{
    if (!m_outcome.info || refuseDuplicate(url))
        co_return;
    // Copied out first, because reset() clears m_outcome.
    MediaInfo info = *m_outcome.info;
    reset();
    Q_EMIT changed();

    DownloadQueue::NewTask values;
    values.url = url;
    if (info.isSocialMedia) {
        // The format's own stream address replaces the page's, together with the cookie and
        // referer that belong to it.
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
    values.info = std::move(info);
    m_controller.queue().add(std::move(values));
    m_controller.schedule();
}

QCoro::Task<void> AddFlow::addWithPreset(QString url, std::optional<QDateTime> scheduledAt,
                                         std::optional<QString> customName)
{
    if (!m_outcome.info || refuseDuplicate(url))
        co_return;
    // Built before reset(), which would clear the outcome it is read from.
    DownloadQueue::NewTask values = presetTask(m_outcome, url);
    values.scheduledAt = scheduledAt;
    values.customName = sanitizeCustomName(customName);
    reset();
    Q_EMIT changed();
    m_controller.queue().add(std::move(values));
    m_controller.schedule();
}

// Needs outcome.info to be set, as it is dereferenced unchecked; both callers test it. The outcome
// is a parameter, not read from m_outcome, so that quickAdd can pass one that no longer owns the
// view. The values start as a direct download and each kind of page overrides what differs.
DownloadQueue::NewTask AddFlow::presetTask(const AnalysisOutcome &outcome, const QString &url) const
{
    const MediaInfo &info = *outcome.info;
    DownloadQueue::NewTask values;
    values.url = url;
    values.formatSelector = QStringLiteral("direct");
    values.qualityLabel = kestro::uiText("directDownload");
    if (info.isDirect) {
        if (outcome.pendingDirectUrl) {
            values.url = *outcome.pendingDirectUrl;
            values.cookie = outcome.pendingDirectCookie;
        }
    } else if (info.isYouTube) {
        if (m_preferAudioOnly) {
            values.formatSelector = QStringLiteral("audio_only");
            values.qualityLabel = kestro::uiText("audioOnlyM4A");
        } else {
            // A height of 1080 gives the selector "best_1080" and the label "1080p HD"; from 2160
            // up the label is a translated text, while the selector still carries the number.
            values.formatSelector = QStringLiteral("best_%1").arg(m_preferredHeight);
            values.qualityLabel = m_preferredHeight < 2160 ? QStringLiteral("%1p HD").arg(m_preferredHeight)
                                                           : kestro::uiText("bestQuality4K");
        }
    } else if (info.isSocialMedia) {
        const auto picked = pickFormat(info.formats, m_preferredHeight, m_preferAudioOnly);
        if (picked && picked->stream_url && !picked->stream_url->isEmpty()) {
            values.url = *picked->stream_url;
            values.cookie = picked->cookie;
            values.referer = picked->referer;
        }
        if (picked)
            values.qualityLabel = picked->label();
    }
    values.isAudioOnly = m_preferAudioOnly;
    values.outputDir = m_controller.settings().downloadDir;
    values.type = info.isYouTube ? DownloadType::youtube : DownloadType::http;
    values.info = info;
    return values;
}

QCoro::Task<bool> AddFlow::quickAdd(QString url, std::optional<QString> suggestedName)
{
    QPointer<AddFlow> self(this);
    auto analysis = analyse(url, suggestedName);
    // QCoro runs a task at once up to its first suspension, so this read between the call and the
    // await sees the number of this analysis and not of a later one.
    const quint64 generation = m_generation; // analyse has counted itself by now
    const std::optional<AnalysisOutcome> own = co_await std::move(analysis);
    if (!self || !own || !own->info || own->error || !own->info->isDirect)
        co_return false;
    if (m_generation != generation) {
        // Another analysis took the add view meanwhile: this file is added
        // from its own outcome, leaving the add view to the newer one.
        if (m_controller.isDuplicate(url))
            co_return false;
        m_controller.queue().add(presetTask(*own, url));
        m_controller.schedule();
        co_return true;
    }
    // addWithPreset returns no result, so a longer task list is the sign of success: a refused
    // duplicate leaves 3 tasks at 3 and gives false.
    const qsizetype before = m_controller.queue().tasks().size();
    auto adding = addWithPreset(m_analyzedUrl.value_or(url));
    co_await std::move(adding);
    co_return self &&m_controller.queue().tasks().size() > before;
}

// ---------------------------------------------------------------- torrents

void AddFlow::offerTorrent(TorrentItemPtr item)
{
    m_pendingTorrent = std::move(item);
    Q_EMIT changed();
}

// On failure gives null and leaves the reason in m_outcome.error without emitting; the callers
// emit changed().
TorrentItemPtr AddFlow::parseMagnet(const QString &link)
{
    try {
        return std::make_shared<TorrentItem>(TorrentService::itemFromMagnet(link, m_controller.settings().downloadDir));
    } catch (const std::exception &e) {
        m_outcome.error = userMessage(e);
        return nullptr;
    }
}

void AddFlow::addMagnet(const QString &link)
{
    // An installed sink takes the link over completely: nothing here changes and no signal is
    // emitted.
    if (m_magnets) {
        m_magnets->addMagnet(link);
        return;
    }
    const TorrentItemPtr item = parseMagnet(link);
    if (item)
        m_pendingTorrent = item;
    Q_EMIT changed();
    if (item)
        Q_EMIT torrentPending(item);
}

QCoro::Task<void> AddFlow::addTorrentFile(QString path)
{
    QPointer<AddFlow> self(this);
    // Held locally because m_outcome may not be touched until the check after the wait shows that
    // this object still exists.
    std::optional<QString> failure;
    TorrentItemPtr item;
    try {
        auto reading = TorrentService::itemFromTorrentFile(path, m_controller.settings().downloadDir);
        item = std::make_shared<TorrentItem>(co_await std::move(reading));
    } catch (const std::exception &e) {
        failure = userMessage(e);
    }
    if (!self)
        co_return;
    if (item)
        m_pendingTorrent = item;
    else
        m_outcome.error = failure;
    Q_EMIT changed();
    if (item)
        Q_EMIT torrentPending(item);
}

void AddFlow::addMagnetAndStart(const QString &link)
{
    if (m_magnets) {
        m_magnets->addMagnet(link);
        return;
    }
    const TorrentItemPtr item = parseMagnet(link);
    if (item && m_controller.torrentById(item->id))
        m_outcome.error = kestro::uiText("torrentAlreadyListed"); // as an address already queued is told
    else if (item)
        m_controller.listTorrent(item);
    Q_EMIT changed();
    // Requested for a torrent that was already listed too; only a failed parse skips it.
    if (item)
        m_controller.requestTab(1);
}

bool AddFlow::startPendingTorrent(std::optional<QStringList> selectedPaths)
{
    if (!m_pendingTorrent)
        return false;
    // Taken out before the duplicate check, so a torrent that is already listed is dropped from
    // the offer as well, and a second call finds nothing to start.
    const TorrentItemPtr item = std::exchange(m_pendingTorrent, nullptr);
    if (m_controller.torrentById(item->id)) {
        Q_EMIT changed();
        return false;
    }
    // Without a list each file keeps the selection it came with; an empty list deselects them all.
    if (selectedPaths)
        for (TorrentFileEntry &entry : item->files)
            entry.selected = selectedPaths->contains(entry.path);
    m_controller.listTorrent(item);
    Q_EMIT changed();
    return true;
}

void AddFlow::offerInstaller(DownloadTaskPtr task)
{
    m_pendingInstaller = std::move(task);
    Q_EMIT changed();
}

void AddFlow::clearPendingInstaller()
{
    if (!m_pendingInstaller)
        return;
    m_pendingInstaller.reset();
    Q_EMIT changed();
}

} // namespace kestro
