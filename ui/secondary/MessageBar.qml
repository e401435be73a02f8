import QtQuick
import Kestro.Secondary

// The window's floating message bar: one short text near the bottom edge,
// fading in and out; the caller decides how long it stays.
Item {
    id: root
    property string text: ""
    property bool shown: false
    objectName: "messageBar"
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    width: Math.min(parent ? parent.width - 32 : 480, Math.max(220, label.implicitWidth + 40))
    height: label.implicitHeight + 24
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: Motion.ms(180) } }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Decor.dark ? "#2A3134" : "#1F2A28"
        border.color: Decor.alpha(Decor.accent, 0.25)
    }
    Text {
        id: label
        objectName: "messageText"
        anchors.centerIn: parent
        width: parent.width - 40
        text: root.text
        color: "#F4F1EA"
        font.pixelSize: 13
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
