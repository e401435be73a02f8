pragma Singleton
import QtQuick
import Kestro.Secondary

// Colours and shadows shared by every screen; `dark` follows the theme.
QtObject {
    property bool dark: true
    readonly property color accent: "#14B8A6"
    readonly property color accentDark: "#0F766E"
    readonly property color accentLight: "#5EEAD4"
    readonly property color card: dark ? "#131719" : "#FFFFFF"
    readonly property color foreground: dark ? "#F4F1EA" : "#08110F"
    readonly property color muted: dark ? "#8FA19E" : "#33413E"

    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
    // A size, speed or time ("501.5 MB", "1m 12s") kept in its own order
    // inside a right-to-left line: a left-to-right isolate around it.
    function ltr(text) { return text.length > 0 ? "\u2066" + text + "\u2069" : text }
    // A status colour as text: darker shades on the light theme.
    function readable(c) { return ThemeText.text(c, dark) }

    // Each shadow: colour, dy, blur, spread.
    function cardShadows(isDark) {
        return isDark
            ? [{ color: Qt.rgba(0, 0, 0, 0.40), dy: 8, blur: 18, spread: 0 },
               { color: alpha(accent, 0.06), dy: 0, blur: 1, spread: 0.5 }]
            : [{ color: Qt.rgba(0.031, 0.067, 0.059, 0.05), dy: 2, blur: 4, spread: 0 },
               { color: Qt.rgba(0.031, 0.067, 0.059, 0.09), dy: 14, blur: 30, spread: 0 }]
    }
    function activeCardShadows(isDark) {
        return cardShadows(isDark).concat([{ color: alpha(accent, isDark ? 0.22 : 0.18), dy: 10, blur: 30, spread: -4 }])
    }
}
