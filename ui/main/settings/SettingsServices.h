#pragma once

// What the settings sheet calls in other layers beside the controller (which
// holds the speed test and the extension bridge) and the updater: the in-app
// browser's stored data and the link launcher.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The in-app browser profile's cookies and cache and the remembered address.
class BrowsingData {
public:
    virtual ~BrowsingData() = default;
    // True when everything was cleared; never throws.
    virtual QCoro::Task<bool> clearBrowsingData() = 0;
};

// Hands an address to the program the desktop assigns to it.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;
    // False when no program takes it; never throws.
    virtual bool openUrl(const QUrl &url) = 0;
};

// QDesktopServices.
class DesktopLinkLauncher : public LinkLauncher {
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace kestro
