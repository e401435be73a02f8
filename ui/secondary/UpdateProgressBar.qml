import QtQuick
import Kestro.Secondary

// The update views' bar: filled to `fraction` from the leading edge, or,
// with a negative fraction, a segment sliding along it (size unknown).
Item {
    id: root
    property real fraction: -1
    property color tint: Decor.accentLight
    property color track: Decor.alpha(Decor.accentLight, 0.15)
    readonly property bool indeterminate: fraction < 0
    implicitHeight: 4
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: root.track
    }
    Rectangle {
        objectName: "updateBarFill"
        visible: !root.indeterminate
        x: root.LayoutMirroring.enabled ? root.width - width : 0
        width: Math.max(0, Math.min(1, root.fraction)) * root.width
        height: root.height
        radius: 4
        color: root.tint
    }
    Rectangle {
        id: runner
        visible: root.indeterminate
        width: root.width * 0.3
        height: root.height
        radius: 4
        color: root.tint
        NumberAnimation on x {
            running: root.indeterminate && root.visible && Motion.enabled
            from: -runner.width
            to: root.width
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
