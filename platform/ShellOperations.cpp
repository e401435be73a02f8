#include "platform/ShellOperations.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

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

bool isRevealOnlyFile(const QString &path)
{
    static const QStringList revealed = {
        QStringLiteral(".exe"), QStringLiteral(".msi"), QStringLiteral(".bat"), QStringLiteral(".cmd"),
        QStringLiteral(".ps1"), QStringLiteral(".scr"), QStringLiteral(".desktop"), QStringLiteral(".sh"),
        QStringLiteral(".run"), QStringLiteral(".appimage"), QStringLiteral(".jar"),
    };
    const QString lower = path.toLower();
    for (const QString &ext : revealed)
        if (lower.endsWith(ext))
            return true;
    const QFileInfo info(path);
    return info.isFile() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

QCoro::Task<void> ShellOperations::openFileOrChooser(const QString &path)
{
    const bool opened = co_await openFileWithShell(path);
    if (!opened)
        co_await openWithDialog(path);
}

LinuxShellOperations::LinuxShellOperations(ProcessLauncher &launcher, QDBusConnection bus)
    : m_launcher(launcher), m_bus(std::move(bus))
{
}

QCoro::Task<bool> LinuxShellOperations::revealInExplorer(const QString &path)
{
    if (m_bus.isConnected()) {
        auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("/org/freedesktop/FileManager1"),
                                                  QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("ShowItems"));
        msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        QDBusPendingReply<> reply = co_await m_bus.asyncCall(msg);
        if (!reply.isError())
            co_return true;
    }
    co_return co_await openFolderInExplorer(QFileInfo(path).absolutePath());
}

QCoro::Task<bool> LinuxShellOperations::openWithDialog(const QString &path)
{
    if (!m_bus.isConnected())
        co_return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                              QStringLiteral("/org/freedesktop/portal/desktop"),
                                              QStringLiteral("org.freedesktop.portal.OpenURI"),
                                              QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    msg << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())) << options;
    QDBusPendingReply<QDBusObjectPath> reply = co_await m_bus.asyncCall(msg);
    co_return !reply.isError();
}

QCoro::Task<bool> LinuxShellOperations::openFileWithShell(const QString &path)
{
    if (isRevealOnlyFile(path))
        co_return co_await revealInExplorer(path);
    co_return m_launcher.startDetached(QStringLiteral("xdg-open"), {fileArgument(path)});
}

QCoro::Task<bool> LinuxShellOperations::openFolderInExplorer(const QString &folder)
{
    co_return m_launcher.startDetached(QStringLiteral("xdg-open"), {fileArgument(folder)});
}

} // namespace kestro
