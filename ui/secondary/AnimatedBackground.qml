import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// The slowly drifting teal backdrop of the home header (14 s each way). The
// drift moves the gradient by a few pixels a second, so it steps on the
// decorations' beat instead of making the whole window draw at the display's
// rate; the shadow is static. In a still window the drift rests where it
// stands and goes on from there.
Item {
    id: root
    property bool dark: Decor.dark
    readonly property real t: drift.phase
    // In 16 steps each way: a step moves the colours by less than two levels
    // (no visible jump on this dark teal), and the window draws only when the
    // drawn gradient changes (about once a second) rather than at each tick
    // of the clock.
    readonly property real e: Math.round(Motion.curve("easeInOut", t) * 16) / 16
    default property alias content: front.data

    DriftClock {
        id: drift
        period: 14000
        interval: 250
        running: Motion.enabled && Motion.lively && root.visible && root.Window.visibility !== Window.Hidden
                 && root.Window.visibility !== Window.Minimized
    }

    // The shadow stays within the 16 px above the page content, so it
    // never shades what lies below the header.
    RectangularGlow {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 2
        glowRadius: 12
        cornerRadius: 40 + glowRadius
        color: Decor.alpha("#021715", root.dark ? 0.60 : 0.40)
    }
    HeaderGradient {
        anchors.fill: root // not parent: the QML tools do not see that a painted item is an Item
        radius: 40
        drift: root.e
        dark: root.dark
    }
    Item { id: front; anchors.fill: parent }
}
