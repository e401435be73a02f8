#pragma once

#include "ui/main/AddFlow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/PageEscape.h"
#include "ui/main/SystemClipboard.h"
#include "ui/main/TextFieldMenu.h"
#include "ui/main/TextsModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/browser/BrowserPage.h"
#include "ui/main/browser/InAppBrowserPage.h"
#include "ui/main/downloads/DownloadRowActions.h"
#include "ui/main/downloads/DownloadsViewModel.h"
#include "ui/main/downloads/RowMenu.h"
#include "ui/main/guide/GuideContent.h"
#include "ui/main/home/BridgePrompts.h"
#include "ui/main/home/HomeScreenModel.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"
#include "ui/main/preview/MediaPreviewModel.h"
#include "ui/main/settings/SettingsScreenModel.h"
#include "ui/main/sheets/FallbackPickers.h"
#include "ui/main/sheets/WindowPickers.h"
#include "ui/main/torrents/TorrentListModel.h"
#include "ui/main/torrents/TorrentScreens.h"
#include "ui/secondary/MiniWindowModel.h"
#include "ui/secondary/Motion.h"

#include <memory>

namespace kestro {

class Clock;
class CookieStore;
class DownloadController;
class FolderPicker;
class FilePicker;
class Preferences;
class ShellOperations;
class ThemeState;

// What the screens reach beyond the controller; each may stay null.
struct MainUiServices {
    Clock *clock = nullptr;             // the system clock
    Preferences *preferences = nullptr; // none: no first-run guide, no dismissal mark
    ShellOperations *shell = nullptr;
    InAppBrowser *inAppBrowser = nullptr; // none: the header's browser button opens nothing
    UpdateSource *updates = nullptr;      // no update check
    TextClipboard *clipboard = nullptr;   // the system clipboard
    // The settings sheet's services (see SettingsScreenModel::Services).
    FolderPicker *folders = nullptr;
    LinkLauncher *links = nullptr; // the desktop's
    CookieStore *cookies = nullptr;
    BrowsingData *browsingData = nullptr;
    std::optional<QString> extensionFolder{};
    FilePicker *files = nullptr; // none: the add-torrent sheet's browse picks nothing
};

class MiniWindowController;

// The link bar's actions on an add flow, as the program wires them: Fetch
// analyses in it, the error card's close clears its outcome.
LinkBarModel::Actions addFlowLinkActions(AddFlow &flow);

// The view models and the window over one controller and theme, shared by
// the program and the screenshot tool.
struct MainUi {
    using Services = MainUiServices;

    MainUi(DownloadController &controller, ThemeState &theme, LinkBarModel::Actions linkActions,
           Services services = {});

    // The root follows the shell's mini mode and shows its item; the view's
    // expand leaves mini mode through it.
    void attachMiniWindow(MiniWindowController &mini);

    Motion motion{true}; // switched off before startUi for still pictures
    Services services;
    SystemClipboard systemClipboard;
    TextsModel texts;
    WindowOverlays overlays;
    MessageBarModel messages;
    // The desktop's pickers, and the window's own where they fail.
    WindowPickers windowPickers{overlays};
    FallbackPickers pickers{services.folders, services.files, windowPickers, windowPickers};
    std::unique_ptr<InAppBrowserPage> browserPage; // with inAppBrowser
    AddFlow addFlow;                               // the add view's state, and the controller's add view
    HomeViewModel home;
    LinkBarModel linkBar;
    TorrentScreens torrentScreens;
    TorrentListModel torrentList;
    HomeScreenModel homeScreen;
    SettingsScreenModel settingsScreen;
    GuideContent guide;
    DownloadsViewModel downloads;
    DownloadRowActions rowActions;
    TextFieldMenu fieldMenu{overlays};
    MediaPreviewModel preview;
    MiniWindowModel miniWindow;
    MainWindow window;
    PageEscape pageEscape{window, overlays};
    BridgePrompts bridgePrompts;
};

} // namespace kestro
