#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <optional>

namespace kestro {

// One display as the platform enumerates it: its full area and, when known,
// the visible part (without panels and docks), in logical pixels.
struct DisplayArea {
    QRectF geometry;
    std::optional<QRectF> available;

    // The visible area, else the full one.
    QRectF usable() const { return available.value_or(geometry); }
};

// The displays, the primary one and the one under the pointer.
class Displays {
public:
    virtual ~Displays() = default;
    // In the platform's order; throws PlatformError when they cannot be listed.
    virtual QList<DisplayArea> displays() const = 0;
    virtual std::optional<DisplayArea> primary() const = 0;
    // None when the pointer's place is unknown (Wayland, offscreen).
    virtual std::optional<DisplayArea> underPointer() const = 0;
    // False where the compositor alone places windows (Wayland): only the
    // size and the maximised state are restored then.
    virtual bool placesWindows() const = 0;
};

// QGuiApplication's screens.
class QtDisplays : public Displays {
public:
    QList<DisplayArea> displays() const override;
    std::optional<DisplayArea> primary() const override;
    std::optional<DisplayArea> underPointer() const override;
    bool placesWindows() const override;
};

} // namespace kestro
