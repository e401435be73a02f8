import QtQuick
import QtQuick.Controls
import Kestro.Secondary

// A switch row: icon, label, optional hint, switch. It keeps no value: a
// change calls `toggled` with the new one and the row shows whatever is
// stored after the rebuild.
Rectangle {
    id: root
    property string icon: ""
    property string label: ""
    property string hint: ""
    property bool value: false
    property color accent: Decor.accent
    signal toggled(bool on)
    implicitHeight: Math.max(56, labels.implicitHeight + 24)
    radius: 10
    color: Decor.dark ? "#171C1E" : "#F7FAF9"
    border.width: 1
    border.color: Decor.dark ? "#232A2D" : "#E1E8E6"

    // A tap beside the switch toggles too; a tap on the switch is the switch's.
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: (point) => {
            const p = root.mapToItem(sw, point.position)
            if (!sw.contains(p))
                root.toggled(!root.value)
        }
    }
    Glyph {
        id: glyph
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        name: root.icon
        size: 20
        color: root.value ? root.accent : Decor.muted
    }
    Column {
        id: labels
        anchors.left: glyph.right
        anchors.leftMargin: 12
        anchors.right: sw.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: root.label
            color: Decor.foreground
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            objectName: root.objectName + ":hint"
            width: parent.width
            visible: root.hint !== ""
            text: root.hint
            color: Decor.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
    }
    Switch {
        id: sw
        objectName: root.objectName + ":switch"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        checked: root.value
        onToggled: {
            const on = checked
            checked = Qt.binding(() => root.value)
            root.toggled(on)
        }
        indicator: Rectangle {
            implicitWidth: 42
            implicitHeight: 24
            x: sw.leftPadding
            y: (sw.height - height) / 2
            radius: 12
            color: sw.checked ? Decor.alpha(root.accent, 0.35) : (Decor.dark ? "#2A3235" : "#D5DEDB")
            Rectangle {
                objectName: root.objectName + ":knob"
                width: 18
                height: 18
                radius: 9
                y: 3
                // On sits at the far end: the left one right to left.
                x: sw.checked !== sw.mirrored ? parent.width - width - 3 : 3
                color: sw.checked ? root.accent : (Decor.dark ? "#8FA19E" : "#FFFFFF")
                Behavior on x { NumberAnimation { duration: Motion.ms(150) } }
            }
        }
    }
}
