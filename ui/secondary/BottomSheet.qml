import QtQuick
import Kestro.Secondary

// A modal sheet rising from the bottom of the window over a scrim. Its height
// is a fraction of the window: `initial` at first, dragged by its handle
// between `min` and `max`; released below `min` it closes. A press on the
// scrim closes it too. `sizeToContent` makes it as high as its content.
Item {
    id: root
    anchors.fill: parent
    property real initial: 0.5
    property real min: 0.25
    property real max: 1.0
    property bool sizeToContent: false
    property real radius: 20
    property color color: Decor.card
    default property alias content: body.data
    readonly property real contentHeight: body.childrenRect.height
    signal dismissed()

    property real fraction: initial
    property real dragStart: 0
    property bool dragging: false

    Scrim {
        color: Qt.rgba(0, 0, 0, 0.45)
        onTapped: root.dismissed()
    }
    Rectangle {
        id: sheet
        objectName: "bottomSheet"
        width: Math.min(parent.width, 900)
        anchors.horizontalCenter: parent.horizontalCenter
        height: root.sizeToContent ? Math.min(parent.height * root.max, body.childrenRect.height + 28)
                                   : parent.height * root.fraction
        y: parent.height - height
        radius: root.radius
        color: root.color
        Behavior on height { enabled: !root.dragging; NumberAnimation { duration: Motion.ms(200); easing: Motion.easing("easeOut") } }
        // Presses on the sheet stay on the sheet, away from the scrim (which
        // closes it) and from the screen under both.
        PressGuard {}
        // Square lower corners.
        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: root.radius; color: root.color }

        Item {
            id: handle
            width: parent.width
            height: 22
            Rectangle {
                anchors.centerIn: parent
                width: 36
                height: 4
                radius: 2
                color: Decor.dark ? "#22282B" : "#D3DBD8"
            }
            DragHandler {
                target: null
                enabled: !root.sizeToContent
                yAxis.enabled: true
                xAxis.enabled: false
                onActiveChanged: {
                    if (active) {
                        root.dragStart = root.fraction
                        root.dragging = true
                    } else {
                        root.dragging = false
                        if (Placement.sheetCloses(root.fraction, root.min))
                            root.dismissed()
                    }
                }
                onTranslationChanged: if (active)
                    root.fraction = Placement.sheetFollow(root.dragStart, translation.y, root.height, root.min, root.max)
            }
        }
        Item {
            id: body
            anchors.top: handle.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            clip: true
        }
    }
}
