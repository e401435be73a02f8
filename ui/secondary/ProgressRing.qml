import QtQuick
import Kestro.Secondary

// The ring element that ProgressRingPainter paints. The painter reaches past
// the ring's square so the glow fades out instead of ending at its edge.
Item {
    id: root
    property real value: 0
    implicitWidth: 108
    implicitHeight: 108
    ProgressRingPainter {
        objectName: "ringPainter"
        anchors.fill: root // not parent: the QML tools do not see that a painted item is an Item
        anchors.margins: -bleed
        bleed: 26
        value: root.value
        dark: Decor.dark
    }
}
