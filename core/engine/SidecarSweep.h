#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestro {

// Deletes the working files in the download folder (not its sub-folders) that
// no listed task owns. `taskFilePaths` are the file paths of every task in the
// list, whatever its status; only their file names are compared. Files that
// another program may be writing (a browser's "x.zip.part") are left alone.
// Never fails and logs nothing.
void sweepOrphanSidecars(const QString &downloadDir, const QStringList &taskFilePaths);

// A chunked download's plan on disk, as it names its download.
struct WorkingPlan {
    QString target; // the path the download writes to, without ".download"
    QString taskId;
    QString url;
    qint64 totalSize = 0;
    qint64 written = 0; // bytes the plan counts as written
};

// The plans in the folder's direct entries that name their task and address
// and have their data file beside them, in name order.
QList<WorkingPlan> workingPlansIn(const QString &downloadDir);

// Every working-file name beside `path` that a download to it could meet: ours
// (".download", ".download.meta") and the part-file names other programs and
// older versions use. A name with any of them on disk is not free for a new task.
QStringList workingFilesBeside(const QString &path);

} // namespace kestro
