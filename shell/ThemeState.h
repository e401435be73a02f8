#pragma once

#include <QColor>
#include <QObject>
#include <QVariantMap>

namespace kestro {

// The colours of one theme, as the screens read them.
struct AppTheme {
    bool dark = true;
    QColor primary, onPrimary, secondary, onSecondary, error, onError;
    QColor surface, onSurface, secondaryText, outline, pageBackground, topBar, card, icon;
    int iconSize = 20;

    // Token name to colour (and "dark", "iconSize"), for QML.
    QVariantMap toVariantMap() const;
};

AppTheme buildAppTheme(bool dark);

// Parts of the screens that have no access to the theme object read this.
bool processIsDark();

// The light or dark switch the whole window follows; dark at start.
class ThemeState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY changed)
public:
    explicit ThemeState(QObject *parent = nullptr);

    bool isDark() const { return m_dark; }
    void setDark(bool dark);
    Q_INVOKABLE void toggle() { setDark(!m_dark); }
    QVariantMap colors() const { return buildAppTheme(m_dark).toVariantMap(); }

signals:
    // Before a switch to the other theme, while the old one is on screen.
    void aboutToSwitch();
    void changed();

private:
    bool m_dark = true;
};

} // namespace kestro
