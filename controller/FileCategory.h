#pragma once

#include <QString>
#include <functional>

namespace kestro {

// "Videos", "Audio", "Documents", "Apps" or "Other", by the lower-cased text
// after the path's last dot. The name is also the category's sub-folder.
QString categoryForFile(const QString &path);

// `folder/fileName` when nothing is there yet, else the first free
// "name (1).ext", "name (2).ext", ... so that a move never replaces a file.
// With `taken`, a path it holds for taken is passed over too.
QString freeFilePath(const QString &folder, const QString &fileName,
                     const std::function<bool(const QString &path)> &taken = {});

} // namespace kestro
