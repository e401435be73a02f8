#include "ui/main/MainUi.h"

#include "controller/DownloadController.h"
#include "shell/MiniWindowController.h"

#include <QQmlContext>

namespace kestro {

MainUi::MainUi(DownloadController &controller, ThemeState &theme, LinkBarModel::Actions linkActions)
    : home(controller), linkBar(std::move(linkActions)), downloads(controller), preview(controller),
      miniWindow(controller, {.leaveMiniMode = {}, .restoreAndFocus = [this] { window.showAndFocus(); }}),
      window(MainWindow::Models{&theme, &home, &linkBar, &texts})
{
    QQmlContext *context = window.rootContext();
    context->setContextProperty(QStringLiteral("downloads"), &downloads);
    context->setContextProperty(QStringLiteral("preview"), &preview);
    context->setContextProperty(QStringLiteral("miniWindow"), &miniWindow);
    QObject::connect(&controller, &DownloadController::settingsChanged, &texts, &TextsModel::refresh);
    // The hand-over hooks run after a drawn frame, never during a build.
    home.setAfterFrame([this](std::function<void()> fn) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&window, &QQuickWindow::frameSwapped, &home, [once, fn] {
            QObject::disconnect(*once);
            fn();
        }, Qt::QueuedConnection);
        window.update();
    });
    installHandOverHooks(home, linkBar, controller);
}

void MainUi::attachMiniWindow(MiniWindowController &mini)
{
    QObject::connect(&mini, &MiniWindowController::miniModeChanged, &miniWindow, &MiniWindowModel::setMiniMode);
    QObject::connect(&mini, &MiniWindowController::itemChanged, &miniWindow,
                     [this, &mini] { miniWindow.setHeldItem(mini.item()); });
    miniWindow.setWindow({.leaveMiniMode = [&mini] { return mini.requestLeaveAsync(); },
                          .restoreAndFocus = [this] {
                              window.restore();
                              window.focus();
                          }});
}

} // namespace kestro
