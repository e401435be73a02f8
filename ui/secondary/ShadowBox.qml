pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects

// Draws a list of shadows (Decor.cardShadows) under a rounded box.
Item {
    id: root
    property var shadows: []
    property real radius: 12
    Repeater {
        model: root.shadows
        RectangularGlow {
            required property var modelData
            x: -modelData.spread
            y: modelData.dy - modelData.spread
            width: root.width + 2 * modelData.spread
            height: root.height + 2 * modelData.spread
            glowRadius: modelData.blur / 2
            spread: 0.1
            cornerRadius: root.radius + glowRadius
            color: modelData.color
        }
    }
}
