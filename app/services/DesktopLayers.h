#pragma once

// The program's desktop facilities, built once: what the shell and the
// window stand on. Only the windowed program builds these (kestro-bench and
// the headless tests have no desktop).

#include "platform/Clipboard.h"
#include "platform/DesktopIntegration.h"
#include "platform/Displays.h"
#include "platform/FolderPicker.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/ShellOperations.h"
#include "platform/SystemTray.h"

namespace kestro {

struct DesktopLayers {
    LogindKeepAwake keepAwake;
    FreedesktopNotifications notifications;
    QtProcessLauncher launcher;
    LinuxShellOperations shellOperations{launcher};
    QtDisplays displays;
    QtSystemTray tray;
    QtClipboard clipboard;
    XcbHotkey hotkey;                  // reports itself unavailable without X11
    XdgDesktopIntegration integration; // the desktop entry, handlers, autostart
    PortalFolderPicker folderPicker;
    PortalFilePicker filePicker; // the add-torrent sheet's .torrent files
};

} // namespace kestro
