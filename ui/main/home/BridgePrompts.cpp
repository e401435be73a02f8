/*
 * Turns the controller's bridge signals into a dialog and a message on the home screen. Both
 * reactions are put off through afterFrame() and read the controller's state again when they run,
 * so a signal whose cause has gone by then shows nothing.
 */
#include "ui/main/home/BridgePrompts.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/home/HomeViewModel.h"

#include <QPointer>

namespace kestro {

// The seen count starts at the controller's present one, so hand-offs made before this object
// existed bring no note.
BridgePrompts::BridgePrompts(DownloadController &controller, HomeViewModel &home, WindowOverlays &overlays,
                             MessageBarModel &messages, QObject *parent)
    : QObject(parent), m_controller(controller), m_home(home), m_overlays(overlays), m_messages(messages),
      m_seenHandoffs(controller.bridgeHandoffCount())
{
    // The deferred callbacks may run after this object is gone, so they test a guarded pointer
    // first.
    QPointer<BridgePrompts> self(this);
    connect(&controller, &DownloadController::pendingApprovalChanged, this, [this, self] {
        // An offer withdrawn (the bridge switched off) takes its dialog along.
        if (m_dialogOpen && !m_controller.pendingApproval())
            m_overlays.finish(m_overlays.topOf(QStringLiteral("ExtensionApprovalDialog")));
        m_home.afterFrame([self] {
            if (self)
                runDetached(self->askExtensionApproval(), QStringLiteral("HomeScreen.askExtensionApproval"));
        });
    });
    connect(&controller, &DownloadController::bridgeHandoffCountChanged, this, [this, self] {
        m_home.afterFrame([self] {
            if (self)
                self->showHandoffNote();
        });
    });
}

QCoro::Task<void> BridgePrompts::askExtensionApproval()
{
    const std::optional<DownloadController::PendingApproval> offer = m_controller.pendingApproval();
    if (m_dialogOpen || !offer)
        co_return;
    QPointer<BridgePrompts> self(this);
    m_dialogOpen = true;
    const QVariantMap props{{"browser", offer->browser}, {"id", offer->id}, {"undismissable", true}};
    auto asking = m_overlays.ask(QStringLiteral("ExtensionApprovalDialog"), props);
    const QVariant answer = co_await asking;
    // The object may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self)
        co_return;
    // Cleared before the offers are compared, so an outdated answer does not block the next
    // dialog.
    m_dialogOpen = false;
    if (m_controller.pendingApproval() != offer)
        co_return;
    if (answer.toBool())
        m_controller.approvePending(offer->id);
    else
        m_controller.denyPending();
}

void BridgePrompts::showHandoffNote()
{
    const int count = m_controller.bridgeHandoffCount();
    // Several hand-offs before the callback runs share one note: a move from 2 to 5 shows a single
    // message.
    if (count == m_seenHandoffs)
        return;
    m_seenHandoffs = count;
    m_messages.showKey(QStringLiteral("browserHandoff"));
}

} // namespace kestro
