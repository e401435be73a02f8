#include "app/services/WebServices.h"

#include "app/services/AppServices.h"
#include "core/engine/HttpHeaders.h"
#include "core/pagefetch/WebViewFetcher.h"
#include "extractors/SiteExtractor.h"
#include "extractors/webengine/WebEngineBrowser.h"

#include <QGuiApplication>

namespace kestro {

namespace {

struct HiddenBrowserServices : WebServices {
    SiteExtractor *sites = nullptr;
    std::unique_ptr<WebEngineBrowser> browser;
    ~HiddenBrowserServices() override
    {
        if (browser)
            sites->webView().setBrowser(nullptr);
    }
};

} // namespace

std::unique_ptr<WebServices> installWebServices(AppServices &services)
{
    WebViewFetcher::install(services.hls);
    auto web = std::make_unique<HiddenBrowserServices>();
    // A hidden page needs the toolkit; without it the extractors go without their browser runs.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        web->browser = std::make_unique<WebEngineBrowser>(UserAgent::ANDROID);
        web->sites = &services.sites;
        services.sites.webView().setBrowser(web->browser.get());
    }
    return web;
}

} // namespace kestro
