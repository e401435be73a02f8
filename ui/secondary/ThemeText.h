#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestro {

// The WCAG contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// Text in a status colour on the light theme's white: the teal, accent,
// green and amber are too pale to read there (1.5 to 2.6 : 1), so their text
// takes a darker shade of the same hue. Fills and borders keep the colour;
// any other colour is returned as it is.
QColor lightThemeTextColor(const QColor &color);

class ThemeText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // `color` for text in the given theme.
    Q_INVOKABLE static QColor text(const QColor &color, bool dark) { return dark ? color : lightThemeTextColor(color); }
    static ThemeText *create(QQmlEngine *, QJSEngine *) { return new ThemeText; }
};

} // namespace kestro
