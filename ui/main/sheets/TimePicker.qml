pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// A clock dial for the schedule's time: the hour first, then the minute;
// "HH:mm" chosen, or nothing.
PickerFrame {
    id: root
    property int overlayId: 0
    property var props: ({})
    helpKey: props.helpKey || ""
    property int hour: props.hour || 0
    property int minute: props.minute || 0
    property bool minutes: false
    onCancelled: Ui.overlays.finish(overlayId)
    onConfirmed: Ui.overlays.finish(overlayId, (hour < 10 ? "0" : "") + hour + ":" + (minute < 10 ? "0" : "") + minute)

    function two(v) { return (v < 10 ? "0" : "") + v }

    ColumnLayout {
        width: parent.width
        spacing: 12
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            LayoutMirroring.enabled: false // a time reads hour first everywhere
            Repeater {
                model: [{ text: root.two(root.hour), on: !root.minutes, m: false }, { text: ":", on: false, m: null },
                        { text: root.two(root.minute), on: root.minutes, m: true }]
                delegate: Rectangle {
                    id: part
                    required property var modelData
                    width: part.modelData.m === null ? 16 : 80
                    height: 64
                    radius: 10
                    color: part.modelData.on ? Qt.rgba(0.078, 0.722, 0.651, 0.25) : (part.modelData.m === null ? "transparent" : Qt.rgba(1, 1, 1, 0.08))
                    Text {
                        anchors.centerIn: parent
                        text: part.modelData.text
                        color: part.modelData.on ? root.primary : root.surfaceText
                        font.pixelSize: 40
                    }
                    TapHandler { enabled: part.modelData.m !== null; onTapped: root.minutes = part.modelData.m }
                }
            }
        }
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 256
            implicitHeight: 256
            Rectangle {
                id: dial
                objectName: "clockDial"
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(1, 1, 1, 0.08)
                LayoutMirroring.enabled: false // a clock turns the same way everywhere
                readonly property real r: width / 2
                readonly property int value: root.minutes ? root.minute : root.hour
                readonly property point hand: Placement.dialPoint(value, r, root.minutes)
                Rectangle { x: dial.r - 3; y: dial.r - 3; width: 6; height: 6; radius: 3; color: root.primary }
                Rectangle {
                    width: Math.hypot(dial.hand.x, dial.hand.y)
                    height: 2
                    x: dial.r
                    y: dial.r - 1
                    color: root.primary
                    transformOrigin: Item.Left
                    rotation: Math.atan2(dial.hand.y, dial.hand.x) * 180 / Math.PI
                }
                Rectangle {
                    x: dial.r + dial.hand.x - 18
                    y: dial.r + dial.hand.y - 18
                    width: 36
                    height: 36
                    radius: 18
                    color: root.primary
                }
                Repeater {
                    model: root.minutes ? 12 : 24
                    delegate: Text {
                        required property int index
                        readonly property int value: root.minutes ? index * 5 : index
                        readonly property point at: Placement.dialPoint(value, dial.r, root.minutes)
                        x: dial.r + at.x - width / 2
                        y: dial.r + at.y - height / 2
                        text: root.minutes ? root.two(value) : (value === 0 ? "00" : value)
                        color: value === dial.value ? "#000000" : (root.minutes || value < 12 ? root.surfaceText : Qt.rgba(1, 1, 1, 0.7))
                        font.pixelSize: root.minutes || value < 12 ? 15 : 12
                    }
                }
                function pick(p, release) {
                    const v = Placement.dialValue(p.x - r, p.y - r, r, root.minutes)
                    if (root.minutes) root.minute = v
                    else root.hour = v
                    if (release && !root.minutes) root.minutes = true
                }
                // The dial takes its presses itself (a tap handler's only
                // watched them, and they went on to what lies beneath):
                // press or drag to a value, release to keep it.
                MouseArea {
                    objectName: "clockDialArea"
                    anchors.fill: parent
                    preventStealing: true
                    onPressed: (mouse) => dial.pick(Qt.point(mouse.x, mouse.y), false)
                    onPositionChanged: (mouse) => { if (pressed) dial.pick(Qt.point(mouse.x, mouse.y), false) }
                    onReleased: (mouse) => dial.pick(Qt.point(mouse.x, mouse.y), true)
                }
            }
        }
    }
}
