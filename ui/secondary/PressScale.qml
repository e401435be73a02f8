import QtQuick
import Kestro.Secondary

// Shrinks while a pointer is down and springs back when it lifts. With
// `tapEnabled` it takes taps over its whole area and emits tapped();
// otherwise its children handle them.
Item {
    id: root
    property real pressedScale: 0.93
    property bool tapEnabled: false
    readonly property bool pressed: points.active || taps.pressed
    signal tapped()

    onPressedChanged: {
        spring.stop()
        spring.to = pressed ? pressedScale : 1.0
        spring.duration = Motion.ms(pressed ? 110 : 520)
        spring.easing = pressed ? Motion.easing("easeOut") : Motion.easing("elasticOut")
        spring.start()
    }
    NumberAnimation { id: spring; target: root; property: "scale" }

    // On top of the children, so a press is seen before a child takes it;
    // the point handler only watches and lets the press go on below.
    Item {
        anchors.fill: parent
        z: 1000
        PointHandler { id: points; enabled: !root.tapEnabled }
        TapHandler {
            id: taps
            enabled: root.tapEnabled
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: root.tapped()
        }
    }
}
