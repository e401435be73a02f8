#pragma once

// What the settings sheet calls in other layers: the speed test, the about
// card's update check, the in-app browser's stored data, the extension
// bridge and the link launcher. Each is a small interface the composition
// root fills; without one the sheet's row says so or does nothing.

#include "ui/main/HomeServices.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Measures the download rate of one address.
class SpeedTestRunner {
public:
    virtual ~SpeedTestRunner() = default;
    // The rate text ("12.3 MB/s"). Throws AppError when nothing could be
    // measured (empty address, too little data, transport failure).
    virtual QCoro::Task<QString> runSpeedTest(QString url) = 0;
};

// The about card's on-demand check. Unlike the start-up check it tells a
// failed check from "nothing newer".
class UpdateCheck {
public:
    virtual ~UpdateCheck() = default;
    // The newer version, or none when the running one is the latest. Throws
    // when the check could not be made (offline, bad answer).
    virtual QCoro::Task<std::optional<UpdateSource::Offer>> checkNow() = 0;
};

// The in-app browser profile's cookies and cache and the remembered address.
class BrowsingData {
public:
    virtual ~BrowsingData() = default;
    // True when everything was cleared; never throws.
    virtual QCoro::Task<bool> clearBrowsingData() = 0;
};

// The extension bridge as the settings sheet reads it.
class ExtensionBridge {
public:
    virtual ~ExtensionBridge() = default;
    // The last ping came less than 180 seconds ago.
    virtual bool isLive() const = 0;
    // The browser named by the last ping; empty when none or unnamed.
    virtual QString lastBrowser() const = 0;
    // The port the bridge listens on; none when no port could be opened.
    virtual std::optional<int> boundPort() const = 0;
    // Sorted.
    virtual QStringList approvedIds() const = 0;
    virtual void revoke(const QString &id) = 0;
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
