#pragma once

#include <QUrl>

namespace kestro {

// Hands an address to the program the desktop assigns to it.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;
    // False when no program takes it; never throws.
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace kestro
