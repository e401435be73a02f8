#pragma once

#include "platform/Displays.h"

#include <QRectF>
#include <QSizeF>
#include <optional>

namespace kestro {

// The placement rules of the main window, as pure functions over the displays.

constexpr QSizeF kMinimumWindowSize{700, 500};
constexpr QSizeF kDefaultWindowSize{860, 600};
// At least this much of the window must be on a display for it to count.
constexpr QSizeF kMinimumOverlap{160, 40};

// `value` clamped into [min(minimum, available), max(that, 0.7 × available)].
double clampToDisplay(double value, double minimum, double available);

// The first display (in the platform's order) that shows at least 160 by 40
// of `bounds` takes the window: its size clamped to the display's visible area
// (not below 700 by 500 where the area allows), then moved inside it. None
// when no display qualifies.
std::optional<QRectF> fitBoundsToDisplay(const QRectF &bounds, const QList<DisplayArea> &displays);

// 860 by 600 within 0.7 of the primary display's visible area; 860 by 600
// when there is no usable primary display.
QSizeF defaultWindowSize(const std::optional<DisplayArea> &primary);

// `size` centred in `area`.
QRectF centredIn(QSizeF size, const QRectF &area);
// `size` in the bottom-right corner of `area`, fully inside it where it fits.
QRectF bottomRightIn(QSizeF size, const QRectF &area);

} // namespace kestro
