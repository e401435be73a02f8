#include "app/services/WebServices.h"

#include "app/services/AppServices.h"
#include "core/pagefetch/WebViewFetcher.h"

namespace kestro {

void installWebServices(AppServices &services)
{
    WebViewFetcher::install(services.hls);
}

} // namespace kestro
