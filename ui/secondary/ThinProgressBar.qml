import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// A pill-shaped bar filled from the leading edge by `value` (clamped to 0..1).
Item {
    id: root
    property real value: 0
    property bool dark: Decor.dark
    readonly property real fraction: Math.max(0, Math.min(1, value))
    implicitHeight: 3

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.dark ? "#22282B" : "#D3DBD8"
    }
    RectangularGlow {
        anchors.fill: fill
        visible: root.fraction > 0
        glowRadius: 3
        cornerRadius: height / 2 + glowRadius
        color: Decor.alpha(Decor.accent, 0.5)
    }
    Rectangle {
        id: fill
        // The leading edge follows the layout direction.
        x: root.LayoutMirroring.enabled ? root.width - width : 0
        width: root.fraction * root.width
        height: root.height
        visible: root.fraction > 0
        radius: height / 2
        // Dark at the leading edge, light at the moving end, either way.
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: root.LayoutMirroring.enabled ? 1 : 0; color: Decor.accentDark }
            GradientStop { position: 0.5; color: Decor.accent }
            GradientStop { position: root.LayoutMirroring.enabled ? 0 : 1; color: Decor.accentLight }
        }
    }
}
