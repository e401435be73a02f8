#pragma once

#include <QString>
#include <QStringList>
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

// What Chromium looks at when the first profile or page is made: as root with
// its sandbox on it ends the whole process there.
struct WebEngineStartFacts {
    bool root = false;
    QString disableSandbox; // QTWEBENGINE_DISABLE_SANDBOX
    QString chromiumFlags;  // QTWEBENGINE_CHROMIUM_FLAGS
    QStringList arguments;  // the program's command line

    static WebEngineStartFacts current();
};

// Why the engine would end the process if it were started with `facts` (a
// text for the user, in the interface's language), or none. The sandbox is
// never turned off here: the user opts in.
std::optional<QString> webEngineSandboxRefusal(const WebEngineStartFacts &facts);

// The text key of why a page's render process ended, from Qt's termination
// status (0 normal, 1 abnormal, 2 crashed, 3 killed).
const char *webPageGoneKey(int terminationStatus);

// Asked before the first web object is made: the helper is missing, or the
// sandbox refuses; none when the engine may start.
std::optional<QString> webEngineStartRefusal();

} // namespace kestro
