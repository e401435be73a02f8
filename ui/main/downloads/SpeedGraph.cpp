/*
 * Draws a list of speed samples as a smoothed line with a gradient beneath it. setSamples() stores
 * the list and asks for a repaint; paint() then passes the samples through points(), which scales
 * them by axisTop(), and through linePath(), which joins them with curves.
 */
#include "ui/main/downloads/SpeedGraph.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace kestro {

SpeedGraph::SpeedGraph(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SpeedGraph::setSamples(const QList<double> &samples)
{
    // An equal list neither signals nor repaints.
    if (samples == m_samples)
        return;
    m_samples = samples;
    Q_EMIT samplesChanged();
    update();
}

double SpeedGraph::axisTop(const QList<double> &samples)
{
    if (samples.isEmpty())
        return 1;
    const double top = 1.2 * *std::max_element(samples.begin(), samples.end());
    // The fallback keeps points() from dividing by zero when no sample is above 0.
    return top > 0 ? top : 1;
}

QList<QPointF> SpeedGraph::points(const QList<double> &samples, QSizeF size)
{
    QList<QPointF> out;
    if (samples.size() < 2)
        return out;
    const double top = axisTop(samples);
    const double step = size.width() / double(samples.size() - 1);
    // y grows downwards, and negative samples sit on the bottom edge. Samples 50 and 100 give a
    // top of 120, so in a height of 60 they land at y 35 and y 10.
    for (qsizetype i = 0; i < samples.size(); ++i)
        out.append({i * step, size.height() * (1 - std::max(0.0, samples[i]) / top)});
    return out;
}

QPainterPath SpeedGraph::linePath(const QList<QPointF> &pts)
{
    QPainterPath path;
    if (pts.isEmpty())
        return path;
    path.moveTo(pts.first());
    for (qsizetype i = 1; i < pts.size(); ++i) {
        // Indexes are clamped at both ends, where a missing neighbour is replaced by the end point
        // itself. At an inner point the curves on either side use the same offset, so they join
        // without a corner.
        const QPointF prev2 = pts[std::max<qsizetype>(0, i - 2)], prev = pts[i - 1], cur = pts[i];
        const QPointF next = pts[std::min(pts.size() - 1, i + 1)];
        path.cubicTo(prev + (cur - prev2) * smoothness / 2, cur - (next - prev) * smoothness / 2, cur);
    }
    return path;
}

void SpeedGraph::paint(QPainter *painter)
{
    const QList<QPointF> pts = points(m_samples, size());
    if (pts.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor teal(0x14, 0xB8, 0xA6);
    const QPainterPath line = linePath(pts);

    // The outline is closed on a copy, so the stroke below follows the curve alone and not the
    // sides and bottom of the fill.
    QPainterPath area = line;
    area.lineTo(pts.last().x(), height());
    area.lineTo(pts.first().x(), height());
    area.closeSubpath();
    QLinearGradient fill(0, 0, 0, height());
    QColor top = teal, bottom = teal;
    top.setAlphaF(0.25);
    bottom.setAlphaF(0);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter->fillPath(area, fill);

    QPen pen(teal, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->drawPath(line);
}

} // namespace kestro
