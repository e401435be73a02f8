/*
 * Implements the platform interfaces in memory: calls are counted or recorded in public fields,
 * and answers come from other public fields that a test sets beforehand. Failure switches make the
 * matching call throw PlatformError; in the coroutines the error surfaces when the task is
 * awaited. The coroutines wait for nothing outside, so their records are in place as soon as the
 * call returns.
 */
#pragma once

// Stand-ins for the desktop layers, for tests of the code that uses them.

#include "platform/Clipboard.h"
#include "platform/DesktopIntegration.h"
#include "platform/Displays.h"
#include "platform/FolderPicker.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/PlatformError.h"
#include "platform/ShellOperations.h"
#include "platform/SocketOwner.h"
#include "platform/SystemTray.h"

#include <QList>
#include <QPair>

namespace kestro {

// The counters show whether the caller alternates as KeepAwake asks: hold, release, hold leaves
// holds at 2, releases at 1 and held true. A second hold in a row shows up only in the counter.
class FakeKeepAwake : public KeepAwake {
public:
    void hold() override
    {
        ++holds;
        held = true;
    }
    void release() override
    {
        ++releases;
        held = false;
    }
    int holds = 0;
    int releases = 0;
    bool held = false;
};

class FakeNotifications : public Notifications {
public:
    QCoro::Task<void> initNotifications() override
    {
        // Mirrors the once-per-run rule: setUps stays at 1 however often this is called, unless a
        // test resets ready.
        if (!ready) {
            ready = true;
            ++setUps;
        }
        co_return;
    }
    QCoro::Task<void> showNotification(const QString &title, const QString &body) override
    {
        // The set-up runs before the failure check, so a refused notification still counts in
        // setUps but is missing from shown.
        co_await initNotifications();
        if (fail)
            throw PlatformError(QStringLiteral("notification refused"));
        shown.append({title, body});
    }
    bool fail = false;
    bool ready = false;
    int setUps = 0;
    QList<QPair<QString, QString>> shown;
};

// Records every process it is asked to start.
class RecordingLauncher : public ProcessLauncher {
public:
    // The request is recorded before the answer is given, so refused starts appear too. The
    // inherited startWatched also ends up here, and its outcome then carries `succeed` and an
    // empty error.
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        started.append({program, arguments});
        return succeed;
    }
    bool succeed = true;
    QList<QPair<QString, QStringList>> started;
};

// Records what it is asked to show or open; each answer is set by the test.
class FakeShellOperations : public ShellOperations {
public:
    QCoro::Task<bool> revealInExplorer(const QString &path) override
    {
        revealed.append(path);
        co_return reveals;
    }
    QCoro::Task<bool> openWithDialog(const QString &path) override
    {
        withDialog.append(path);
        co_return withOk;
    }
    QCoro::Task<bool> openFileWithShell(const QString &path) override
    {
        opened.append(path);
        // Since this succeeds, the inherited openFileOrChooser stops here and does not reach
        // openWithDialog.
        co_return true;
    }
    QCoro::Task<bool> openFolderInExplorer(const QString &folder) override
    {
        folders.append(folder);
        co_return true;
    }
    QStringList revealed, withDialog, opened, folders;
    bool reveals = true;
    bool withOk = true;
};

// An unset `answer` plays the user cancelling, while `fails` plays a broken facility. The title is
// recorded in both cases.
class FakeFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolderDialog(const QString &title) override
    {
        titles.append(title);
        if (fails)
            throw PlatformError(QStringLiteral("no picker"));
        co_return answer;
    }
    std::optional<QString> answer;
    bool fails = false;
    QStringList titles;
};

class FakeFilePicker : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickFile(const QString &title, const QString &filterName,
                                                 const QString &extension) override
    {
        // One string per call, for example "Open|Torrent files|torrent", so a test compares all
        // three arguments at once.
        asked.append(title + QLatin1Char('|') + filterName + QLatin1Char('|') + extension);
        if (fails)
            throw PlatformError(QStringLiteral("no picker"));
        co_return answer;
    }
    std::optional<QString> answer;
    bool fails = false;
    QStringList asked;
};

class FakeDisplays : public Displays {
public:
    QList<DisplayArea> displays() const override
    {
        // Affects this call alone; primary and underPointer keep answering from the list.
        if (fail)
            throw PlatformError(QStringLiteral("no display list"));
        return list;
    }
    std::optional<DisplayArea> primary() const override
    {
        // The first entry counts as primary, so the order of `list` matters.
        return list.isEmpty() ? std::nullopt : std::optional(list.first());
    }
    std::optional<DisplayArea> underPointer() const override
    {
        // The default of -1 means that the pointer is on no display; an index past the end gives
        // the same answer.
        if (pointerOn < 0 || pointerOn >= list.size())
            return std::nullopt;
        return list[pointerOn];
    }
    bool placesWindows() const override { return places; }

