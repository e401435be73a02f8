#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace kestro {

// What became of a program started to hand something over: whether it
// failed, and its own words when it did.
struct LaunchOutcome {
    bool ok = true;
    QString error;
};

// Starts programs as separate processes with argument lists, never through a shell.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // True when the process could be started; does not wait for it.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
    // Starts the program and watches it for `watch`: one that ends with a
    // failure in that time reports it; one still running then counts as
    // started and goes on by itself. Here: startDetached's answer.
    virtual QCoro::Task<LaunchOutcome> startWatched(const QString &program, const QStringList &arguments,
                                                    std::chrono::milliseconds watch);
};

class QtProcessLauncher : public ProcessLauncher {
public:
    bool startDetached(const QString &program, const QStringList &arguments) override;
    QCoro::Task<LaunchOutcome> startWatched(const QString &program, const QStringList &arguments,
                                            std::chrono::milliseconds watch) override;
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

    // openFileWithShell, and the program chooser when that failed; when
    // both fail, onOpenFailed hears of it.
    QCoro::Task<void> openFileOrChooser(const QString &path);

    // The file at `path` could not be opened; `reason` is the opener's own
    // words (may be empty).
    std::function<void(const QString &path, const QString &reason)> onOpenFailed;

protected:
    // Why the last attempt to open a file failed, for onOpenFailed.
    QString m_openFailure;
};

// The freedesktop way: FileManager1.ShowItems to reveal (else open the
// folder), the desktop portal's OpenURI.OpenFile with "ask" for the chooser,
// and xdg-open for files and folders.
class LinuxShellOperations : public ShellOperations {
public:
    // How long a file's opener is watched for a failure: xdg-open refuses
    // at once, and without a desktop of its own runs the chosen program in
    // its place for as long as that program runs.
    static constexpr std::chrono::milliseconds openerWatch{5000};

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
