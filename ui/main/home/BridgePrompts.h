#pragma once

#include <QObject>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;
class HomeViewModel;
class MessageBarModel;
class WindowOverlays;

// What the home screen shows of the browser-extension bridge: the approval
// dialog for the extension the controller offers (one at a time), and a
// short note for each request that became a download.
class BridgePrompts : public QObject {
    Q_OBJECT
public:
    BridgePrompts(DownloadController &controller, HomeViewModel &home, WindowOverlays &overlays,
                  MessageBarModel &messages, QObject *parent = nullptr);

    // The dialog, when an extension is offered and none is open. Its
    // answer applies only while the same extension is still offered.
    QCoro::Task<void> askExtensionApproval();
    // The note, when the hand-off count moved since the last look.
    void showHandoffNote();
    bool dialogOpen() const { return m_dialogOpen; }

private:
    DownloadController &m_controller;
    HomeViewModel &m_home;
    WindowOverlays &m_overlays;
    MessageBarModel &m_messages;
    bool m_dialogOpen = false;
    int m_seenHandoffs = 0;
};

} // namespace kestro
