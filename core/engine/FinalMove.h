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

} // namespace kestro
