#include "shell/webengine/WebEngineRuntime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace kestro {

namespace {
const QString kHelperName = QStringLiteral("QtWebEngineProcess");
}

QString webEngineHelperPath()
{
    const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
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

} // namespace kestro
