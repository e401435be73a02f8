#include "app/services/AppServices.h"

#include "app/services/WebServices.h"
#include "controller/DownloadController.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"

namespace kestro {

AppServices::AppServices(Options options)
{
    downloads.setHlsHandler(&hls);
    if (options.pageFetcher)
        web = installWebServices(*this);
    YouTubeService::Services yt;
    yt.cookies = &CookieStore::shared();
    yt.prefs = Preferences::instance();
    yt.hostMap = options.youTubeHosts;
    youTube = std::make_unique<YouTubeService>(std::move(yt));
}

AppServices::~AppServices() = default;

void AppServices::install(DownloadController &controller)
{
    youTubeSteps = std::make_unique<YouTubeDownloadSteps>(controller, transfers, *youTube);
    controller.addFlow().setYouTubeService(youTube.get());
    controller.setYouTubeDownloader([steps = youTubeSteps.get()](DownloadTaskPtr task) { return steps->downloadYouTube(task); });
    controller.setYouTubeDispose([service = youTube.get()] { service->dispose(); });
}

} // namespace kestro
