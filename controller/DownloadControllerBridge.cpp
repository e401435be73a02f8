// The controller's side of the browser-extension bridge: the approval
// offered to the user, the hand-off of a download request, and the toggle.

#include "controller/DownloadController.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/records/FileName.h"
#include "core/stores/CookieStore.h"
#include "core/texts/Localisation.h"
#include "platform/Notifications.h"

#include <QPointer>
#include <QUrl>

namespace kestro {

void DownloadController::onExtensionPending(const QString &id, const QString &browser)
{
    if (m_pendingApproval)
        return;
    m_pendingApproval = PendingApproval{browser, id};
    Q_EMIT pendingApprovalChanged();
}

void DownloadController::approvePending(const QString &id)
{
    if (m_bridge)
        m_bridge->approve(id);
    if (m_pendingApproval && m_pendingApproval->id == id)
        m_pendingApproval.reset();
    Q_EMIT pendingApprovalChanged();
}

void DownloadController::denyPending()
{
    if (m_pendingApproval && m_bridge)
        m_bridge->deny(m_pendingApproval->id);
    m_pendingApproval.reset();
    Q_EMIT pendingApprovalChanged();
}

QCoro::Task<BrowserHandoff> DownloadController::handleBridgeDownload(BridgeDownloadRequest request)
{
    if (request.fileName)
        request.fileName = withoutHiddenControls(*request.fileName);
    QPointer<DownloadController> self(this);
    if (m_adding.isDuplicate(request.url)) {
        surfaceForProgress();
        co_return BrowserHandoff::held;
    }
    if (request.cookie)
        m_services.cookies->setForSite(request.url, *request.cookie);
    if (m_settings.toastNotif && m_services.notifications) {
        QString body = request.fileName.value_or(QString());
        if (body.isEmpty()) {
            const QUrl url(request.url);
            body = url.isValid() ? url.host() : request.url;
        }
        // The note is a courtesy: a desktop with no notification server, or
        // one that does not answer in time, must not cost the download.
        // The notifier holds its texts by reference while it waits on the desktop.
        const QString title = kestro::uiText("fetchingInfo");
        try {
            auto showing = m_services.notifications->showNotification(title, body);
            co_await std::move(showing);
        } catch (const std::exception &e) {
            logFailure(QStringLiteral("DownloadController.handleBridgeDownload"), errorText(e));
        }
        if (!self)
            co_return BrowserHandoff::refused;
    }
    surfaceForProgress();
    // The add view shows the analysis; without screens the service adds alone.
    auto adding = m_addView ? m_addView->quickAdd(request.url, request.fileName)
                            : m_adding.quickAdd(request.url, request.fileName, {});
    const AddOutcome outcome = co_await std::move(adding);
    if (!self)
        co_return BrowserHandoff::refused;
    if (outcome.isAdded()) {
        ++m_bridgeHandoffCount;
        Q_EMIT bridgeHandoffCountChanged();
        co_return BrowserHandoff::queued;
    }
    surfaceForDecision(request.url);
    // A page waits in the add view for its format; a duplicate or a failure is refused.
    co_return outcome.kind == AddOutcome::Kind::held ? BrowserHandoff::held : BrowserHandoff::refused;
}

QCoro::Task<void> DownloadController::setBrowserIntegration(bool on)
{
    QPointer<DownloadController> self(this);
    setSetting(&AppSettings::browserIntegration, on);
    if (ExtensionBridge *bridge = m_bridge) {
        auto switching = on ? bridge->start() : bridge->stop();
        co_await std::move(switching);
    }
    if (!self)
        co_return;
    if (!on && m_pendingApproval) {
        m_pendingApproval.reset();
        Q_EMIT pendingApprovalChanged();
    }
    Q_EMIT settingsChanged();
}

} // namespace kestro
