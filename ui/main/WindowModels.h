#pragma once

#include "shell/ThemeState.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextFieldMenu.h"
#include "ui/main/TextsModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/browser/InAppBrowserPage.h"
#include "ui/main/downloads/DownloadRowActions.h"
#include "ui/main/downloads/DownloadsViewModel.h"
#include "ui/main/guide/GuideContent.h"
#include "ui/main/home/HomeScreenModel.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"
#include "ui/main/preview/MediaPreviewModel.h"
#include "ui/main/settings/SettingsScreenModel.h"
#include "ui/main/torrents/TorrentListModel.h"
#include "ui/main/torrents/TorrentScreens.h"
#include "ui/secondary/MiniWindowModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestro {

// What the window's QML reaches as the singleton `Ui`: the view models of one
// window, typed so that the QML tools can check every use. The pointers are
// set before the window loads its QML and stay for the window's life; one
// left null reads as null in QML.
class WindowModels : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Ui)
    QML_SINGLETON
    Q_PROPERTY(kestro::ThemeState *theme MEMBER theme CONSTANT)
    Q_PROPERTY(kestro::MainWindow *appWindow MEMBER appWindow CONSTANT)
    Q_PROPERTY(QString startScreen READ startScreen NOTIFY startScreenChanged)
    Q_PROPERTY(kestro::HomeViewModel *home MEMBER home CONSTANT)
    Q_PROPERTY(kestro::LinkBarModel *linkBar MEMBER linkBar CONSTANT)
    Q_PROPERTY(kestro::TextsModel *texts MEMBER texts CONSTANT)
    Q_PROPERTY(kestro::DownloadsViewModel *downloads MEMBER downloads CONSTANT)
    Q_PROPERTY(kestro::MediaPreviewModel *preview MEMBER preview CONSTANT)
    Q_PROPERTY(kestro::MiniWindowModel *miniWindow MEMBER miniWindow CONSTANT)
    Q_PROPERTY(kestro::WindowOverlays *overlays MEMBER overlays CONSTANT)
    Q_PROPERTY(kestro::MessageBarModel *messages MEMBER messages CONSTANT)
    Q_PROPERTY(kestro::HomeScreenModel *homeScreenModel MEMBER homeScreenModel CONSTANT)
    Q_PROPERTY(kestro::DownloadRowActions *rowActions MEMBER rowActions CONSTANT)
    Q_PROPERTY(kestro::TextFieldMenu *fieldMenu MEMBER fieldMenu CONSTANT)
    Q_PROPERTY(kestro::SettingsScreenModel *settingsScreen MEMBER settingsScreen CONSTANT)
    Q_PROPERTY(kestro::GuideContent *guide MEMBER guide CONSTANT)
    Q_PROPERTY(kestro::TorrentScreens *torrentScreens MEMBER torrentScreens CONSTANT)
    Q_PROPERTY(kestro::TorrentListModel *torrentList MEMBER torrentList CONSTANT)
    Q_PROPERTY(kestro::InAppBrowserPage *browserPage MEMBER browserPage CONSTANT)
public:
    // No default constructor: the QML engine would build an empty one with it
    // rather than ask create().
    explicit WindowModels(QObject *parent) : QObject(parent) { }

    // Makes `models` the one the engine's QML sees; called before the engine
    // loads anything. An engine without one gets an empty set.
    static void install(QQmlEngine &engine, WindowModels &models);
    static WindowModels *create(QQmlEngine *engine, QJSEngine *);

    // "splash" (the normal start) or "home".
    QString startScreen() const { return m_startScreen; }
    void setStartScreen(const QString &name);

    ThemeState *theme = nullptr;
    MainWindow *appWindow = nullptr;
    HomeViewModel *home = nullptr;
    LinkBarModel *linkBar = nullptr;
    TextsModel *texts = nullptr;
    DownloadsViewModel *downloads = nullptr;
    MediaPreviewModel *preview = nullptr;
    MiniWindowModel *miniWindow = nullptr;
    WindowOverlays *overlays = nullptr;
    MessageBarModel *messages = nullptr;
    HomeScreenModel *homeScreenModel = nullptr;
    DownloadRowActions *rowActions = nullptr;
    TextFieldMenu *fieldMenu = nullptr;
    SettingsScreenModel *settingsScreen = nullptr;
    GuideContent *guide = nullptr;
    TorrentScreens *torrentScreens = nullptr;
    TorrentListModel *torrentList = nullptr;
    InAppBrowserPage *browserPage = nullptr; // null without an in-app browser

signals:
    void startScreenChanged();

private:
    QString m_startScreen = QStringLiteral("splash");
};

} // namespace kestro
