/*
 * Writes the application's desktop entry and repairs it when it starts another program. On the way
 * out a program path passes two levels: quoteExecArg for the command line, then escapeString for
 * the desktop-entry string. Reading undoes them in reverse, so the order matters. write compares
 * the whole file with a fresh entry, while refresh replaces just the Exec line when there is one;
 * both hand their bytes to the caller's save through writeFile.
 */
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace kestro {

namespace {

// An Exec value is first a desktop-entry string (where "\\" stands for a
// backslash) and then a command line with its own quoting; these two helpers
// cover both levels.
QString unescapeString(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Pairs are consumed left to right in one pass, so an escaped backslash followed by s
        // gives a backslash and an s, not a space. A lone backslash at the end is kept.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar c = value[++i];
            switch (c.unicode()) {
            case 's':
                out += u' ';
                break;
            case 'n':
                out += u'\n';
                break;
            case 't':
                out += u'\t';
                break;
            case 'r':
                out += u'\r';
                break;
            default:
                out += c;
                break; // "\\" and anything else
            }
        } else {
            out += value[i];
        }
    }
    return out;
}

QString escapeString(const QString &value)
{
    QString out = value;
    out.replace(u'\\', QStringLiteral("\\\\"));
    return out;
}

// Finds the first Exec line of the main group and sets `index` to it, or to -1 when there is none.
// Other groups, such as desktop actions, may carry an Exec of their own and are passed over.
QString execLine(const QStringList &lines, qsizetype *index)
{
    bool inMainGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        // Accepts "Exec = x" with blanks around the sign, but not a longer key that merely starts
        // with Exec.
        if (inMainGroup && line.startsWith(QStringLiteral("Exec")) && line.mid(4).trimmed().startsWith(u'=')) {
            *index = i;
            return line.mid(line.indexOf(u'=') + 1).trimmed();
        }
    }
    *index = -1;
    return {};
}

// The two-argument arg() fills both places in one pass, so a "%2" inside the program's path is not
// filled in turn. "%u" is no place marker and stays for the launcher.
QString freshEntry(const QString &program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kestro Download\n"
                          "Comment=Download manager\n"
                          "Icon=kestro-download\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "Categories=Network;FileTransfer;\n"
                          "MimeType=%2\n")
        .arg(escapeString(DesktopEntry::quoteExecArg(program)), DesktopEntry::mimeTypes().join(u';') + u';');
}

QCoro::Task<bool> writeFile(QString path, QByteArray bytes, SaveFile save)
{
    // SaveFile expects the folder to exist. A failure here is not checked, as the save then
    // reports the error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString error = co_await save(path, std::move(bytes));
    co_return error.isEmpty();
}

} // namespace

QCoro::Task<QString> saveFilePlainly(QString path, QByteArray bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return file.errorString();
    // The result needs no check: after a failed write, commit() fails too and leaves the old file
    // in place.
    file.write(bytes);
    if (!file.commit())
        co_return file.errorString();
    co_return QString();
}

QStringList DesktopEntry::mimeTypes()
{
    return {QStringLiteral("x-scheme-handler/magnet"), QStringLiteral("x-scheme-handler/kestro"),
            QStringLiteral("application/x-bittorrent")};
}

QCoro::Task<bool> DesktopEntry::write(QString path, QString program, SaveFile save)
{
    const QByteArray wanted = freshEntry(program).toUtf8();
    QFile file(path);
    // A missing or unreadable file falls through to the save just like one with other contents.
    if (file.open(QIODevice::ReadOnly) && file.readAll() == wanted)
        co_return true;
    file.close();
    co_return co_await writeFile(path, wanted, std::move(save));
}

QString DesktopEntry::fileName()
{
    return QStringLiteral("kestro-download.desktop");
}

QString DesktopEntry::id()
{
    return QStringLiteral("kestro-download");
}

QString DesktopEntry::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + u'/' + fileName();
}

QString DesktopEntry::quoteExecArg(const QString &program)
{
    // Quotes only where the format needs them: Debian's xdg-open, without a
    // desktop of its own, takes the Exec's first word as it stands, quotes
    // and all, and then fails with "Permission denied".
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty program is not plain, so it comes out as a pair of quotes and still counts as a
    // word.
    const bool plain = !program.isEmpty()
        && std::none_of(program.cbegin(), program.cend(), [](QChar c) { return reserved.contains(c); });
    // A single percent sign would start a field code such as %u, so a literal one is doubled.
    if (plain)
        return QString(program).replace(u'%', QStringLiteral("%%"));
    QString quoted;
    for (QChar c : program) {
        // These four stay special inside double quotes: /opt/a $b becomes "/opt/a \$b", quotes
        // included.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString DesktopEntry::execProgram(const QString &execValue)
{
    // The string level comes off first; the quotes and backslashes left belong to the command
    // line.
    const QString cmd = unescapeString(execValue).trimmed();
    QString word;
    if (cmd.startsWith(u'"')) {
        for (qsizetype i = 1; i < cmd.size(); ++i) {
            const QChar c = cmd[i];
            if (c == u'\\' && i + 1 < cmd.size()) {
                word += cmd[++i];
            } else if (c == u'"') {
                break;
            } else {
                word += c;
            }
        }
    } else {
        word = cmd.section(u' ', 0, 0);
    }
    // Done last, on the finished word, to mirror the doubling in quoteExecArg.
    word.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return word;
}

QCoro::Task<bool> DesktopEntry::refresh(QString path, QString program, SaveFile save)
{
    QFile file(path);
    if (!file.exists())
        co_return co_await writeFile(path, freshEntry(program).toUtf8(), std::move(save));
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    file.close();

    qsizetype index = -1;
    const QString exec = execLine(lines, &index);
    // Without an Exec line there is nothing to patch, so a fresh entry replaces the whole file.
    if (index < 0)
        co_return co_await writeFile(path, freshEntry(program).toUtf8(), std::move(save));
    if (execProgram(exec) == program)
        co_return true;

    // Keep the arguments that follow the old program.
    const QString cmd = unescapeString(exec).trimmed();
    QString rest;
    if (cmd.startsWith(u'"')) {
        qsizetype i = 1;
        // A backslash and the character after it are skipped together, so an escaped quote does
        // not end the old program's word.
        while (i < cmd.size() && cmd[i] != u'"')
            i += cmd[i] == u'\\' ? 2 : 1;
        // From "/old dir/app" %u this leaves " %u", with the leading space that separates it from
        // the new program.
        rest = cmd.mid(i + 1);
    } else {
        const qsizetype space = cmd.indexOf(u' ');
        rest = space < 0 ? QString() : cmd.mid(space);
    }
    // `rest` was unescaped above, so it is escaped again with the program; its own quoting is left
    // alone.
    lines[index] = QStringLiteral("Exec=") + escapeString(quoteExecArg(program) + rest);
    co_return co_await writeFile(path, lines.join(u'\n').toUtf8(), std::move(save));
}

} // namespace kestro
