#pragma once

// Stand-ins for the desktop layers, for tests of the code that uses them.

#include "platform/FolderPicker.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/PlatformError.h"
#include "platform/ShellOperations.h"

#include <QList>
#include <QPair>

namespace kestro {

class FakeKeepAwake : public KeepAwake {
public:
    void hold() override { ++holds; held = true; }
    void release() override { ++releases; held = false; }
    int holds = 0;
    int releases = 0;
    bool held = false;
};

class FakeNotifications : public Notifications {
public:
    QCoro::Task<void> initNotifications() override
    {
        if (!ready) {
            ready = true;
            ++setUps;
        }
        co_return;
    }
    QCoro::Task<void> showNotification(const QString &title, const QString &body) override
    {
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
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        started.append({program, arguments});
        return succeed;
    }
    bool succeed = true;
    QList<QPair<QString, QStringList>> started;
};

class FakeFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolderDialog(const QString &title) override
    {
        titles.append(title);
        co_return answer;
    }
    std::optional<QString> answer;
    QStringList titles;
};

} // namespace kestro
