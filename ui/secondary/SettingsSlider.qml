import QtQuick
import QtQuick.Controls
import Kestro.Secondary

// A slider of whole steps in the accent colour. While it is held or the
// pointer is over it, a bubble over the thumb shows the value.
Slider {
    id: root
    stepSize: 1
    snapMode: Slider.SnapAlways
    hoverEnabled: true
    implicitHeight: 36

    background: Rectangle {
        x: root.leftPadding
        y: root.topPadding + root.availableHeight / 2 - height / 2
        width: root.availableWidth
        height: 4
        radius: 2
        color: Decor.alpha(Decor.accent, 0.22)
        Rectangle {
            // The part before the thumb, from the start edge.
            x: root.mirrored ? root.visualPosition * parent.width : 0
            width: (root.mirrored ? 1 - root.visualPosition : root.visualPosition) * parent.width
            height: parent.height
            radius: 2
            color: Decor.accent
        }
    }

    handle: Rectangle {
        x: root.leftPadding + root.visualPosition * (root.availableWidth - width)
        y: root.topPadding + root.availableHeight / 2 - height / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 9
        color: Decor.accent
        scale: root.pressed ? 1.15 : 1
        Behavior on scale { NumberAnimation { duration: Motion.ms(120) } }

        Rectangle {
            objectName: root.objectName + ":value"
            visible: root.pressed || root.hovered
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            anchors.bottomMargin: 6
            width: Math.max(24, label.implicitWidth + 12)
            height: 22
            radius: 11
            color: Decor.accent
            Text {
                id: label
                anchors.centerIn: parent
                text: Math.round(root.value)
                color: "white"
                font.pixelSize: 12
                font.bold: true
            }
        }
    }
}
