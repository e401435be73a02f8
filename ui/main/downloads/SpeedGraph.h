#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace kestro {

// A small line chart of a download's recent speeds (KB/s, oldest first):
// a curved teal line over a fading fill, no axes or grid.
class SpeedGraph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<double> samples READ samples WRITE setSamples NOTIFY samplesChanged)
public:
    static constexpr double smoothness = 0.3;

    explicit SpeedGraph(QQuickItem *parent = nullptr);

    QList<double> samples() const { return m_samples; }
    void setSamples(const QList<double> &samples);

    // The top of the y axis: 1.2 x the largest sample, or 1 when that is not above 0.
    static double axisTop(const QList<double> &samples);
    // Where each sample is drawn in an area of `size`; none with fewer than 2.
    static QList<QPointF> points(const QList<double> &samples, QSizeF size);
    // The curve through the points.
    static QPainterPath linePath(const QList<QPointF> &points);

    void paint(QPainter *painter) override;

signals:
    void samplesChanged();

private:
    QList<double> m_samples;
};

} // namespace kestro
