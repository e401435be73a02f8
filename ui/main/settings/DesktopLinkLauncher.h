/*
 * Implements LinkLauncher on top of the desktop's own URL handling.
 */
#pragma once

#include "ui/main/settings/LinkLauncher.h"

namespace kestro {

// QDesktopServices.
class DesktopLinkLauncher : public LinkLauncher {
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace kestro
