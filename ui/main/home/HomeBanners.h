#pragma once

#include "shell/UpdateManifest.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

class AddFlow;
class DownloadController;

// The clipboard offer as its banner shows it: over 50 characters, the first
// 47 followed by "...".
QString shortenClipboardText(const QString &text);

// Which cards stand between the header and the pages, from the top.
struct HomeBanners {
    bool installer = false;
    std::optional<QString> updateVersion;
    std::optional<QString> clipboardText; // shortened
    bool fetching = false;
    std::optional<QString> loginMessage; // wins over the error card
    std::optional<QString> errorText;
    bool preview = false;
    std::optional<QString> stateNotice; // the controller's notices, one a line

    static HomeBanners of(const DownloadController &controller, const AddFlow &flow,
                          const std::optional<UpdateInfo> &update);
    // "installer", "update", "clipboard", "fetching", "login" or "error", "preview", "state".
    QStringList order() const;
};

} // namespace kestro
