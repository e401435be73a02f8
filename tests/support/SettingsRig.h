#pragma once

// What the settings tests stand on, over the model or the real window: a
// controller on a fixed clock saving into a fresh folder, and a folder picker.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "platform/PlatformFakes.h"

#include <QFile>
#include <QTemporaryDir>

namespace kestro::test {

struct SettingsRigBase {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 12, 16), QTime(9, 30))};
    DownloadController controller{DownloadController::Services{.clock = &clock}};
    FakeFolderPicker folders;

    SettingsRigBase() { controller.setSetting(&AppSettings::downloadDir, dir.filePath(QStringLiteral("downloads"))); }

    // A folder nothing can create, whoever runs the test: it lies below a plain file.
    QString unwritableFolder() const
    {
        QFile blocker(dir.filePath(QStringLiteral("plain-file")));
        if (!blocker.open(QIODevice::WriteOnly))
            return {};
        blocker.close();
        return blocker.fileName() + QStringLiteral("/sub");
    }
};

} // namespace kestro::test
