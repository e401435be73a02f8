#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro::UserFolders {

// The user's well-known folders come from QStandardPaths (the XDG folders on
// Linux: $HOME, $XDG_CONFIG_HOME and its user-dirs.dirs). Nothing in the
// program overrides them; tests point HOME and the XDG variables at a
// temporary folder (tests/core/stores/TempHome.h) before using any store.

// The Documents folder, where the histories live. Created when missing (a
// fresh Linux account may have none); none when it cannot be had.
QCoro::Task<std::optional<QString>> documentsFolder();

// The Downloads folder; empty when the platform names none.
QString downloadsFolder();

// The folder of the program's own configuration (the preferences file).
QString configFolder();

} // namespace kestro::UserFolders
