import QtQuick
import Kestro.Secondary

// A flat text button of the dialogs.
PressScale {
    id: root
    property string label: ""
    property color tone: Decor.accent
    signal clicked()
    tapEnabled: true
    pressedScale: 0.95
    onTapped: clicked()
    implicitWidth: text.implicitWidth + 28
    implicitHeight: 38
    Rectangle { anchors.fill: parent; radius: 10; color: hover.hovered ? Decor.alpha(root.tone, 0.10) : "transparent" }
    Text {
        id: text
        anchors.centerIn: parent
        text: root.label
        color: root.tone
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
}
