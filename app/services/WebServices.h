#pragma once

#include <memory>

namespace kestro {

struct AppServices;

// What the web services hold for as long as the composition root lives.
struct WebServices {
    virtual ~WebServices() = default;
};

// Installs the services that need Qt WebEngine (the page fetcher, the
// extractors' hidden browser) into the composition root. Chosen at link time:
// kestro_app_services installs them, kestro_app_services_headless installs
// nothing and returns null.
std::unique_ptr<WebServices> installWebServices(AppServices &services);

} // namespace kestro
