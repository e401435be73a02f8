#pragma once

// The composition root: every long-lived service of the program, built once,
// in the order they depend on each other, and handed out by reference. The
// program, kestro-bench and the end-to-end tests all build theirs here.

#include "controller/EngineTransfers.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/HttpDownloader.h"
#include "core/hls/HlsDownloader.h"
#include "torrent/TorrentService.h"

namespace kestro {

struct AppServices {
    struct Options {
        // Transfers with a referer open a hidden web page; off where no
        // WebEngine can run (headless tools). The headless build
        // (kestro_app_services_headless) has none either way.
        bool pageFetcher = true;
    };

    AppServices() : AppServices(Options{}) {}
    explicit AppServices(Options options);
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    HttpDownloadEngine engine;
    HlsDownloader hls;
    HttpDownloader downloads{engine}; // the HTTP side's front: HLS addresses go to `hls`
    TorrentService torrents;
    EngineTransfers transfers{downloads}; // what the controller's queue runs tasks on

    // The layers still to come plug in here, each built after what it uses:
    // the YouTube service (given to the link analysis and the download steps),
    // the tray, the browser-extension bridge and the in-app browser.
};

} // namespace kestro
