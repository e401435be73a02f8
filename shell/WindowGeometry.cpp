/*
 * Works out where a window goes and how large it is from plain rectangles, without touching a
 * window or keeping state. Sizes are first limited to the display's usable area, and positions are
 * then derived from the limited size, so the order matters in fitBoundsToDisplay.
 */
#include "shell/WindowGeometry.h"

#include <algorithm>

namespace kestro {

double clampToDisplay(double value, double minimum, double available)
{
    // The lower limit gives way on small displays, and the upper one never drops below it, as
    // std::clamp requires. With a minimum of 700, a value of 860 stays 860 on a width of 1920,
    // becomes 770 on 1100, 700 on 900 and 600 on 600.
    const double lower = std::min(minimum, available);
    const double upper = std::max(lower, 0.7 * available);
    return std::clamp(value, lower, upper);
}

std::optional<QRectF> fitBoundsToDisplay(const QRectF &bounds, const QList<DisplayArea> &displays)
{
    for (const DisplayArea &display : displays) {
        const QRectF area = display.usable();
        if (area.width() <= 0 || area.height() <= 0)
            continue;
        // Rectangles that do not meet intersect to an empty one, so a window left on a missing
        // display fails this test.
        const QRectF shown = bounds.intersected(area);
        if (shown.width() < kMinimumOverlap.width() || shown.height() < kMinimumOverlap.height())
            continue;
        const double w = std::clamp(bounds.width(), std::min(kMinimumWindowSize.width(), area.width()), area.width());
        const double h =
            std::clamp(bounds.height(), std::min(kMinimumWindowSize.height(), area.height()), area.height());
        // On an area from 0 to 1920, a window 860 wide at 1500 moves left to 1060.
        const double left = std::clamp(bounds.left(), area.left(), std::max(area.left(), area.right() - w));
        const double top = std::clamp(bounds.top(), area.top(), std::max(area.top(), area.bottom() - h));
        return QRectF(left, top, w, h);
    }
    return std::nullopt;
}

QSizeF defaultWindowSize(const std::optional<DisplayArea> &primary)
{
    if (!primary)
        return kDefaultWindowSize;
    const QRectF area = primary->usable();
    if (area.width() <= 0 || area.height() <= 0)
        return kDefaultWindowSize;
    return {clampToDisplay(kDefaultWindowSize.width(), kMinimumWindowSize.width(), area.width()),
            clampToDisplay(kDefaultWindowSize.height(), kMinimumWindowSize.height(), area.height())};
}

QRectF centredIn(QSizeF size, const QRectF &area)
{
    return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QRectF bottomRightIn(QSizeF size, const QRectF &area)
{
    // A size larger than the area is pinned to its left or top edge and runs over on the opposite
    // side.
    const double left = std::max(area.left(), area.right() - size.width());
    const double top = std::max(area.top(), area.bottom() - size.height());
    return QRectF(left, top, size.width(), size.height());
}

} // namespace kestro
