#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Replaces the file at `path` with `bytes` in one step, flushed to the disk:
// empty, or why it did not. Its folder exists. The program gives one that
// leaves the writing and the flush to the kernel's workers, off the loop.
using SaveFile = std::function<QCoro::Task<QString>(QString path, QByteArray bytes)>;
// QSaveFile, here and now: for tools and tests.
QCoro::Task<QString> saveFilePlainly(QString path, QByteArray bytes);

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
    // read or written; never throws. Written through `save`.
    static QCoro::Task<bool> refresh(QString path, QString program, SaveFile save = saveFilePlainly);

    // What the entry opens: magnet links, kestro: links and .torrent files.
    static QStringList mimeTypes();
    // Writes the application's own entry for `program` (Exec "<program>" %u,
    // the three types above) unless the file already holds exactly that.
    // False when it cannot be written; never throws. Written through `save`.
    static QCoro::Task<bool> write(QString path, QString program, SaveFile save = saveFilePlainly);

    // The program an Exec value starts (its first word, unquoted), or empty.
    static QString execProgram(const QString &execValue);
    // `program` for an Exec value, as the desktop-entry format wants it:
    // quoted when it holds a character the format reserves, else as it is.
    static QString quoteExecArg(const QString &program);
};

} // namespace kestro
