/*
 * Computes positions for popup menus, a draggable sheet and a clock dial from the arguments and,
 * for the sheet, its limits. clockDialValue() and clockDialPoint() undo each other, so their
 * angles and ring radii must change together.
 */
#include "ui/secondary/Placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestro {

QPointF popupMenuPosition(QPointF anchor, QSizeF menu, QSizeF window, bool rightToLeft, double margin)
{
    double x = rightToLeft ? anchor.x() - menu.width() : anchor.x();
    const double maxX = window.width() - margin - menu.width();
    // The margin is applied last, so a menu wider than the window still starts at it. In a 400
    // wide window with margin 8, a 200 wide menu at x = 300 moves to 192.
    x = std::max(margin, std::min(x, maxX));
    double y = anchor.y();
    if (y + menu.height() > window.height() - margin) {
        // Above the anchor when there is room, else as low as it fits.
        const double above = anchor.y() - menu.height();
        y = above >= margin ? above : window.height() - margin - menu.height();
    }
    y = std::max(margin, y);
    return {x, y};
}

double SheetDrag::follow(double startFraction, double pixels, double windowHeight) const
{
    if (windowHeight <= 0)
        return startFraction;
    // The floor is 0 rather than min so that a drag can go low enough to close the sheet: 0.5
    // dragged down 180 of 600 pixels gives 0.2.
    return std::clamp(startFraction - pixels / windowHeight, 0.0, max);
}

namespace {

constexpr double kInnerRing = 0.68;

} // namespace

int clockDialValue(double dx, double dy, double radius, bool minutes)
{
    // Clockwise from the top, 0 to 360.
    double angle = std::atan2(dx, -dy) * 180 / std::numbers::pi;
    if (angle < 0)
        angle += 360;
    // The remainders below fold the last half step back to the top: 358° rounds to minute 60,
    // which becomes 0.
    if (minutes)
        return int(std::lround(angle / 6)) % 60;
    const int hour = int(std::lround(angle / 30)) % 12;
    const bool inner = std::hypot(dx, dy) < kInnerRing * radius;
    return inner ? hour + 12 : hour;
}

QPointF clockDialPoint(int value, double radius, bool minutes)
{
    const double angle = (minutes ? value * 6.0 : (value % 12) * 30.0) * std::numbers::pi / 180;
    // The two rings lie on either side of kInnerRing, so a placed value reads back as itself: 15
    // at radius 100 sits at (50, 0), nearer than 68.
    const double r = !minutes && value >= 12 ? radius * 0.5 : radius * 0.84;
    return {r * std::sin(angle), -r * std::cos(angle)};
}

} // namespace kestro
