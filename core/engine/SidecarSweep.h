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

} // namespace kestro
