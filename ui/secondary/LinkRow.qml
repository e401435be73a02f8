import QtQuick
import Kestro.Secondary

// A row that leads out of the program: a coloured badge, title over
// subtitle, and an "open" arrow at the end.
Item {
    id: root
    property string icon: ""
    property color accent: Decor.accent
    property string title: ""
    property string subtitle: ""
    property bool iconMirrored: false
    signal opened()
    implicitHeight: 56
    Rectangle {
        id: badge
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 34
        radius: 9
        color: root.accent
        Glyph {
            anchors.centerIn: parent
            name: root.icon
            size: 18
            color: "white"
            transform: Scale { origin.x: 9; xScale: root.iconMirrored && root.LayoutMirroring.enabled ? -1 : 1 }
        }
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 12
        anchors.right: arrow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text { width: parent.width; text: root.title; color: Decor.foreground; font.pixelSize: 14; font.weight: Font.DemiBold; horizontalAlignment: Text.AlignLeft }
        Text { width: parent.width; text: root.subtitle; color: Decor.muted; font.pixelSize: 12; elide: Text.ElideRight; horizontalAlignment: Text.AlignLeft }
    }
    Glyph {
        id: arrow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xF56D
        size: 16
        color: Decor.muted
        transform: Scale { origin.x: 8; xScale: root.LayoutMirroring.enabled ? -1 : 1 }
    }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.opened() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
