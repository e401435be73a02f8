import QtQuick
import Kestro.Secondary

// The busy spinner of every screen: an arc in the accent that turns while
// `running`. Ours rather than the style's BusyIndicator, which on Linux
// draws in its own dark colour whatever palette it is given.
Item {
    id: root
    property bool running: true
    property color color: Decor.accent
    property real stroke: Math.max(2, Math.round(width / 10))
    implicitWidth: 24
    implicitHeight: 24

    Canvas {
        id: arc
        objectName: "spinnerArc"
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = root.color
            ctx.lineWidth = root.stroke
            ctx.lineCap = "round"
            const r = Math.min(width, height) / 2 - root.stroke / 2
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, Math.max(r, 0), 0, Math.PI * 1.5)
            ctx.stroke()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: root
            function onColorChanged() { arc.requestPaint() }
            function onStrokeChanged() { arc.requestPaint() }
        }
        RotationAnimator on rotation {
            running: root.running && root.visible && Motion.enabled
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
