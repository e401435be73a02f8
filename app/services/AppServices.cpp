#include "app/services/AppServices.h"

#include "core/pagefetch/WebViewFetcher.h"

namespace kestro {

AppServices::AppServices(Options options)
{
    downloads.setHlsHandler(&hls);
    if (options.pageFetcher)
        WebViewFetcher::install(hls);
}

Preferences &AppServices::preferences()
{
    if (!m_preferences)
        m_preferences = std::make_unique<Preferences>(Preferences::defaultFilePath());
    return *m_preferences;
}

} // namespace kestro
