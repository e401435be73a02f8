/*
 * Wires the long-lived services together and lends them to the controller as plain pointers. The
 * constructor joins the HLS downloader to the router and builds the YouTube service over the
 * shared cookies; controllerServices() fills the controller's constructor argument, and install()
 * has to follow once that controller exists. The pointers are good only while this object lives,
 * so it must outlast the controller.
 */
#include "app/services/AppServices.h"

#include "app/services/WebServices.h"
#include "controller/DownloadController.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"

namespace kestro {

AppServices::AppServices(Options options)
{
    router.setHlsHandler(&hls);
    if (options.pageFetcher)
        web = installWebServices(*this);
    YouTubeService::Services yt;
    yt.cookies = &cookies;
    // Handed over as a function: the store opens when this is first called, not at this point.
    yt.prefs = [this] { return &preferences(); };
    yt.hostMap = options.youTubeHosts;
    youTube = std::make_unique<YouTubeService>(std::move(yt));
}

AppServices::~AppServices() = default;

DownloadController::Services AppServices::controllerServices()
{
    DownloadController::Services services;
    services.transfers = &transfers;
    services.torrentService = &torrents;
    services.preferences = &preferences();
    services.cookies = &cookies;
    services.sites = &sites;
    services.extractorConfig = &extractorConfig;
    return services;
}

void AppServices::install(DownloadController &controller)
{
    youTubeSteps = std::make_unique<YouTubeDownloadSteps>(controller, transfers, *youTube);
    controller.adding().setYouTubeService(youTube.get());
    controller.setYouTubeDownloader(
        [steps = youTubeSteps.get()](DownloadTaskPtr task) { return steps->downloadYouTube(task); });
    controller.setYouTubeDispose([service = youTube.get()] { service->dispose(); });
}

Preferences &AppServices::preferences()
{
    if (!m_preferences)
        m_preferences = std::make_unique<Preferences>(Preferences::defaultFilePath());
    return *m_preferences;
}

} // namespace kestro
