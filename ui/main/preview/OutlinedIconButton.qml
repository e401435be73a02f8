import QtQuick
import Kestro.Secondary

// A square outlined icon button beside the card's download button.
PressScale {
    id: root
    property string glyph: ""
    property color tone: Decor.accent
    tapEnabled: true
    pressedScale: 0.9
    implicitWidth: 48
    implicitHeight: 48
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: hover.hovered ? Decor.alpha(root.tone, 0.10) : "transparent"
        border.width: 1.2
        border.color: Decor.alpha(root.tone, 0.6)
    }
    Glyph { anchors.centerIn: parent; text: root.glyph; size: 20; color: root.tone }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
}
