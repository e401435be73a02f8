#pragma once

#include "controller/AddService.h"
#include "controller/AddView.h"
#include "core/records/DownloadTask.h"
#include "core/records/TorrentItem.h"
#include "extractors/LinkAnalysis.h"

#include <QObject>
#include <QPointer>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;

// The add view's state over the controller's AddService: the outcome of the
// last link analysis, the chosen quality preset, the parsed torrent waiting
// for its file selection, the last add request's failure and the finished
// installer to offer. The requests themselves are the service's; each
// operation gives its outcome. Screens read the state here and change it
// only through its operations, and every change is announced by changed().
// Made over the controller, it is the controller's add view while it lives.
class AddFlow : public QObject, public AddView {
    Q_OBJECT
public:
    explicit AddFlow(DownloadController &controller, QObject *parent = nullptr);
    ~AddFlow() override;

    // The last analysis: its media, or its translated error text (with the
    // sign-in address when it asked for one), and the address it read.
    const std::optional<MediaInfo> &analyzedInfo() const { return m_outcome.info; }
    const std::optional<QString> &analyzeError() const { return m_outcome.error; }
    const std::optional<QString> &loginUrl() const { return m_outcome.loginUrl; }
    const std::optional<QString> &analyzedUrl() const { return m_analyzedUrl; }
    // Where a probed plain file is fetched from, with its cookie and name.
    const std::optional<QString> &pendingDirectUrl() const { return m_outcome.pendingDirectUrl; }
    const std::optional<QString> &pendingDirectCookie() const { return m_outcome.pendingDirectCookie; }
    const std::optional<QString> &pendingDirectName() const { return m_outcome.pendingDirectName; }
    bool isAnalyzing() const { return m_isAnalyzing; }
    // The running analysis probes a file or resolves a Drive link.
    bool isProbing() const { return m_isProbing; }
    bool isBusy() const override { return m_isAnalyzing || m_outcome.info; }
    int preferredHeight() const { return m_preferredHeight; }
    bool preferAudioOnly() const { return m_preferAudioOnly; }
    const TorrentItemPtr &pendingTorrent() const { return m_pendingTorrent; }
    const DownloadTaskPtr &pendingInstaller() const { return m_pendingInstaller; }
    // Why the last add request from the add view added nothing (a duplicate,
    // a torrent that does not parse), until the next analysis or the error
    // card's close.
    const std::optional<QString> &addFailure() const { return m_addFailure; }
    // What the error card shows: the add failure, else the analysis error.
    const std::optional<QString> &shownError() const { return m_addFailure ? m_addFailure : m_outcome.error; }

    void setMagnetSink(MagnetLinkSink *sink) { m_magnets = sink; }

    // Link analysis: classifies the link and leaves its outcome here; never
    // fails. Only the latest call writes the outcome.
    QCoro::Task<void> analyzeLink(QString link, std::optional<QString> suggestedName = {}) override;
    // An outcome found without an analysis of ours (the headless driver, the
    // screenshot scenes) or the end of one: shown as the latest.
    void showOutcome(AnalysisOutcome outcome, std::optional<QString> analyzedUrl);
    // An analysis running without us (the screenshot scenes): the fetching
    // indicator, for a file probe or a page, until an outcome is shown.
    void showAnalyzing(bool probing);
    // The error card's close: forgets the outcome; a running analysis goes
    // on and still delivers its own.
    void clearAnalysis();
    void setPreset(int preferredHeight, bool audioOnly);

    // Adding the analysed link: a duplicate leaves the analysis on show
    // with its reason as the add failure; nothing analysed adds nothing.
    QCoro::Task<AddOutcome> addAnalyzed(MediaFormat format, QString url, std::optional<QString> customName = {});
    QCoro::Task<AddOutcome> addWithPreset(QString url, std::optional<QDateTime> scheduledAt = {},
                                          std::optional<QString> customName = {});
    // Analyses the link and adds it with the preset when it is a plain file;
    // a page waits in the add view (held), an analysis error is the failure.
    QCoro::Task<AddOutcome> quickAdd(QString url, std::optional<QString> suggestedName = {}) override;

    // Torrents: a magnet link or a .torrent file becomes the pending torrent
    // (announced by torrentPending), or its failure the add failure (a magnet
    // sink, where one is installed, takes magnet links instead: held).
    AddOutcome addMagnet(const QString &link) override;
    QCoro::Task<AddOutcome> addTorrentFile(QString path) override;
    // A parsed torrent waits for its file selection; nothing is announced
    // (fixtures and screenshot scenes set it this way).
    void offerTorrent(TorrentItemPtr item);
    // Parsed, listed and started at once, without a file selection; a link
    // whose torrent is listed adds nothing. Both ask for the torrents tab.
    AddOutcome addMagnetAndStart(const QString &link) override;
    // The pending torrent joins the list with the selected files and starts.
    // One whose info-hash is already listed is dropped (duplicate); without
    // a pending torrent nothing is added (failed, no reason).
    AddOutcome startPendingTorrent(std::optional<QStringList> selectedPaths = {});

    // A finished installer is offered (the controller tells of each); the
    // banner's close forgets it.
    void offerInstaller(DownloadTaskPtr task);
    void clearPendingInstaller();

signals:
    void changed();
    // A magnet link or a .torrent file became the pending torrent: whoever
    // handed it over, its file selection is due.
    void torrentPending(const kestro::TorrentItemPtr &item);

private:
    // analyzeLink, giving its own outcome also when a newer analysis took
    // the add view meanwhile (for a link that is no address, its error);
    // none for an empty or a magnet link.
    QCoro::Task<std::optional<AnalysisOutcome>> analyse(QString link, std::optional<QString> suggestedName);
    AddPreset preset() const { return {m_preferredHeight, m_preferAudioOnly}; }
    // The one reset of the analysis outcome and the add failure.
    void reset();
    // The request's failure or duplicate becomes the add failure.
    void showFailure(const AddOutcome &outcome);
    // A read torrent waits for its file choice; a failure is shown.
    void holdTorrent(const AddOutcome &outcome);
    // Nothing analysed, or the address is listed already: the outcome, shown.
    std::optional<AddOutcome> refusal(const QString &url);

    QPointer<DownloadController> m_controller;
    AddService &m_service;
    quint64 m_generation = 0;
    MagnetLinkSink *m_magnets = nullptr;

    AnalysisOutcome m_outcome;
    std::optional<QString> m_analyzedUrl; // the address analyzedInfo belongs to
    bool m_isAnalyzing = false;
    bool m_isProbing = false;
    int m_preferredHeight = 1080;
    bool m_preferAudioOnly = false;
    TorrentItemPtr m_pendingTorrent;
    DownloadTaskPtr m_pendingInstaller;
    std::optional<QString> m_addFailure;
};

} // namespace kestro
