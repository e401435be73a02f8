// Compiled into every target that links kestro_core_pagefetch (an interface
// source): the HLS downloader then opens a hidden page for transfers with a
// referer, and targets without WebEngine never see it.

#include "core/hls/HlsDownloader.h"
#include "core/pagefetch/WebViewFetcher.h"

#include <QCoreApplication>

namespace {

void installWebViewFetcher()
{
    kestro::WebViewFetcher::install(kestro::HlsDownloader::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installWebViewFetcher)
