/*
 * Checks whether Qt WebEngine can start before anything creates a web object.
 * webEngineStartRefusal() first needs a runnable helper process, then asks whether root would meet
 * an active sandbox, and returns the user's text for the first check that fails. The sandbox check
 * reads only the facts handed to it, so the environment is read in one place,
 * WebEngineStartFacts::current().
 */
#include "core/webruntime/WebEngineRuntime.h"

#include "core/texts/Localisation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <unistd.h>

namespace kestro {

namespace {
const QString kHelperName = QStringLiteral("QtWebEngineProcess");
}

QString webEngineHelperPath()
{
    const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    // A path from the environment is returned untested, even if no file is there;
    // webEngineRuntimeVersion() does the testing.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString library = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1Char('/') + kHelperName;
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kHelperName;
    if (!QFileInfo(library).isFile() && QFileInfo(beside).isFile())
        return beside;
    return library;
}

std::optional<QString> webEngineRuntimeVersion()
{
    const QFileInfo helper(webEngineHelperPath());
    if (!helper.isFile() || !helper.isExecutable())
        return std::nullopt;
    return QString::fromLatin1(qWebEngineChromiumVersion());
}

WebEngineStartFacts WebEngineStartFacts::current()
{
    WebEngineStartFacts facts;
    facts.root = ::geteuid() == 0;
    facts.disableSandbox = qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX");
    facts.chromiumFlags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    // The argument list needs an application object; before one exists it stays empty. mid(1)
    // drops the program's own name.
    if (QCoreApplication::instance())
        facts.arguments = QCoreApplication::arguments().mid(1);
    return facts;
}

std::optional<QString> webEngineSandboxRefusal(const WebEngineStartFacts &facts)
{
    // Only the value "1", blanks around it ignored, counts as opting out; "true" still leads on to
    // the flags.
    if (!facts.root || facts.disableSandbox.trimmed() == QLatin1String("1"))
        return std::nullopt;
    const QStringList flags = facts.chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts) + facts.arguments;
    // Whole entries are compared, so "--no-sandbox" must stand alone between spaces or as its own
    // argument.
    if (flags.contains(QLatin1String("--no-sandbox")))
        return std::nullopt;
    return uiText("errWebEngineRootSandbox");
}

const char *webPageGoneKey(int terminationStatus)
{
    switch (terminationStatus) {
    case 2:
        return "errWebPageCrashed";
    case 3:
        return "errWebPageKilled";
    default:
        return "errWebPageEnded";
    }
}

std::optional<QString> webEngineStartRefusal()
{
    if (!webEngineRuntimeVersion())
        return uiText("webview2Missing");
    return webEngineSandboxRefusal(WebEngineStartFacts::current());
}

} // namespace kestro
