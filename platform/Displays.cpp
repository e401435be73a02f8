/*
 * Answers from the current QScreen objects on each call and copies their areas into DisplayArea
 * values, so callers hold no screen pointers.
 */
#include "platform/Displays.h"

#include "platform/PlatformError.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace kestro {

namespace {

DisplayArea areaOf(const QScreen *screen)
{
    return {screen->geometry(), QRectF(screen->availableGeometry())};
}

} // namespace

QList<DisplayArea> QtDisplays::displays() const
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // An empty list is an error here, so callers that get a list can rely on at least one display.
    if (screens.isEmpty())
        throw PlatformError(QStringLiteral("no display"));
    QList<DisplayArea> out;
    for (const QScreen *screen : screens)
        out << areaOf(screen);
    return out;
}

std::optional<DisplayArea> QtDisplays::primary() const
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return areaOf(screen);
    return std::nullopt;
}

std::optional<DisplayArea> QtDisplays::underPointer() const
{
    // Wayland does not tell clients the global pointer position, so QCursor::pos() could name the
    // wrong screen.
    if (!placesWindows())
        return std::nullopt;
    if (const QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return areaOf(screen);
    return std::nullopt;
}

bool QtDisplays::placesWindows() const
{
    // A prefix test, so variants such as "wayland-egl" count too.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace kestro
