#pragma once

// The composition root: every long-lived service of the program, built once,
// in the order they depend on each other, and handed out by reference. The
// program, kestro-bench and the end-to-end tests all build theirs here.

#include "controller/EngineTransfers.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/HttpDownloader.h"
#include "core/hls/HlsDownloader.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"
#include "torrent/TorrentService.h"

#include <memory>

namespace kestro {

struct AppServices {
    struct Options {
        // Transfers with a referer open a hidden web page; off where no
        // WebEngine can run (headless tools).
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

    // The user's preferences store (settings, cookies), opened at its default
    // place on first use: tools that never ask leave no file behind.
    Preferences &preferences();
    // The sites' sign-in cookies: in memory until loaded from the preferences.
    CookieStore cookies;
    // The limits and host map of link analysis, and the site extractors over them.
    ExtractorConfig extractorConfig;
    SiteExtractor sites{extractorConfig};

    // The layers still to come plug in here, each built after what it uses:
    // the YouTube service (given to the link analysis and the download steps),
    // the tray, the browser-extension bridge and the in-app browser.

private:
    std::unique_ptr<Preferences> m_preferences;
};

} // namespace kestro
