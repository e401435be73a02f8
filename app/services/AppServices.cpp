#include "app/services/AppServices.h"

#include "core/pagefetch/WebViewFetcher.h"
#include "extractors/SiteExtractor.h"
#include "extractors/webengine/WebEngineBrowser.h"
#include "core/engine/HttpHeaders.h"

#include <QGuiApplication>

namespace kestro {

AppServices::AppServices(Options options)
{
    downloads.setHlsHandler(&hls);
    if (options.pageFetcher)
        WebViewFetcher::install(hls);
    // A hidden page needs the toolkit; without it the extractors go without their browser runs.
    if (options.pageFetcher && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        hiddenBrowser = std::make_unique<WebEngineBrowser>(UserAgent::ANDROID);
        SiteExtractor::shared().webView().setBrowser(hiddenBrowser.get());
    }
}

AppServices::~AppServices()
{
    if (hiddenBrowser)
        SiteExtractor::shared().webView().setBrowser(nullptr);
}

} // namespace kestro
