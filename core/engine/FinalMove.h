#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Moves a finished download to `target`, or to "name (1).ext", "name (2).ext" …
// when a file already stands there: an existing file is never replaced. On
// another file system the bytes are copied in blocks, yielding to the event
// loop, and the source is deleted afterwards. The path it got, or none when
// it failed (the source then stays where it was).
QCoro::Task<std::optional<QString>> moveToFreeName(QString from, QString target);

// moveToFreeName to `wanted`, else to `fallback` (when given); the path it got.
// Throws FileError when the file could not be placed: a working name is never
// passed off as the result.
QCoro::Task<QString> moveFinished(QString from, QString wanted, QString fallback = {});

} // namespace kestro
