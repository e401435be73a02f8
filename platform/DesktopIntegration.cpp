/*
 * Registers the application with an XDG desktop: its entry, default handlers, theme icons and
 * autostart entry. registerProtocols drives the first three in that order, and the files it saves
 * itself go through save(), which creates the folder and turns a reported error into a
 * PlatformError. Lookups read the mimeapps.list files afresh each time. Autostart needs
 * configureLaunchAtStartup first, and its two flags settle an enabling and a disabling that
 * overlap while a save is suspended.
 */
#include "platform/DesktopIntegration.h"

#include "platform/DesktopEntry.h"
#include "platform/PlatformError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <exception>

namespace kestro {

namespace {

// A variable set to nothing counts as unset, as the XDG base folder rules want.
QString envOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // The empty piece after a final newline is dropped, so callers can join the lines and add one
    // newline without the file growing at each save. An unreadable file gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Empty when the file cannot be read.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of `key` in the [Default Applications] group of one file.
std::optional<QString> defaultIn(const QString &path, const QString &key)
{
    bool inGroup = false;
    for (const QString &raw : readLines(path)) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == QLatin1String("[Default Applications]");
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // A line without "=", or with nothing before it, is no setting.
        if (eq > 0 && line.left(eq).trimmed() == key) {
            const QString value = line.mid(eq + 1).trimmed();
            // The value may list several entries: "a.desktop;b.desktop;" gives a.desktop. An empty
            // value does not end the search.
            const QString first = value.section(u';', 0, 0).trimmed();
            if (!first.isEmpty())
                return first;
        }
    }
    return std::nullopt;
}

// Only the program is quoted. The arguments are joined as they stand, so each must already be in
// the form the Exec line needs.
QString execValue(const QString &program, const QStringList &args)
{
    QString exec = DesktopEntry::quoteExecArg(program);
    for (const QString &arg : args)
        exec += u' ' + arg;
    // The desktop-entry string level escapes backslashes once more.
    exec.replace(u'\\', QStringLiteral("\\\\"));
    return exec;
}

} // namespace

XdgFolders XdgFolders::fromEnvironment()
{
    const QString home = QDir::homePath();
    XdgFolders f;
    f.configHome = envOr("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    f.dataHome = envOr("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    f.configDirs = envOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")).split(u':', Qt::SkipEmptyParts);
    f.dataDirs = envOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")).split(u':', Qt::SkipEmptyParts);
    // Lower-cased because the names become file name prefixes: "GNOME" leads to
    // gnome-mimeapps.list.
    f.desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(u':', Qt::SkipEmptyParts);
    return f;
}

QStringList XdgFolders::mimeappsLookupPath() const
{
    QStringList out;
    // Within a folder the desktop's own lists come before the general one, in the order
    // XDG_CURRENT_DESKTOP names them. Folders run from the user's configuration to the system's,
    // then the same for data.
    auto add = [&](const QString &folder) {
        for (const QString &desktop : desktops)
            out << folder + u'/' + desktop + QStringLiteral("-mimeapps.list");
        out << folder + QStringLiteral("/mimeapps.list");
    };
    add(configHome);
    for (const QString &dir : configDirs)
        add(dir);
    add(applicationsFolder());
    for (const QString &dir : dataDirs)
        add(dir + QStringLiteral("/applications"));
    return out;
}

XdgDesktopIntegration::XdgDesktopIntegration(XdgFolders folders) : m_folders(std::move(folders)) { }

QString XdgDesktopIntegration::entryPath() const
{
    return m_folders.applicationsFolder() + u'/' + DesktopEntry::fileName();
}

QString XdgDesktopIntegration::autostartPath() const
{
    return m_folders.autostartFolder() + u'/' + DesktopEntry::fileName();
}

// The first file that names a default wins. Whether the named entry is installed is not checked.
std::optional<QString> XdgDesktopIntegration::defaultHandler(const QString &mimeType) const
{
    for (const QString &path : m_folders.mimeappsLookupPath())
        if (auto handler = defaultIn(path, mimeType))
            return handler;
    return std::nullopt;
}

QCoro::Task<void> XdgDesktopIntegration::save(QString path, QByteArray bytes) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString error = co_await m_save(path, std::move(bytes));
    if (!error.isEmpty())
        throw PlatformError(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + error);
}

// Edits the user's own mimeapps.list and keeps its other lines. An existing line for the type is
// replaced in place, otherwise one is put at the top of the group, and a missing group is
// appended. Nothing is saved when the line already matches.
QCoro::Task<void> XdgDesktopIntegration::setUserDefault(QString mimeType) const
{
    const QString path = m_folders.configHome + QStringLiteral("/mimeapps.list");
    QStringList lines = readLines(path);
    const QString entry = mimeType + u'=' + DesktopEntry::fileName() + u';';
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line == QLatin1String("[Default Applications]")) {
            group = i;
            continue;
        }
        if (line.startsWith(u'[')) {
            // The next group's header ends the search, so the same key under [Added Associations],
            // for example, is not touched.
            if (group >= 0)
                break;
            continue;
        }
        if (group >= 0 && line.section(u'=', 0, 0).trimmed() == mimeType) {
            if (lines[i] == entry)
                co_return;
            // The whole line is replaced, so other handlers listed for this type are dropped from
            // it.
            lines[i] = entry;
            co_await save(path, (lines.join(u'\n') + u'\n').toUtf8());
            co_return;
        }
    }
    if (group < 0) {
        // Sets the new group off with a blank line, unless the file is empty or already ends with
        // one.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << QStringLiteral("[Default Applications]") << entry;
    } else {
        lines.insert(group + 1, entry);
    }
    co_await save(path, (lines.join(u'\n') + u'\n').toUtf8());
}