    // The two rectangles differ by 40 in height, so a result shows which of them was used.
    QList<DisplayArea> list{{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}};
    int pointerOn = -1;
    bool places = true;
    bool fail = false;
};

// Both create and setTooltip append to tooltips, so its last entry is the current one. remove
// clears only `shown`; icon and menu stay readable afterwards. A create that throws records
// nothing.
class FakeSystemTray : public SystemTray {
public:
    bool isAvailable() const override { return available; }
    void create(const QString &iconPath, const QString &tooltip) override
    {
        if (!available)
            throw PlatformError(QStringLiteral("no system tray"));
        icon = iconPath;
        tooltips << tooltip;
        shown = true;
    }
    void setMenu(const QList<TrayMenuEntry> &entries, Qt::LayoutDirection direction) override
    {
        menu = entries;
        menuDirection = direction;
    }
    void setTooltip(const QString &text) override { tooltips << text; }
    void remove() override { shown = false; }

    bool available = true;
    bool shown = false;
    QString icon;
    QStringList tooltips;
    QList<TrayMenuEntry> menu;
    Qt::LayoutDirection menuDirection = Qt::LeftToRight;
};

class FakeClipboard : public Clipboard {
public:
    std::optional<ClipboardContent> read() const override
    {
        ++reads;
        return content;
    }
    // Puts `text` on the clipboard and says so.
    void copy(const QString &text, bool secret = false)
    {
        // Stored before the signal, so a slot that calls read at once gets the new text. Assigning
        // `content` directly changes the clipboard without telling anyone.
        content = ClipboardContent{text, secret};
        Q_EMIT changed();
    }
    std::optional<ClipboardContent> content;
    // Mutable because read is const yet has to count its calls.
    mutable int reads = 0;
};

// A test plays the key press by calling `pressed`, which runs the callback at once, whereas
// XcbHotkey posts it to the event loop. After a release `pressed` is empty and must not be called.
class FakeHotkey : public GlobalHotkey {
public:
    void grab(std::function<void()> onPressed) override
    {
        if (heldElsewhere)
            throw PlatformError(QStringLiteral("Ctrl+Alt+V is held by another program"));
        pressed = std::move(onPressed);
        grabbed = true;
    }
    void release() override
    {
        // Throws before anything is cleared, so the key still counts as grabbed. XcbHotkey
        // differs: it has already dropped its callback and its grabbed state when it throws.
        if (failRelease)
            throw PlatformError(QStringLiteral("refused"));
        pressed = nullptr;
        grabbed = false;
    }
    void releaseAll() override
    {
        ++releasedAll;
        pressed = nullptr;
        grabbed = false;
    }
    bool heldElsewhere = false;
    bool failRelease = false;
    bool grabbed = false;
    int releasedAll = 0;
    std::function<void()> pressed;
};

class FakeDesktopIntegration : public DesktopIntegration {
public:
    QCoro::Task<void> registerProtocols(QString program) override
    {
        if (fail)
            throw PlatformError(QStringLiteral("read-only home"));
        registered << program;
        co_return;
    }
    void configureLaunchAtStartup(const QString &program, const QStringList &args) override
    {
        // The program comes first and its arguments follow in one flat list. This only records the
        // command; `launching` changes through enable and disable.
        launch = QStringList{program} + args;
    }
    QCoro::Task<void> enableLaunchAtStartup() override
    {
        if (fail)
            throw PlatformError(QStringLiteral("read-only home"));
        launching = true;
        co_return;
    }
    void disableLaunchAtStartup() override { launching = false; }
    // Makes registerProtocols and enableLaunchAtStartup throw before they record anything; the
    // other two calls ignore it.
    bool fail = false;
    bool launching = false;
    QStringList registered;
    QStringList launch;
};

// Every peer belongs to `owner` (none: the kernel lists no such socket).
class FakeSocketOwner : public SocketOwner {
public:
    // The addresses and ports are ignored. By default the owner equals currentUser, both 1000, so
    // a peer looks like the user's own until a test changes one of them.
    std::optional<uint> ownerOf(const QHostAddress &, quint16, const QHostAddress &, quint16) override
    {
        ++asked;
        return owner;
    }
    uint currentUser() const override { return me; }
    std::optional<uint> owner = 1000;
    uint me = 1000;
    int asked = 0;
};

} // namespace kestro
