/*
 * Opens only valid addresses, through QDesktopServices; an invalid one returns false.
 */
#include "ui/main/settings/DesktopLinkLauncher.h"

#include <QDesktopServices>

namespace kestro {

bool DesktopLinkLauncher::openUrl(const QUrl &url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace kestro
