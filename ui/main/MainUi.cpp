/*
 * Builds the view models, their services and the window over one controller and theme, and wires
 * them together. The initialiser list hands the models pointers to one another, and the
 * constructor's body publishes them to QML through WindowModels and connects the controller's
 * signals to them. Work that must wait for a drawn frame goes through the scheduler given to home.
 * attachMiniWindow() is a separate step that links the mini window's controller once there is one.
 */
#include "ui/main/MainUi.h"

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "shell/MiniWindowController.h"
#include "shell/ThemeState.h"
#include "ui/main/WindowModels.h"
#include "ui/secondary/DriftClock.h"

namespace kestro {

namespace {

// The clock needs its default this early because the constructor dereferences it for messages.
// Other services may stay null, and the clipboard is replaced where it is handed on.
MainUi::Services withDefaults(MainUi::Services s)
{
    if (!s.clock)
        s.clock = &Clock::system();
    return s;
}

} // namespace

// Both actions hold the flow by reference, so it must outlive the link bar that receives them.
LinkBarModel::Actions addFlowLinkActions(AddFlow &flow)
{
    LinkBarModel::Actions actions;
    actions.analyze = [&flow](const QString &link) {
        runDetached(flow.analyzeLink(link), QStringLiteral("AddFlow.analyzeLink"));
    };
    actions.clearAnalysis = [&flow] { flow.clearAnalysis(); };
    return actions;
}

// Members are initialised in the order MainUi.h declares them, whatever the order here. The models
// copy or use services, overlays and messages during construction, so those must stay declared
// ahead of them. The miniWindow callback names window, which is built later, and so must not be
// called before construction ends. A missing picker service is passed on as null, whereas a
// missing clipboard becomes systemClipboard.
MainUi::MainUi(DownloadController &controller, ThemeState &theme, LinkBarModel::Actions linkActions, Services given)
    : services(withDefaults(given)), messages(*services.clock),
      browserPage(services.inAppBrowser
                      ? std::make_unique<InAppBrowserPage>(*services.inAppBrowser, controller, overlays, messages)
                      : nullptr),
      addFlow(controller), home(controller, addFlow), linkBar(std::move(linkActions)),
      torrentScreens(controller, addFlow,
                     {.overlays = &overlays,
                      .messages = &messages,
                      .shell = services.shell,
                      .clipboard = services.clipboard ? services.clipboard : &systemClipboard,
                      .files = services.files ? &pickers : nullptr}),
      torrentList(controller), homeScreen(controller, addFlow,
                                          {.overlays = &overlays,
                                           .messages = &messages,
                                           .linkBar = &linkBar,
                                           .preferences = services.preferences,
                                           .browser = browserPage.get(),
                                           .updates = services.updates,
                                           .shell = services.shell,
                                           .clock = services.clock,
                                           .torrents = &torrentScreens,
                                           .tabs = &home}),
      settingsScreen(controller,
                     {.messages = &messages,
                      .folders = services.folders ? &pickers : nullptr,
                      .shell = services.shell,
                      .clipboard = services.clipboard ? services.clipboard : &systemClipboard,
                      .links = services.links,
                      .cookies = services.cookies,
                      .preferences = services.preferences,
                      .updates = services.updates,
                      .browsingData = services.browsingData,
                      .extensionFolder = services.extensionFolder,
                      .openBrowser = [this](const QString &url) { homeScreen.openBrowser(url); }}),
      downloads(controller), rowActions(controller,
                                        {.overlays = &overlays,
                                         .messages = &messages,
                                         .shell = services.shell,
                                         .clipboard = services.clipboard ? services.clipboard : &systemClipboard}),
      preview(controller, addFlow),
      miniWindow(controller, {.leaveMiniMode = {}, .restoreAndFocus = [this] { window.showAndFocus(); }}),
      window(MainWindow::Models{&theme, &home, &linkBar, &texts, &motion}),
      bridgePrompts(controller, home, overlays, messages)
{
    preview.setServices({.overlays = &overlays, .messages = &messages, .clock = services.clock});
    // These pointers are filled in before startUi() can load the QML source, so the models are
    // there when it is first evaluated.
    WindowModels &qml = window.qmlModels();
    qml.downloads = &downloads;
    qml.preview = &preview;
    qml.miniWindow = &miniWindow;
    qml.overlays = &overlays;
    qml.messages = &messages;
    qml.homeScreenModel = &homeScreen;
    qml.rowActions = &rowActions;
    qml.fieldMenu = &fieldMenu;
    qml.settingsScreen = &settingsScreen;
    qml.guide = &guide;
    // The whole window follows the stored theme flag.
    controller.onSettingSet(&AppSettings::isDark,
                            [&theme, &controller] { theme.setDark(controller.settings().isDark); });
    qml.torrentScreens = &torrentScreens;
    qml.torrentList = &torrentList;
    // Null when no in-app browser service was given.
    qml.browserPage = browserPage.get();
    QObject::connect(&controller, &DownloadController::settingsChanged, &texts, &TextsModel::refresh);
    // The live dot and the backdrop step with the progress the window draws anyway.
    QObject::connect(&controller, &DownloadController::progressChanged, &window, [] { DriftClock::stepAllNow(); });
    // The hand-over hooks run after a drawn frame, never during a build.
    home.setAfterFrame([this](std::function<void()> fn) {
        // The lambda has to disconnect its own connection, which is known only after connect()
        // returns, so both share it through a pointer. With a threaded render loop frameSwapped
        // comes from the render thread; the queued connection brings the call back to the thread
        // of home.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(
            &window, &QQuickWindow::frameSwapped, &home,
            [once, fn] {
                // Disconnected first, so that fn runs for one frame and not again for later ones.
                QObject::disconnect(*once);
                fn();
            },
            Qt::QueuedConnection);
        // An idle window draws no frames, and without this request fn could wait indefinitely.
        window.update();
    });
    // Comes after setAfterFrame(), so the hooks are not scheduled with the zero timer that home
    // starts out with.
    installHandOverHooks(home, linkBar, controller);
    // The home screen's short notices (the hotkey found no link) float in the message bar.
    QObject::connect(&home, &HomeViewModel::noticeRequested, &messages, [this](const QString &text, int durationMs) {
        messages.show(text, std::chrono::milliseconds(durationMs));
    });
    // The first-run guide and the update offer wait for the home screen's first frame.
    QObject::connect(&window, &MainWindow::homeShown, &homeScreen,
                     [this] { home.afterFrame([this] { homeScreen.firstFrameChecks(); }); });
}

// Only changes from now on are passed along, as the current mode and item are not read here;
// attach before mini mode is first entered. The callbacks hold mini by reference, so it must
// outlive their use.
void MainUi::attachMiniWindow(MiniWindowController &mini)
{
    QObject::connect(&mini, &MiniWindowController::miniModeChanged, &miniWindow, &MiniWindowModel::setMiniMode);
    QObject::connect(&mini, &MiniWindowController::itemChanged, &miniWindow,
                     [this, &mini] { miniWindow.setHeldItem(mini.item()); });
    // Replaces the callbacks from the constructor, where leaving mini mode was still empty.
    // Restoring here brings back a minimised window but, unlike showAndFocus(), does not call
    // show().
    miniWindow.setWindow({.leaveMiniMode = [&mini] { return mini.requestLeaveAsync(); },
                          .restoreAndFocus =
                              [this] {
                                  window.restore();
                                  window.focus();
                              }});
}

} // namespace kestro
