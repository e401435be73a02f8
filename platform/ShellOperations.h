#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace kestro {

// Starts programs as separate processes with argument lists, never through a shell.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // True when the process could be started; does not wait for it.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
};

class QtProcessLauncher : public ProcessLauncher {
public:
    bool startDetached(const QString &program, const QStringList &arguments) override;
};

// Program files and scripts are only ever shown in the file manager, never run
// from the download list: the Windows installer kinds, and on Linux anything
// executable or launchable.
bool isRevealOnlyFile(const QString &path);

// Hands files and folders to the desktop. Each operation answers whether its
// request could be made; none throws.
class ShellOperations {
public:
    virtual ~ShellOperations() = default;
    // Shows the file selected in the file manager.
    virtual QCoro::Task<bool> revealInExplorer(const QString &path) = 0;
    // Asks the user which program should open the file.
    virtual QCoro::Task<bool> openWithDialog(const QString &path) = 0;
    // Opens the file with its default program; reveal-only files are revealed.
    virtual QCoro::Task<bool> openFileWithShell(const QString &path) = 0;
    virtual QCoro::Task<bool> openFolderInExplorer(const QString &folder) = 0;

    // openFileWithShell, and the program chooser when that failed.
    QCoro::Task<void> openFileOrChooser(const QString &path);
};

// The freedesktop way: FileManager1.ShowItems to reveal (else open the
// folder), the desktop portal's OpenURI.OpenFile with "ask" for the chooser,
// and xdg-open for files and folders.
class LinuxShellOperations : public ShellOperations {
public:
    explicit LinuxShellOperations(ProcessLauncher &launcher, QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<bool> revealInExplorer(const QString &path) override;
    QCoro::Task<bool> openWithDialog(const QString &path) override;
    QCoro::Task<bool> openFileWithShell(const QString &path) override;
    QCoro::Task<bool> openFolderInExplorer(const QString &folder) override;

private:
    ProcessLauncher &m_launcher;
    QDBusConnection m_bus;
};

} // namespace kestro
