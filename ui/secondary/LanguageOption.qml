import QtQuick
import Kestro.Secondary

// One language chip, always written in its own language; highlighted when
// it is the stored language.
Rectangle {
    id: root
    property string lang: ""
    property string name: ""
    property bool selected: false
    signal chosen(string lang)
    implicitHeight: 40
    implicitWidth: label.implicitWidth + 28
    radius: 8
    border.width: 1
    border.color: selected ? Decor.accent : (Decor.dark ? "#2A3235" : "#D5DEDB")
    color: selected ? Decor.alpha(Decor.accent, 0.12) : "transparent"
    Behavior on color { ColorAnimation { duration: Motion.ms(150) } }
    Behavior on border.color { ColorAnimation { duration: Motion.ms(150) } }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.name
        color: root.selected ? Decor.readable(Decor.accent) : Decor.muted
        font.pixelSize: 14
        font.bold: root.selected
    }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.chosen(root.lang) }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
