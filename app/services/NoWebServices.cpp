#include "app/services/WebServices.h"

namespace kestro {

// The headless build: HLS transfers with a referer go direct.
void installWebServices(AppServices &) {}

} // namespace kestro
