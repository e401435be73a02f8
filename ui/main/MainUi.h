#pragma once

#include "ui/main/DownloadsViewModel.h"
#include "ui/main/HomeViewModel.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MediaPreviewModel.h"
#include "ui/main/MiniWindowModel.h"
#include "ui/main/TextsModel.h"

namespace kestro {

class DownloadController;
class ThemeState;

// The view models and the window over one controller and theme, shared by
// the program and the screenshot tool.
class MiniWindowController;

struct MainUi {
    MainUi(DownloadController &controller, ThemeState &theme, LinkBarModel::Actions linkActions);

    // The root follows the shell's mini mode and shows its item; the view's
    // expand leaves mini mode through it.
    void attachMiniWindow(MiniWindowController &mini);

    TextsModel texts;
    HomeViewModel home;
    LinkBarModel linkBar;
    DownloadsViewModel downloads;
    MediaPreviewModel preview;
    MiniWindowModel miniWindow;
    MainWindow window;
};

} // namespace kestro
