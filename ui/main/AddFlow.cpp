/*
 * Turns links, torrent files and finished installers into the state the add view shows, leaving
 * the reading and adding to m_service. A link passes through analyse(), where m_generation lets
 * only the newest analysis write its result; addAnalyzed() and addWithPreset() then use up that
 * result once refusal() has let it pass, and quickAdd() chains the two steps. Torrents that are
 * not started at once wait in m_pendingTorrent until startPendingTorrent() takes them. A coroutine
 * that needs this object after a wait checks a QPointer first, as the object may be gone.
 */
#include "ui/main/AddFlow.h"

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"

#include <QPointer>

namespace kestro {

AddFlow::AddFlow(DownloadController &controller, QObject *parent)
    : QObject(parent), m_controller(&controller), m_service(controller.adding())
{
    controller.setAddView(this);
    connect(&controller, &DownloadController::installerFinished, this, &AddFlow::offerInstaller);
}

AddFlow::~AddFlow()
{
    // Null when the controller was destroyed first; then there is nothing to sign off from.
    if (m_controller)
        m_controller->setAddView(nullptr);
}

// Leaves the two progress flags and m_generation alone and emits nothing, so callers set the flags
// they need and emit changed() once afterwards.
void AddFlow::reset()
{
    m_outcome = {};
    m_analyzedUrl.reset();
    m_addFailure.reset();
}

void AddFlow::showFailure(const AddOutcome &outcome)
{
    if (outcome.kind == AddOutcome::Kind::duplicate || outcome.kind == AddOutcome::Kind::failed)
        m_addFailure = outcome.reason;
}

void AddFlow::holdTorrent(const AddOutcome &outcome)
{
    // A failed read keeps the torrent that was already pending.
    if (outcome.torrent)
        m_pendingTorrent = outcome.torrent;
    showFailure(outcome);
    Q_EMIT changed();
    // Comes last, so a listener finds m_pendingTorrent set and changed() already announced.
    if (outcome.torrent)
        Q_EMIT torrentPending(outcome.torrent);
}

// Does not raise m_generation, so an analysis still running may replace this outcome when it ends.
// The address is kept only together with media info.
void AddFlow::showOutcome(AnalysisOutcome outcome, std::optional<QString> analyzedUrl)
{
    m_outcome = std::move(outcome);
    m_addFailure.reset();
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
    // m_isAnalyzing and m_generation stay as they are, which is why a running analysis still
    // counts as current and can show its result.
    reset();
    m_isProbing = false;
    Q_EMIT changed();
}

void AddFlow::setPreset(int preferredHeight, bool audioOnly)
{
    m_preferredHeight = preferredHeight;
    m_preferAudioOnly = audioOnly;
    Q_EMIT changed();
}

// ----------------------------------------------------------- link analysis

QCoro::Task<void> AddFlow::analyzeLink(QString link, std::optional<QString> suggestedName)
{
    auto analysis = analyse(std::move(link), std::move(suggestedName));
    co_await std::move(analysis);
}

QCoro::Task<std::optional<AnalysisOutcome>> AddFlow::analyse(QString link, std::optional<QString> suggestedName)
{
    QPointer<AddFlow> self(this);
    const LinkTarget target = classifyLink(link);
    switch (target.kind) {
    // Neither an empty nor a magnet link raises m_generation, so a running analysis keeps the add
    // view.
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
        m_addFailure.reset();
        m_outcome.error =
            kestro::uiText(target.kind == LinkTarget::Kind::badScheme ? "errInvalidScheme" : "errInvalidUrl");
        Q_EMIT changed();
        co_return AnalysisOutcome{.error = m_outcome.error};
    case LinkTarget::Kind::address:
        break;
    }

    // Two overlapping calls may get 1 and 2. When the first one finishes it compares 1 with 2 and
    // leaves the state to the second.
    const quint64 generation = ++m_generation;
    const auto isCurrent = [self, generation] { return self && self->m_generation == generation; };
    reset();
    // The clipboard's offer gives way to the analysis, as the error and the preview do.
    m_controller->dismissClipboardLink();
    m_isAnalyzing = true;
    m_isProbing = false;
    Q_EMIT changed();

    // Though this is captured, isCurrent() tests the guarded pointer first, so a late call after
    // destruction returns before touching a member.
    std::function<void()> onProbing = [this, isCurrent] {
        if (!isCurrent())
            return;
        m_isProbing = true;
        Q_EMIT changed();
    };
    // Temporaries stay out of the co_await expression (GCC 12 may destroy them twice).
    auto analysis = m_service.analyze(target, suggestedName, std::move(onProbing));
    AnalysisOutcome outcome = co_await std::move(analysis);
    if (!self)
        co_return std::nullopt;
    // The outcome is passed as a copy because it is also returned below, current or not.
    if (isCurrent()) // else a newer analysis owns the add view
        showOutcome(outcome, target.text);
    co_return outcome;
}

// ------------------------------------------------------------------ adding

std::optional<AddOutcome> AddFlow::refusal(const QString &url)
{
    // Without media info the request fails with no reason, and neither the state nor the shown
    // failure changes.
    if (!m_outcome.info)
        return AddOutcome::failed();
    // Callers reset the analysis only after this check passes, so a duplicate leaves it in place.
    if (auto duplicate = m_service.refuseDuplicate(url)) {
        showFailure(*duplicate);
        Q_EMIT changed();
        return duplicate;
    }
    return std::nullopt;
}

QCoro::Task<AddOutcome> AddFlow::addAnalyzed(MediaFormat format, QString url, std::optional<QString> customName)
{
    if (auto refused = refusal(url))
        co_return *refused;
    // Copied before reset(), which empties m_outcome. The add view is thus already cleared and
    // announced when the service adds the download.
    const MediaInfo info = *m_outcome.info;
    reset();
    Q_EMIT changed();
    co_return m_service.addFormat(info, format, url, std::move(customName));
}

QCoro::Task<AddOutcome> AddFlow::addWithPreset(QString url, std::optional<QDateTime> scheduledAt,
                                               std::optional<QString> customName)
{
    if (auto refused = refusal(url))
        co_return *refused;
    const AnalysisOutcome analysed = m_outcome;
    reset();
    Q_EMIT changed();
    co_return m_service.addWithPreset(analysed, url, preset(), scheduledAt, std::move(customName));
}

QCoro::Task<AddOutcome> AddFlow::quickAdd(QString url, std::optional<QString> suggestedName)
{
    QPointer<AddFlow> self(this);
    const LinkTarget target = classifyLink(url);
    if (target.kind == LinkTarget::Kind::magnet) {
        co_return addMagnet(target.text);
    }
    // A QCoro task starts running when called, so analyse() has raised m_generation before it
    // returns here. Reading the counter only after the wait would hide a newer analysis.
    auto analysis = analyse(url, suggestedName);
    const quint64 generation = m_generation; // analyse has counted itself by now
    const std::optional<AnalysisOutcome> own = co_await std::move(analysis);
    // No outcome means an empty link, or that this object went away during the analysis.
    if (!self || !own)
        co_return AddOutcome::failed();
    if (!own->info || own->error)
        co_return AddOutcome::failed(own->error.value_or(QString()));
    if (!own->info->isDirect)
        co_return AddOutcome::held();
    if (m_generation != generation) {
        // Another analysis took the add view meanwhile: this file is added
        // from its own outcome, leaving the add view to the newer one.
        co_return m_service.addWithPreset(*own, url, preset());
    }
    // Still the newest analysis, so its outcome is taken from the shared state. If that was
    // cleared meanwhile, url stands in for the address and refusal() answers with a failure.
    auto adding = addWithPreset(m_analyzedUrl.value_or(url));
    co_return co_await std::move(adding);
}

// ---------------------------------------------------------------- torrents

void AddFlow::offerTorrent(TorrentItemPtr item)
{
    m_pendingTorrent = std::move(item);
    Q_EMIT changed();
}

AddOutcome AddFlow::addMagnet(const QString &link)
{
    // With a sink installed the link is only passed on: no pending torrent is set and changed() is
    // not emitted.
    if (m_magnets) {
        m_magnets->addMagnet(link);
        return AddOutcome::held();
    }
    AddOutcome outcome = m_service.readMagnet(link);
    holdTorrent(outcome);
    return outcome;
}

QCoro::Task<AddOutcome> AddFlow::addTorrentFile(QString path)
{
    QPointer<AddFlow> self(this);
    auto reading = m_service.readTorrentFile(path);
    AddOutcome outcome = co_await std::move(reading);
    // The caller still gets the outcome, but there is no add view left to hold the torrent.
    if (!self)
        co_return outcome;
    holdTorrent(outcome);
    co_return outcome;
}

AddOutcome AddFlow::addMagnetAndStart(const QString &link)
{
    if (m_magnets) {
        m_magnets->addMagnet(link);
        return AddOutcome::held();
    }
    AddOutcome outcome = m_service.addMagnetAndStart(link);
    showFailure(outcome);
    Q_EMIT changed();
    // The tab is requested only when the outcome carries a torrent; the pending torrent is not
    // touched on this path.
    if (outcome.torrent)
        m_controller->requestTab(1);
    return outcome;
}

AddOutcome AddFlow::startPendingTorrent(std::optional<QStringList> selectedPaths)
{
    if (!m_pendingTorrent)
        return AddOutcome::failed();
    // Taken out before the service is called, so a second call finds nothing and fails instead of
    // starting it twice. It is not put back, whatever the outcome.
    const TorrentItemPtr item = std::exchange(m_pendingTorrent, nullptr);
    AddOutcome outcome = m_service.startTorrent(item, selectedPaths);
    Q_EMIT changed();
    return outcome;
}

void AddFlow::offerInstaller(DownloadTaskPtr task)
{
    // There is one slot: a newer installer replaces one still on offer.
    m_pendingInstaller = std::move(task);
    Q_EMIT changed();
}

void AddFlow::clearPendingInstaller()
{
    // Returns early so that changed() is emitted only when an offer was really dropped.
    if (!m_pendingInstaller)
        return;
    m_pendingInstaller.reset();
    Q_EMIT changed();
}

} // namespace kestro
