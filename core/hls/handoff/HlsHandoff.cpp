// Compiled into every target that links kestro_core_hls (an interface
// source), so the engine's front learns about the HLS downloader without
// depending on it and without anyone calling a set-up function.

#include "core/engine/HttpDownloader.h"
#include "core/hls/HlsDownloader.h"

#include <QCoreApplication>

namespace {

void registerHlsDownloader()
{
    kestro::HttpDownloader::instance().setHlsHandler(&kestro::HlsDownloader::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerHlsDownloader)
