/*
 * Paints a round glow as a radial gradient whose opacity falls off along a Gaussian edge; each
 * property setter ignores an unchanged value, and otherwise stores it, emits its signal and
 * schedules a repaint.
 */
#include "ui/secondary/DotGlow.h"

#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace kestro {

DotGlow::DotGlow(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void DotGlow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void DotGlow::setDotSize(double size)
{
    if (size == m_dotSize)
        return;
    m_dotSize = size;
    Q_EMIT dotSizeChanged();
    update();
}

void DotGlow::setBlur(double blur)
{
    if (blur == m_blur)
        return;
    m_blur = blur;
    Q_EMIT blurChanged();
    update();
}

void DotGlow::setSpread(double spread)
{
    if (spread == m_spread)
        return;
    m_spread = spread;
    Q_EMIT spreadChanged();
    update();
}

void DotGlow::paint(QPainter *painter)
{
    // The glow fills the largest circle that fits the item, so whatever the blur and spread push
    // past that radius is cut off.
    const double reach = std::min(width(), height()) / 2;
    if (reach <= 0 || !m_color.isValid())
        return;
    // A blurred disc: the dot grown by the spread, its edge smoothed by a
    // Gaussian whose sigma follows the blur as shadows usually take it.
    const double edge = m_dotSize / 2 + m_spread;
    // The floor of 0.5 keeps the division below away from zero, even for a negative blur.
    const double sigma = std::max(0.5, m_blur * 0.57735 + 0.5);
    QRadialGradient gradient(QPointF(width() / 2, height() / 2), reach);
    constexpr int steps = 24;
    for (int i = 0; i <= steps; ++i) {
        const double d = reach * i / steps;
        // Cover is one half exactly at the edge: a size of 7 with no spread puts that at 3.5, near
        // 1 inside and near 0 outside.
        const double cover = 0.5 * std::erfc((d - edge) / (sigma * std::sqrt(2.0)));
        QColor c = m_color;
        c.setAlphaF(float(m_color.alphaF() * std::clamp(cover, 0.0, 1.0)));
        gradient.setColorAt(double(i) / steps, c);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawEllipse(QPointF(width() / 2, height() / 2), reach, reach);
}

} // namespace kestro
