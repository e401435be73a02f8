import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// The slowly drifting teal backdrop of the home header (14 s each way).
Item {
    id: root
    property bool dark: Decor.dark
    property real t: 0
    readonly property real e: Motion.curve("easeInOut", t)
    default property alias content: front.data

    SequentialAnimation on t {
        running: Motion.enabled
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 14000 }
        NumberAnimation { from: 1; to: 0; duration: 14000 }
    }

    Item {
        id: shape
        anchors.fill: parent
        visible: false
        Rectangle { anchors.fill: parent; radius: 40 }
        Rectangle { width: parent.width; height: 40 }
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
    LinearGradient {
        anchors.fill: parent
        source: shape
        start: Qt.point((0.6 * root.e) / 2 * width, 0)
        end: Qt.point((2 + 0.4 * root.e) / 2 * width, height)
        gradient: root.dark ? darkStops : lightStops
    }
    Gradient {
        id: darkStops
        GradientStop { position: 0; color: "#010D0C" }
        GradientStop { position: 1 / 3; color: "#032420" }
        GradientStop { position: 2 / 3; color: "#074640" }
        GradientStop { position: 1; color: "#0B6A62" }
    }
    Gradient {
        id: lightStops
        GradientStop { position: 0; color: "#021715" }
        GradientStop { position: 0.25; color: "#05302C" }
        GradientStop { position: 0.5; color: "#0A4F48" }
        GradientStop { position: 0.75; color: "#0D6E66" }
        GradientStop { position: 1; color: "#13A596" }
    }
    Item { id: front; anchors.fill: parent }
}
