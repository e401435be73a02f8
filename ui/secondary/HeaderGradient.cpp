/*
 * Draws a drifting, theme-dependent gradient into a box whose bottom corners are rounded. The
 * three setters share one pattern: ignore an equal value, store a new one, emit the change and
 * schedule a repaint. paint() then derives the whole picture from those fields and the item's
 * current size, and keeps nothing between calls.
 */
#include "ui/secondary/HeaderGradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestro {

HeaderGradient::HeaderGradient(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void HeaderGradient::setDrift(double drift)
{
    if (drift == m_drift)
        return;
    m_drift = drift;
    Q_EMIT driftChanged();
    update();
}

void HeaderGradient::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
    update();
}

void HeaderGradient::setRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void HeaderGradient::paint(QPainter *painter)
{
    const double w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    // From the alignment (−1 + 0.6 e, −1) to (1 + 0.4 e, 1) of the box.
    QLinearGradient gradient(QPointF(0.3 * m_drift * w, 0), QPointF((1 + 0.2 * m_drift) * w, h));
    if (m_dark) {
        gradient.setStops(
            {{0, QColor(0x010D0C)}, {1.0 / 3, QColor(0x032420)}, {2.0 / 3, QColor(0x074640)}, {1, QColor(0x0B6A62)}});
    } else {
        gradient.setStops({{0, QColor(0x021715)},
                           {0.25, QColor(0x05302C)},
                           {0.5, QColor(0x0A4F48)},
                           {0.75, QColor(0x0D6E66)},
                           {1, QColor(0x13A596)}});
    }
    // A box rounded at every corner, its top corners above the item: only
    // the bottom ones show.
    QPainterPath shape;
    // The cap at half the shorter side keeps the curves from meeting: 400 by 60 with a radius of
    // 40 gives r = 30, so the shape spans y from -30 to 60 and its top curves end exactly at y =
    // 0.
    const double r = qMin(m_radius, qMin(w, h) / 2);
    shape.addRoundedRect(QRectF(0, -r, w, h + r), r, r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawPath(shape);
}

} // namespace kestro
