#pragma once

#include <QString>
#include <QStringList>

namespace kestro {

// Deletes the working files in the download folder (not its sub-folders) that
// no listed task owns. `taskFilePaths` are the file paths of every task in the
// list, whatever its status; only their file names are compared. Files that
// another program may be writing (a browser's "x.zip.part") are left alone.
// Never fails and logs nothing.
void sweepOrphanSidecars(const QString &downloadDir, const QStringList &taskFilePaths);

// Every working-file name beside `path` that a download to it could meet: ours
// (".download", ".download.meta") and the part-file names other programs and
// older versions use. A name with any of them on disk is not free for a new task.
QStringList workingFilesBeside(const QString &path);

} // namespace kestro
