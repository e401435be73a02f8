#pragma once

namespace kestro {

struct AppServices;

// Installs the services that need Qt WebEngine (the page fetcher) into the
// composition root. Chosen at link time: kestro_app_services installs them,
// kestro_app_services_headless installs nothing.
void installWebServices(AppServices &services);

} // namespace kestro
