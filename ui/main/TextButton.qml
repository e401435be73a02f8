import QtQuick
import Kestro.Secondary

// A flat text button of the dialogs, with an optional icon before the label.
PressScale {
    id: root
    property string label: ""
    property string icon: ""
    property color tone: Decor.accent
    signal clicked()
    tapEnabled: true
    pressedScale: 0.95
    onTapped: clicked()
    implicitWidth: row.implicitWidth + 28
    implicitHeight: 38
    Rectangle { anchors.fill: parent; radius: 10; color: hover.hovered ? Decor.alpha(root.tone, 0.10) : "transparent" }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Glyph {
            visible: root.icon !== ""
            name: root.icon
            size: 17
            color: root.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: text
            text: root.label
            color: root.tone
            font.pixelSize: 14
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
}
