#pragma once

// The program's desktop facilities, built once: what the shell and the
// window stand on. Only the windowed program builds these (kestro-bench and
// the headless tests have no desktop).

#include "core/base/AsyncDisk.h"
#include "core/engine/Await.h"
#include "platform/Clipboard.h"
#include "platform/DesktopIntegration.h"
#include "platform/Displays.h"
#include "platform/FolderPicker.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/ShellOperations.h"
#include "platform/SystemTray.h"

#include <QFile>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace kestro {

// The desktop's small files (entries, defaults, icons) saved whole and flushed
// by the kernel's workers: a flush on the loop took up to 14 ms each on the
// first start. A file there keeps its mode, as QSaveFile kept it. One save at
// a time, in the order asked: the entry is saved both by the handlers'
// registration and by the notifications' refresh, and two saves of one file
// at once would share its ".part".
inline QCoro::Task<QString> saveDesktopFile(QString path, QByteArray bytes)
{
    static std::shared_ptr<engine::AsyncEvent> last; // set once the save asked for last has ended
    const std::shared_ptr<engine::AsyncEvent> before = std::exchange(last, std::make_shared<engine::AsyncEvent>());
    const std::shared_ptr<engine::AsyncEvent> mine = last;
    if (before)
        co_await before->wait();
    struct stat st = {};
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? mode_t(st.st_mode & 07777) : 0666;
    const int code = co_await AsyncDisk::shared().saveFile(path, std::move(bytes), true, mode);
    mine->set();
    co_return code == 0 ? QString() : QString::fromLocal8Bit(std::strerror(code));
}

struct DesktopLayers {
    DesktopLayers()
    {
        notifications.setSaveFile(saveDesktopFile);
        integration.setSaveFile(saveDesktopFile);
    }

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
