#pragma once

#include <QString>

namespace kestro {

// "{n} files" in the current language with the number filled in, or the
// singular ("1 file") when there is one.
QString filesCountText(int n);

} // namespace kestro
