import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// The 7-pixel "live" dot whose glow breathes over 1.4 s each way.
Item {
    id: root
    property real t: 0
    readonly property real x_: Motion.curve("easeInOut", t)
    width: 7
    height: 7

    SequentialAnimation on t {
        running: Motion.enabled
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 1400 }
        NumberAnimation { from: 1; to: 0; duration: 1400 }
    }
    RectangularGlow {
        anchors.fill: dot
        glowRadius: (4 + 6 * root.x_) / 2 + 0.5 + 1.5 * root.x_
        cornerRadius: width / 2 + glowRadius
        color: Decor.alpha(Decor.accent, 0.25 + 0.35 * root.x_)
    }
    Rectangle { id: dot; anchors.fill: parent; radius: width / 2; color: Decor.accent }
}
