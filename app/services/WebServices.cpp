/*
 * Puts the page fetcher into the HLS downloader and, where a GUI application object exists, lends
 * a hidden browser to the shared site extractor. The returned object owns that browser. Its
 * destructor body runs before its members go, so the extractor's pointer is cleared while the
 * browser still exists.
 */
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
    std::unique_ptr<WebEngineBrowser> browser;
    ~HiddenBrowserServices() override
    {
        if (browser)
            SiteExtractor::shared().webView().setBrowser(nullptr);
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
        SiteExtractor::shared().webView().setBrowser(web->browser.get());
    }
    return web;
}

} // namespace kestro
