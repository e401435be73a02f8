#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestro {

// Paints the ring of a progress ring: a track circle, and from twelve
// o'clock clockwise a blurred glow and a sweep-shaded arc of value × 360°.
class ProgressRingPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // Room on every side of the ring's square that only the glow reaches.
    Q_PROPERTY(double bleed READ bleed WRITE setBleed NOTIFY bleedChanged)
public:
    explicit ProgressRingPainter(QQuickItem *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    double bleed() const { return m_bleed; }
    void setBleed(double bleed);

    void paint(QPainter *painter) override;

signals:
    void valueChanged();
    void darkChanged();
    void bleedChanged();

private:
    double m_value = 0;
    bool m_dark = true;
    double m_bleed = 0;
};

} // namespace kestro
