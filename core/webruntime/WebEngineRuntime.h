#pragma once

#include <QString>
#include <optional>

namespace kestro {

// Where Qt WebEngine will look for its helper process: QTWEBENGINEPROCESS_PATH
// when set, else the first of the library's executables folder and the
// program's folder that holds one (the former when neither does).
QString webEngineHelperPath();

// The Chromium version when the helper process exists and may be run; none
// otherwise. Qt ends the whole process when it starts without its helper,
// so this is asked before the first web object is made.
std::optional<QString> webEngineRuntimeVersion();

} // namespace kestro
