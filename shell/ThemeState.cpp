/*
 * Holds the light or dark choice and builds the matching colours. The choice is kept twice, in the
 * ThemeState object and in a process-wide flag for code that cannot reach the object, and both are
 * written together. Colours are built from the choice on each read, so there is no stored set to
 * refresh.
 */
#include "shell/ThemeState.h"

namespace kestro {

namespace {
bool g_dark = true;
}

bool processIsDark()
{
    return g_dark;
}

QVariantMap AppTheme::toVariantMap() const
{
    return {
        {QStringLiteral("dark"), dark},
        {QStringLiteral("primary"), primary},
        {QStringLiteral("onPrimary"), onPrimary},
        {QStringLiteral("secondary"), secondary},
        {QStringLiteral("onSecondary"), onSecondary},
        {QStringLiteral("error"), error},
        {QStringLiteral("onError"), onError},
        {QStringLiteral("surface"), surface},
        {QStringLiteral("onSurface"), onSurface},
        {QStringLiteral("secondaryText"), secondaryText},
        {QStringLiteral("outline"), outline},
        {QStringLiteral("pageBackground"), pageBackground},
        {QStringLiteral("topBar"), topBar},
        {QStringLiteral("card"), card},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("iconSize"), iconSize},
    };
}

AppTheme buildAppTheme(bool dark)
{
    AppTheme t;
    t.dark = dark;
    // The accents and the white on them are shared by both themes. QColor ignores the alpha bits
    // of such a value, so six digits give an opaque colour.
    t.primary = QColor(0x14B8A6);
    t.secondary = QColor(0x5EEAD4);
    t.error = QColor(0xE04444);
    t.onPrimary = t.onSecondary = t.onError = QColor(Qt::white);
    if (dark) {
        t.surface = QColor(0x111316);
        t.onSurface = QColor(0xF4F1EA);
        t.secondaryText = QColor(0x5C6B69);
        t.outline = QColor(0x22282B);
        t.pageBackground = QColor(0x060809);
        t.topBar = QColor(0x16181C);
        t.card = QColor(0x13171A);
        t.icon = QColor(0x8FA19E);
    } else {
        t.surface = QColor(0xFFFFFF);
        t.onSurface = QColor(0x08110F);
        t.secondaryText = QColor(0x56645F);
        t.outline = QColor(0xD3DBD8);
        t.pageBackground = QColor(0xE3E8E6);
        t.topBar = QColor(0xE6E3DB);
        t.card = QColor(0xFFFFFF);
        t.icon = QColor(0x33413E);
    }
    return t;
}

ThemeState::ThemeState(QObject *parent) : QObject(parent)
{
    // A new object sets the process-wide flag back to dark, whatever an earlier one left there.
    g_dark = m_dark;
}

void ThemeState::setDark(bool dark)
{
    // Emitted before either flag is written, so directly connected slots still read the old
    // colours. Setting the current value again skips this signal but still emits changed().
    if (dark != m_dark)
        Q_EMIT aboutToSwitch();
    m_dark = dark;
    g_dark = dark;
    Q_EMIT changed();
}

} // namespace kestro
