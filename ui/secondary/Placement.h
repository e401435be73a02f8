#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestro {

// Where a popup menu of `menu` size opens for an anchor point (window
// coordinates) inside a window of `window` size: its top corner at the anchor
// (the top-left one, or the top-right one right to left), shifted back inside
// the window with `margin` pixels to spare, and lifted above the anchor when
// it does not fit below.
QPointF popupMenuPosition(QPointF anchor, QSizeF menu, QSizeF window, bool rightToLeft, double margin = 8);

// A draggable bottom sheet's height as a fraction of the window. While
// dragged it follows the pointer up to `max`, and below `min` as it goes;
// released below `min` it closes, otherwise it rests where it is.
struct SheetDrag {
    double initial = 0.5;
    double min = 0.25;
    double max = 1.0;

    // The fraction shown after dragging down by `pixels` (up is negative)
    // from `startFraction`, in a window `windowHeight` high.
    double follow(double startFraction, double pixels, double windowHeight) const;
    bool closesOnRelease(double fraction) const { return fraction < min - 1e-9; }
};

// The clock dial of the time picker: the value under a point at (dx, dy)
// from the dial's centre (y down) on a dial of `radius`. Hours: twelve
// positions clockwise from the top, the outer ring 0 to 11, the inner ring
// (nearer than 0.68 of the radius) 12 to 23. Minutes: 0 to 59, one a 6°.
int clockDialValue(double dx, double dy, double radius, bool minutes);
// Where value `value` sits on the dial, as (dx, dy) from the centre.
QPointF clockDialPoint(int value, double radius, bool minutes);

// The placement rules for QML.
class Placement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    Q_INVOKABLE static QPointF menuPosition(QPointF anchor, QSizeF menu, QSizeF window, bool rightToLeft)
    {
        return popupMenuPosition(anchor, menu, window, rightToLeft);
    }
    Q_INVOKABLE static double sheetFollow(double startFraction, double pixels, double windowHeight, double min,
                                          double max)
    {
        return SheetDrag{startFraction, min, max}.follow(startFraction, pixels, windowHeight);
    }
    Q_INVOKABLE static int dialValue(double dx, double dy, double radius, bool minutes)
    {
        return clockDialValue(dx, dy, radius, minutes);
    }
    Q_INVOKABLE static QPointF dialPoint(int value, double radius, bool minutes)
    {
        return clockDialPoint(value, radius, minutes);
    }
    Q_INVOKABLE static bool sheetCloses(double fraction, double min)
    {
        return SheetDrag{fraction, min, 1}.closesOnRelease(fraction);
    }
    static Placement *create(QQmlEngine *, QJSEngine *) { return new Placement; }
};

} // namespace kestro
