#include "app/services/WebServices.h"

namespace kestro {

// The headless build: HLS transfers with a referer go direct, and the
// extractors go without their browser runs.
std::unique_ptr<WebServices> installWebServices(AppServices &)
{
    return nullptr;
}

} // namespace kestro
