#include "extractors/ExtractorConfig.h"

namespace kestro {

ExtractorConfig &ExtractorConfig::current()
{
    static ExtractorConfig config;
    return config;
}

} // namespace kestro
