/*
 * Hands a window's models to its QML engine through a dynamic property, which create() reads back
 * when QML asks for the singleton. Only a pointer is stored, so the models must outlive the
 * engine's use of them.
 */
#include "ui/main/WindowModels.h"

#include <QQmlEngine>

namespace kestro {

namespace {

constexpr char kInstalledModels[] = "kestroWindowModels";

} // namespace

void WindowModels::install(QQmlEngine &engine, WindowModels &models)
{
    engine.setProperty(kInstalledModels, QVariant::fromValue(static_cast<QObject *>(&models)));
}

WindowModels *WindowModels::create(QQmlEngine *engine, QJSEngine *)
{
    if (auto *installed = qobject_cast<WindowModels *>(engine->property(kInstalledModels).value<QObject *>())) {
        // Without this the engine could delete an object that C++ code owns.
        QQmlEngine::setObjectOwnership(installed, QQmlEngine::CppOwnership);
        return installed;
    }
    return new WindowModels(nullptr); // owned by the engine
}

void WindowModels::setStartScreen(const QString &name)
{
    if (name == m_startScreen)
        return;
    m_startScreen = name;
    Q_EMIT startScreenChanged();
}

} // namespace kestro
