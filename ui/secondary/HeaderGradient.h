#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestro {

// Paints the home header's backdrop: square top corners, bottom corners
// rounded by `radius`, filled with the teal gradient whose direction `drift`
// (0..1, already eased) turns. A plain painted gradient: it is drawn again
// only when the drift or the theme changes, never with a mask effect.
class HeaderGradient : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double drift READ drift WRITE setDrift NOTIFY driftChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit HeaderGradient(QQuickItem *parent = nullptr);

    double drift() const { return m_drift; }
    void setDrift(double drift);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    double radius() const { return m_radius; }
    void setRadius(double radius);

    void paint(QPainter *painter) override;

signals:
    void driftChanged();
    void darkChanged();
    void radiusChanged();

private:
    double m_drift = 0;
    bool m_dark = true;
    double m_radius = 40;
};

} // namespace kestro
