/*
 * Opens files and folders and reveals them in the file manager, using D-Bus calls and xdg-open.
 * openFileOrChooser tries the default program first, then the portal's chooser, and reports
 * through onOpenFailed only when both fail. The reason for a failed opening travels from the
 * launcher through m_openFailure. Programs are started watched, so that an opener which fails
 * quickly can still be reported.
 */
#include "platform/ShellOperations.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcoroprocess.h>

namespace kestro {

namespace {
// A file: address, so that a name beginning with "-" is never read as an option.
QString fileArgument(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}
} // namespace

bool QtProcessLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Fallback for launchers that cannot watch: the time is ignored, only the start itself is judged,
// and a failure comes without a reason.
QCoro::Task<LaunchOutcome> ProcessLauncher::startWatched(const QString &program, const QStringList &arguments,
                                                         std::chrono::milliseconds)
{
    co_return LaunchOutcome{startDetached(program, arguments), {}};
}

QCoro::Task<LaunchOutcome> QtProcessLauncher::startWatched(const QString &program, const QStringList &arguments,
                                                           std::chrono::milliseconds watch)
{
    // Has no parent, so each way out below must arrange its deletion.
    auto *process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    auto watched = qCoro(process); // outlives both waits
    auto starting = watched.start(program, arguments, QIODevice::ReadOnly);
    if (!co_await std::move(starting)) {
        const QString error = process->errorString();
        process->deleteLater();
        co_return LaunchOutcome{false, error};
    }
    auto finishing = watched.waitForFinished(watch);
    // The wait can also return false for a process that has already ended, hence the second check.
    // A process still running must not be deleted, because QProcess kills it in its destructor.
    // Nothing suspends between this check and the connect, so the finished signal cannot slip
    // past.
    if (!co_await std::move(finishing) && process->state() != QProcess::NotRunning) {
        // Nobody owns it from here: it goes when it ends, and the end of
        // this program does not end it (nor what it opened).
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return LaunchOutcome{};
    }
    process->deleteLater();
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        co_return LaunchOutcome{};
    // Only the last line of the error output is kept. Splitting an empty text still gives one
    // empty entry, so last() is valid, and the message falls back to, for example, "xdg-open: exit
    // code 3".
    const QStringList lines = QString::fromLocal8Bit(process->readAllStandardError()).trimmed().split(u'\n');
    QString error = lines.last().trimmed();
    if (error.isEmpty())
        error = program + QStringLiteral(": exit code %1").arg(process->exitCode());
    co_return LaunchOutcome{false, error};
}

bool isRevealOnlyFile(const QString &path)
{
    static const QStringList revealed = {
        QStringLiteral(".exe"), QStringLiteral(".msi"),      QStringLiteral(".bat"),     QStringLiteral(".cmd"),
        QStringLiteral(".ps1"), QStringLiteral(".scr"),      QStringLiteral(".desktop"), QStringLiteral(".sh"),
        QStringLiteral(".run"), QStringLiteral(".appimage"), QStringLiteral(".jar"),
    };
    // Compared in lower case, so "Setup.EXE" matches. The name alone decides here, even when no
    // such file exists.
    const QString lower = path.toLower();
    for (const QString &ext : revealed)
        if (lower.endsWith(ext))
            return true;
    const QFileInfo info(path);
    // Any one execute bit is enough. isFile leaves out folders, which normally carry that bit as
    // well.
    return info.isFile() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

// `path` is a reference that is used again after both waits, so the caller must keep the string
// alive until the task ends.
QCoro::Task<void> ShellOperations::openFileOrChooser(const QString &path)
{
    m_openFailure.clear();
    auto opening = openFileWithShell(path);
    if (co_await std::move(opening))
        co_return;
    // Copied before the next wait, because another call on this object could clear or replace
    // m_openFailure meanwhile.
    const QString failure = m_openFailure;
    auto asking = openWithDialog(path);
    if (co_await std::move(asking))
        co_return;
    if (onOpenFailed)
        onOpenFailed(path, failure);
}

LinuxShellOperations::LinuxShellOperations(ProcessLauncher &launcher, QDBusConnection bus)
    : m_launcher(launcher), m_bus(std::move(bus))
{
}

QCoro::Task<bool> LinuxShellOperations::revealInExplorer(const QString &path)
{
    if (m_bus.isConnected()) {
        auto msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        QDBusPendingReply<> reply = co_await m_bus.asyncCall(msg);
        if (!reply.isError())
            co_return true;
    }
    // Reached without a bus or when the file manager refuses. True then means that the parent
    // folder was opened, not that the item was selected in it.
    co_return co_await openFolderInExplorer(QFileInfo(path).absolutePath());
}

QCoro::Task<bool> LinuxShellOperations::openWithDialog(const QString &path)
{
    if (!m_bus.isConnected())
        co_return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    auto msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    // The portal gets an open descriptor instead of a path. QDBusUnixFileDescriptor duplicates the
    // handle, so the message does not depend on `file` staying open.
    msg << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())) << options;
    QDBusPendingReply<QDBusObjectPath> reply = co_await m_bus.asyncCall(msg);
    // True says that the portal accepted the request, not that the user picked a program.
    co_return !reply.isError();
}

QCoro::Task<bool> LinuxShellOperations::openFileWithShell(const QString &path)
{
    // Scripts, installers and other executables are shown in their folder instead of being handed
    // to xdg-open. If that fails, m_openFailure stays as it was, so openFileOrChooser passes on an
    // empty reason.
    if (isRevealOnlyFile(path))
        co_return co_await revealInExplorer(path);
    auto opening = m_launcher.startWatched(QStringLiteral("xdg-open"), {fileArgument(path)}, openerWatch);
    const LaunchOutcome outcome = co_await std::move(opening);
    if (!outcome.ok)
        m_openFailure = outcome.error;
    co_return outcome.ok;
}

QCoro::Task<bool> LinuxShellOperations::openFolderInExplorer(const QString &folder)
{
    // Watched: xdg-open without a file manager ends with an error, and the
    // caller then must not say the folder is shown.
    auto opening = m_launcher.startWatched(QStringLiteral("xdg-open"), {fileArgument(folder)}, openerWatch);
    const LaunchOutcome outcome = co_await std::move(opening);
    co_return outcome.ok;
}

} // namespace kestro
