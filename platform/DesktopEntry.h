#pragma once

#include <QString>
#include <QStringList>

namespace kestro {

// The application's XDG desktop entry. Desktop notifications name it (hint
// "desktop-entry"), and menus list the program through it.
struct DesktopEntry {
    // File name without the folder: "kestro-download.desktop".
    static QString fileName();
    // The entry under the user's applications folder.
    static QString defaultPath();
    // The id that notifications send: the file name without ".desktop".
    static QString id();

    // Makes sure the entry at `path` starts `program`. A missing entry is
    // written; an entry whose Exec names another program (a copy of the
    // application that moved) gets its Exec pointed at `program`, keeping its
    // arguments and every other line. Returns false when the file cannot be
    // read or written; never throws.
    static bool refresh(const QString &path, const QString &program);

    // What the entry opens: magnet links, kestro: links and .torrent files.
    static QStringList mimeTypes();
    // Writes the application's own entry for `program` (Exec "<program>" %u,
    // the three types above) unless the file already holds exactly that.
    // False when it cannot be written; never throws.
    static bool write(const QString &path, const QString &program);

    // The program an Exec value starts (its first word, unquoted), or empty.
    static QString execProgram(const QString &execValue);
    // `program` for an Exec value, as the desktop-entry format wants it:
    // quoted when it holds a character the format reserves, else as it is.
    static QString quoteExecArg(const QString &program);
};

} // namespace kestro
