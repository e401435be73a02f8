#include "app/services/AppServices.h"

#include "app/services/WebServices.h"

namespace kestro {

AppServices::AppServices(Options options)
{
    downloads.setHlsHandler(&hls);
    if (options.pageFetcher)
        installWebServices(*this);
}

} // namespace kestro
