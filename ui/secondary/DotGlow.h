#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestro {

// The soft shadow around the live dot, painted into a box of fixed size:
// as the dot breathes only the picture changes, never the item's geometry,
// so a step costs the window one frame.
class DotGlow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double dotSize READ dotSize WRITE setDotSize NOTIFY dotSizeChanged)
    Q_PROPERTY(double blur READ blur WRITE setBlur NOTIFY blurChanged)         // px
    Q_PROPERTY(double spread READ spread WRITE setSpread NOTIFY spreadChanged) // px
public:
    explicit DotGlow(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double dotSize() const { return m_dotSize; }
    void setDotSize(double size);
    double blur() const { return m_blur; }
    void setBlur(double blur);
    double spread() const { return m_spread; }
    void setSpread(double spread);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void dotSizeChanged();
    void blurChanged();
    void spreadChanged();

private:
    QColor m_color;
    double m_dotSize = 7;
    double m_blur = 0;
    double m_spread = 0;
};

} // namespace kestro
