pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// What a click on a torrent offers: open the file, open with, open the
// folder. The chosen item's value, or nothing.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    sizeToContent: true
    max: 0.9
    onDismissed: Ui.overlays.finish(overlayId)
    Column {
        objectName: "torrentOpenSheet"
        width: parent.width
        spacing: 2
        Text {
            width: parent.width
            text: root.props.name || ""
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 15
            font.bold: true
            color: Decor.foreground
            horizontalAlignment: Text.AlignLeft
            bottomPadding: 8
        }
        Repeater {
            model: root.props.entries || []
            delegate: PressScale {
                id: item
                required property var modelData
                objectName: "open:" + item.modelData.value
                width: parent.width
                height: 48
                tapEnabled: true
                pressedScale: 0.97
                onTapped: Ui.overlays.finish(root.overlayId, item.modelData.value)
                Rectangle { anchors.fill: parent; radius: 12; color: hover.hovered ? Decor.alpha(Decor.accent, 0.08) : "transparent" }
                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    Glyph {
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: item.modelData.glyph
                        size: 20
                        color: Decor.dark ? item.modelData.color.dark : item.modelData.color.light
                    }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: item.modelData.label; font.pixelSize: 14; color: Decor.foreground }
                }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            }
        }
    }
}
