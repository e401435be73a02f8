/*
 * Paints a circular progress ring: a faint full track, a blurred glow and a gradient arc on top.
 * The setters store a changed value, emit its signal and schedule a repaint. paint() draws the
 * glow arc into a temporary image, softens it with blur() and lays it under the sharp arc, both
 * with the same start and span.
 */
#include "ui/secondary/ProgressRingPainter.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QtMath>

namespace kestro {

namespace {

// Three box passes approximate a Gaussian of this sigma.
void blur(QImage &image, double sigma)
{
    // A sigma of 8 gives a radius of 8, so each pass averages a window of 17 pixels.
    const int radius = qMax(1, qRound(sigma * 0.94));
    const int w = image.width(), h = image.height();
    QList<QRgb> line;
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        line.resize(n);
        for (int l = 0; l < lines; ++l) {
            auto px = [&](int i) -> QRgb & {
                return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                                  : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
            };
            // Works from a copy, because the loop below overwrites pixels whose old values must
            // still be subtracted from the running sums.
            for (int i = 0; i < n; ++i)
                line[i] = px(i);
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                // Positions beyond the edge add nothing, yet the divisor stays the full window
                // size, so they count as transparent and the glow fades out there.
                if (i < 0 || i >= n)
                    return;
                const QRgb c = line[i];
                sum[0] += sign * qAlpha(c);
                sum[1] += sign * qRed(c);
                sum[2] += sign * qGreen(c);
                sum[3] += sign * qBlue(c);
            };
            for (int i = -radius; i <= radius; ++i)
                add(i, 1);
            const int size = 2 * radius + 1;
            // Each step writes the average, then slides the window by one pixel, so the cost per
            // pixel does not grow with the radius. The sums are held alpha first, while qRgba()
            // takes alpha last.
            for (int i = 0; i < n; ++i) {
                px(i) = qRgba(sum[1] / size, sum[2] / size, sum[3] / size, sum[0] / size);
                add(i - radius, -1);
                add(i + radius + 1, 1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

} // namespace

ProgressRingPainter::ProgressRingPainter(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ProgressRingPainter::setValue(double value)
{
    if (qFuzzyCompare(value, m_value))
        return;
    m_value = value;
    Q_EMIT valueChanged();
    update();
}

void ProgressRingPainter::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
    update();
}

void ProgressRingPainter::setBleed(double bleed)
{
    if (qFuzzyCompare(bleed, m_bleed))
        return;
    m_bleed = bleed;
    Q_EMIT bleedChanged();
    update();
}

void ProgressRingPainter::paint(QPainter *painter)
{
    const double w = width();
    // The 8 pixels leave room for half of the widest stroke, which is 6 for the glow pen. A width
    // of 200 with a bleed of 20 gives r = 72.
    const double r = w / 2 - m_bleed - 8;
    if (r <= 0)
        return;
    const QPointF centre(w / 2, height() / 2);
    const QRectF square(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    painter->setRenderHint(QPainter::Antialiasing);

    QColor track = m_dark ? QColor(255, 255, 255) : QColor(0x08110F);
    track.setAlphaF(0.08);
    painter->setPen(QPen(track, 7));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(square);

    // Returning only after the track is drawn keeps an empty ring visible.
    if (m_value <= 0)
        return;
    const double v = qMin(m_value, 1.0);
    // Qt counts degrees anticlockwise from three o'clock, in sixteenths.
    const int start = 90 * 16;
    // A negative span runs clockwise: 0.25 gives -1440, a quarter turn from the top to three
    // o'clock.
    const int span = -qRound(v * 360 * 16);

    // Premultiplied colours let blur() average the channels separately without transparent pixels
    // tinting the edge.
    QImage glow(qCeil(w), qCeil(height()), QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        // The inner scope ends this painter before blur() writes to the image's pixels directly.
        QPainter g(&glow);
        g.setRenderHint(QPainter::Antialiasing);
        QColor c(0x2DD4BF);
        c.setAlphaF(0.45);
        g.setPen(QPen(c, 12, Qt::SolidLine, Qt::RoundCap));
        g.drawArc(square, start, span);
    }
    blur(glow, 8);
    painter->drawImage(QPointF(0, 0), glow);

    // Clockwise from the top: #0D6E66 at the start, #5EEAD4 a full turn on.
    QConicalGradient sweep(centre, 90);
    // The gradient runs anticlockwise from the top, against the arc, so its stops are listed from
    // the end colour back to the start colour.
    sweep.setColorAt(0.0, QColor(0x5EEAD4));
    sweep.setColorAt(0.5, QColor(0x14B8A6));
    sweep.setColorAt(1.0, QColor(0x0D6E66));
    painter->setPen(QPen(QBrush(sweep), 7, Qt::SolidLine, Qt::RoundCap));
    painter->drawArc(square, start, span);
}

} // namespace kestro