QCoro::Task<void> XdgDesktopIntegration::registerProtocols(QString program)
{
    // The entry is saved first, so that the defaults set below name a file that exists. write()
    // gives no reason for a failure, hence the short message.
    if (!co_await DesktopEntry::write(entryPath(), program, m_save))
        throw PlatformError(QStringLiteral("cannot write ") + entryPath());
    const QStringList types = DesktopEntry::mimeTypes();
    for (const QString &type : types) {
        const bool ours = type == QLatin1String("x-scheme-handler/kestro");
        // With a magnet default found anywhere on the lookup path, magnet is left alone; the
        // kestro scheme is claimed regardless.
        if (ours || !defaultHandler(type))
            co_await setUserDefault(type);
    }
    co_await installIcon();
    // Menus and the file manager read the cache; a missing tool is fine.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    // Started detached, so neither its end nor its result is waited for.
    if (!tool.isEmpty())
        QProcess::startDetached(tool, {m_folders.applicationsFolder()});
}

const QList<int> &XdgDesktopIntegration::iconSizes()
{
    // Keep these ascending: installIcon takes the last one as the largest.
    static const QList<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};
    return sizes;
}

QString XdgDesktopIntegration::iconPath(int size) const
{
    const QString theme = m_folders.dataHome + QStringLiteral("/icons/hicolor/");
    if (size == 0)
        return theme + QStringLiteral("scalable/apps/") + DesktopEntry::id() + QStringLiteral(".svg");
    // Both places take the same number, so 48 gives 48x48/apps/.
    return theme + QStringLiteral("%1x%1/apps/").arg(size) + DesktopEntry::id() + QStringLiteral(".png");
}

// Puts the SVG and the scaled PNGs into the theme. Either source may be unset and is then skipped;
// one that is set but cannot be read throws. The SVG goes first, so it may be in place even when
// the PNG fails.
QCoro::Task<void> XdgDesktopIntegration::installIcon() const
{
    if (!m_icon.svg.isEmpty()) {
        // An empty file cannot be told from an unreadable one here, and both are refused.
        const QByteArray svg = readBytes(m_icon.svg);
        if (svg.isEmpty())
            throw PlatformError(QStringLiteral("cannot read ") + m_icon.svg);
        if (readBytes(iconPath(0)) != svg)
            co_await save(iconPath(0), svg);
    }
    if (m_icon.png.isEmpty())
        co_return;
    // The largest size keeps the source's own bytes: when it matches and
    // every size is there, the theme holds this icon already.
    const QByteArray png = readBytes(m_icon.png);
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        throw PlatformError(QStringLiteral("cannot read ") + m_icon.png);
    const int largest = iconSizes().last();
    const bool asIs = image.width() == largest && image.height() == largest;
    // Only a 512 by 512 source is stored unchanged and can be compared. With another size this
    // stays true for the moment, but the test below requires `asIs` too, so all sizes are made
    // again.
    bool current = !asIs || readBytes(iconPath(largest)) == png;
    for (int size : iconSizes())
        current = current && QFileInfo::exists(iconPath(size));
    if (current && asIs)
        co_return;
    for (int size : iconSizes()) {
        if (size == largest && asIs) {
            co_await save(iconPath(size), png);
            continue;
        }
        QByteArray scaled;
        QBuffer buffer(&scaled);
        buffer.open(QIODevice::WriteOnly);
        // The proportions are kept, so a 200 by 100 source gives 16 by 8 for size 16.
        image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
        co_await save(iconPath(size), scaled);
    }
}

// Only remembered here; an entry already on disk changes at the next enableLaunchAtStartup.
void XdgDesktopIntegration::configureLaunchAtStartup(const QString &program, const QStringList &args)
{
    m_program = program;
    m_args = args;
}

QCoro::Task<void> XdgDesktopIntegration::enableLaunchAtStartup()
{
    if (m_program.isEmpty())
        throw PlatformError(QStringLiteral("start with the session is not configured"));
    // Recorded before the check below, so that enabling again during a save cancels a removal
    // asked for meanwhile.
    m_launchWanted = true;
    if (m_launchSaving)
        co_return; // the save under way writes the same entry
    // Set before the first suspension, as other calls can run while the save is awaited.
    m_launchSaving = true;
    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Kestro Download\n"
                                            "Comment=Download manager\n"
                                            "Icon=kestro-download\n"
                                            "Exec=%1\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(execValue(m_program, m_args))
                                 .toUtf8();
    // The error is held back so that the flag is cleared and a pending removal made even when the
    // save fails. Rethrowing at once would leave `m_launchSaving` set, and later calls would
    // return without doing anything.
    std::exception_ptr failed;
    try {
        co_await save(autostartPath(), entry);
    } catch (...) {
        failed = std::current_exception();
    }
    m_launchSaving = false;
    if (!m_launchWanted)
        QFile::remove(autostartPath()); // turned off while it was saved
    if (failed)
        std::rethrow_exception(failed);
}

void XdgDesktopIntegration::disableLaunchAtStartup()
{
    m_launchWanted = false;
    if (m_launchSaving)
        return; // removed once the save under way ends
    QFile file(autostartPath());
    // No file means it is off already, which is a success.
    if (file.exists() && !file.remove())
        throw PlatformError(QStringLiteral("cannot remove ") + autostartPath() + QStringLiteral(": ")
                            + file.errorString());
}

} // namespace kestro
