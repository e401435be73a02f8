/*
 * Backs the home screen's header buttons, its banner cards and the checks made at the first frame.
 * Plain methods are the entry points; work that has to wait runs as a coroutine started through
 * runDetached(), and a coroutine that uses the model after a wait tests a QPointer first. Banners
 * are computed on demand from the controller, the add flow and m_updateOffer, and bannersChanged
 * tells the view to read them again. Services other than the clock may be null and are tested
 * before use.
 */
#include "ui/main/home/HomeScreenModel.h"

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "platform/ShellOperations.h"
#include "ui/main/AddFlow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"
#include "ui/main/torrents/TorrentScreens.h"

#include <QPointer>

namespace kestro {

namespace {

constexpr qint64 kDismissalLifeMs = 259200000; // three days

} // namespace

// Tells whether an earlier dismissal still hides this version's offer. The mark has the form
// dismissUpdate() writes, the version, "|" and milliseconds; a mark of another shape, for another
// version or with an unreadable number does not count. A mark one day old hides the offer, and one
// exactly three days old no longer does.
bool isDismissalFresh(const std::optional<QString> &mark, const QString &version, qint64 nowMs)
{
    if (!mark)
        return false;
    const QStringList parts = mark->split(QLatin1Char('|'));
    if (parts.size() != 2 || parts[0] != version)
        return false;
    bool ok = false;
    const qint64 at = parts[1].toLongLong(&ok);
    // A mark from the future (a clock set back) would hide offers for good.
    return ok && nowMs - at >= 0 && nowMs - at < kDismissalLifeMs;
}

HomeScreenModel::HomeScreenModel(DownloadController &controller, AddFlow &addFlow, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_addFlow(addFlow), m_services(services)
{
    // The system clock fills the gap when none is given, so the code below uses the clock without
    // a null test.
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    connect(&addFlow, &AddFlow::changed, this, &HomeScreenModel::bannersChanged);
    connect(&controller, &DownloadController::clipboardLinkChanged, this, &HomeScreenModel::bannersChanged);
    connect(&controller, &DownloadController::stateNoticesChanged, this, &HomeScreenModel::bannersChanged);
    connect(&controller, &DownloadController::settingsChanged, this, &HomeScreenModel::bannersChanged); // texts
    connect(&controller, &DownloadController::settingsChanged, &m_updateProgress, &UpdateProgressModel::refresh);
    if (m_services.updates)
        m_updateProgress.setDownloader(&m_services.updates->downloader());
}

HomeBanners HomeScreenModel::banners() const
{
    return HomeBanners::of(m_controller, m_addFlow, m_updateOffer);
}

// ------------------------------------------------------------- header

void HomeScreenModel::openHelp()
{
    runDetached(openGuide(false), QStringLiteral("HomeScreen.openGuide"));
}

QCoro::Task<void> HomeScreenModel::openGuide(bool firstRun)
{
    if (!m_services.overlays)
        co_return;
    auto asking = m_services.overlays->ask(QStringLiteral("GuidePage"), {{"firstRun", firstRun}, {"page", true}});
    co_await asking;
}

void HomeScreenModel::openBrowser(const QString &startUrl)
{
    runDetached(browse(startUrl), QStringLiteral("HomeScreen.openBrowser"));
}

// The address is taken by value because the coroutine can outlive the string that openBrowser()
// was given by reference.
QCoro::Task<void> HomeScreenModel::browse(QString startUrl)
{
    if (!m_services.browser)
        co_return;
    QPointer<HomeScreenModel> self(this);
    auto opening = m_services.browser->open(startUrl);
    const std::optional<BrowserPage::Link> link = co_await std::move(opening);
    // Closing the browser without a link, or with an empty address, leaves the link bar and the
    // current tab as they were.
    if (!self || !link || link->url.isEmpty())
        co_return;
    if (m_services.linkBar)
        m_services.linkBar->setText(link->url);
    if (m_services.tabs)
        m_services.tabs->setTabIndex(0); // the list the link goes to
    auto adding = m_addFlow.quickAdd(link->url, link->fileName);
    const bool accepted = (co_await std::move(adding)).isAdded();
    // The model is tested again because adding the link was a second wait, and the message appears
    // only for a link that was really added.
    if (self && accepted && m_services.messages)
        m_services.messages->showKey(QStringLiteral("browserDownloadStarted"));
}

void HomeScreenModel::openSettings()
{
    if (!m_services.overlays)
        return;
    m_services.overlays->open(QStringLiteral("SettingsSheet"), {{"initial", 0.75}, {"min", 0.45}, {"max", 0.95}});
}

void HomeScreenModel::openAddTorrentSheet()
{
    if (m_services.torrents)
        m_services.torrents->openAddSheet();
}

// ------------------------------------------------------------ banners

void HomeScreenModel::installPending()
{
    const DownloadTaskPtr task = m_addFlow.pendingInstaller();
    // Without a file path there is nothing to show, and the offer stays.
    if (!task || !task->filePath)
        return;
    // Installers are never run from here: the file is shown in the file
    // manager, and the offer has done its work.
    if (m_services.shell)
        runDetached(m_services.shell->revealInExplorer(*task->filePath), QStringLiteral("HomeScreen.installPending"));
    // Reached without a shell service too, so the offer is cleared even when no folder could be
    // shown.
    m_addFlow.clearPendingInstaller();
}

void HomeScreenModel::closeInstaller()
{
    m_addFlow.clearPendingInstaller();
}

void HomeScreenModel::acceptClipboard()
{
    const auto link = m_controller.clipboardLink();
    if (!link)
        return;
    // The link bar is filled before the controller is told that the link was used.
    if (m_services.linkBar)
        m_services.linkBar->setText(*link);
    m_controller.useClipboardLink();
}

void HomeScreenModel::dismissClipboard()
{
    m_controller.dismissClipboardLink();
}

void HomeScreenModel::openLoginBrowser()
{
    // This goes through browse(), so a link picked after signing in is added like any other.
    if (const auto url = m_addFlow.loginUrl())
        openBrowser(*url);
}

void HomeScreenModel::closeAnalysis()
{
    m_addFlow.clearAnalysis();
}

void HomeScreenModel::closeStateNotice()
{
    m_controller.dismissStateNotices();
}

// ------------------------------------------------------------- update

void HomeScreenModel::setUpdateOffer(std::optional<UpdateInfo> offer)
{
    // The offer, the version in the progress model and the banners change together here, so a new
    // or withdrawn offer should come through this method. No offer gives the progress model an
    // empty version.
    m_updateOffer = std::move(offer);
    m_updateProgress.setLatest(m_updateOffer ? m_updateOffer->latest : QString());
    Q_EMIT bannersChanged();
}

void HomeScreenModel::startUpdate()
{
    runDetached(runUpdate(), QStringLiteral("HomeScreen.startUpdate"));
}

// Tries the download inside the program first. The offer's page opens instead when the offer has
// no setup, when there is no update service, or when the download did not start.
QCoro::Task<void> HomeScreenModel::runUpdate()
{
    if (!m_updateOffer)
        co_return;
    // A copy, because the offer may be dismissed or replaced during the wait while its page
    // address is still needed afterwards.
    const UpdateInfo offer = *m_updateOffer;
    QPointer<HomeScreenModel> self(this);
    if (offer.setup && m_services.updates) {
        auto downloading = m_services.updates->download(offer);
        const bool started = co_await std::move(downloading);
        if (started || !self)
            co_return;
    }
    openBrowser(offer.pageUrl);
}

void HomeScreenModel::openUpdatePage()
{
    if (m_updateOffer)
        openBrowser(m_updateOffer->pageUrl);
}

void HomeScreenModel::dismissUpdate()
{
    if (!m_updateOffer)
        return;
    // Taken before the next line empties the offer it is read from.
    const QString version = m_updateOffer->latest;
    setUpdateOffer(std::nullopt);
    // Version 2.1.0 dismissed at 1000 ms is stored as "2.1.0|1000", the form isDismissalFresh()
    // splits. Without preferences the offer still goes away, but the dismissal is not remembered.
    if (m_services.preferences)
        m_services.preferences->setString(QLatin1String(kUpdateDismissedKey),
                                          version + QLatin1Char('|')
                                              + QString::number(m_services.clock->now().toMSecsSinceEpoch()));
}

// ------------------------------------------------------- first frame

void HomeScreenModel::firstFrameChecks()
{
    // The two are started separately, so the update check does not wait for the guide to be
    // closed.
    runDetached(showGuideOnce(), QStringLiteral("HomeScreen.showGuideOnce"));
    runDetached(checkUpdateAtStart(), QStringLiteral("HomeScreen.checkUpdateAtStart"));
}

QCoro::Task<void> HomeScreenModel::showGuideOnce()
{
    Preferences *prefs = m_services.preferences;
    // Without preferences the guide is not opened at all, since it could not be marked as seen and
    // would come back at each start.
    if (!prefs || prefs->boolean(QLatin1String(kGuideSeenKey)).value_or(false))
        co_return;
    // Marked before it opens: quitting while the guide is open does not show it again.
    prefs->setBoolean(QLatin1String(kGuideSeenKey), true);
    prefs->saveNow();
    auto guide = openGuide(true);
    co_await std::move(guide);
}

QCoro::Task<void> HomeScreenModel::checkUpdateAtStart()
{
    if (!m_services.updates)
        co_return;
    QPointer<HomeScreenModel> self(this);
    auto checking = m_services.updates->checkForUpdate();
    std::optional<UpdateInfo> offer = co_await std::move(checking);
    // No offer ends the check quietly, with no message to the user.
    if (!self || !offer)
        co_return;
    // Read after the wait, so a dismissal stored in the meantime counts. Without preferences there
    // is no mark, and the offer is shown.
    const std::optional<QString> mark =
        m_services.preferences ? m_services.preferences->string(QLatin1String(kUpdateDismissedKey)) : std::nullopt;
    if (isDismissalFresh(mark, offer->latest, m_services.clock->now().toMSecsSinceEpoch()))
        co_return;
    setUpdateOffer(std::move(offer));
}

} // namespace kestro
