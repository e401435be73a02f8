#pragma once

#include <QByteArrayView>
#include <QString>

namespace kestro {

// Replaces the file at `path` with `bytes` so that a failure keeps the old
// file whole: the new content goes to a file beside it, is flushed to disk,
// and only then renamed over the old one. A full disk is a failure here, never
// an empty file. Returns false (with the reason in `error` when given) and
// leaves nothing behind when the file could not be replaced.
bool saveFileSafely(const QString &path, QByteArrayView bytes, QString *error = nullptr);

// As saveFileSafely, but nothing is pushed to the disk: a killed process
// leaves the new file whole in the system's cache, and no call waits on the
// disk's journal. After a lost power the file may be old or empty, so only
// files whose reader checks what it reads should be saved this way.
bool saveFileUnflushed(const QString &path, QByteArrayView bytes, QString *error = nullptr);

} // namespace kestro
