#pragma once

// The composition root: every long-lived service of the program, built once,
// in the order they depend on each other, and handed out by reference. The
// program, kestro-bench and the end-to-end tests all build theirs here.

#include "app/services/WebServices.h"
#include "controller/DownloadController.h"
#include "controller/EngineTransfers.h"
#include "controller/YouTubeSteps.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/TransferRouter.h"
#include "core/hls/HlsDownloader.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"
#include "torrent/TorrentService.h"
#include "youtube/service/YouTubeService.h"

#include <memory>

namespace kestro {

struct AppServices {
    struct Options {
        // Transfers with a referer open a hidden web page, and so do the
        // extractors of the sites that need a playing page; off where no
        // WebEngine can run (headless tools). The headless build
        // (kestro_app_services_headless) has none either way.
        bool pageFetcher = true;
        // Stand-in servers for the YouTube site's hosts (tests, kestro-bench).
        HostMap youTubeHosts{};
    };

    AppServices() : AppServices(Options{}) { }
    explicit AppServices(Options options);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // What the controller runs on: transfers, torrents, preferences, cookies
    // and link analysis; the desktop's services are the caller's to add.
    DownloadController::Services controllerServices();
    // Gives the controller the YouTube link analysis and download steps.
    void install(DownloadController &controller);

    HttpDownloadEngine engine;
    HlsDownloader hls;
    TransferRouter router{engine}; // the HTTP side's entry: HLS addresses go to `hls`
    TorrentService torrents;
    EngineTransfers transfers{router}; // what the controller's queue runs tasks on
    std::unique_ptr<YouTubeService> youTube;
    std::unique_ptr<YouTubeDownloadSteps> youTubeSteps; // built by install()
    // The page fetcher and the extractors' hidden browser (one profile of
    // their own); null in the headless build.
    std::unique_ptr<WebServices> web;

    // The user's preferences store (settings, cookies), opened at its default
    // place on first use: tools that never ask leave no file behind.
    Preferences &preferences();
    // The sites' sign-in cookies: in memory until loaded from the preferences.
    CookieStore cookies;
    // The limits and host map of link analysis, and the site extractors over them.
    ExtractorConfig extractorConfig;
    SiteExtractor sites{extractorConfig};

    // The layers still to come plug in here, each built after what it uses:
    // the tray, the browser-extension bridge and the in-app browser.

private:
    std::unique_ptr<Preferences> m_preferences;
};

} // namespace kestro
