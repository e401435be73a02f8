#include "app/services/AppServices.h"

#include "core/pagefetch/WebViewFetcher.h"

namespace kestro {

AppServices::AppServices(Options options)
{
    downloads.setHlsHandler(&hls);
    if (options.pageFetcher)
        WebViewFetcher::install(hls);
}

} // namespace kestro
