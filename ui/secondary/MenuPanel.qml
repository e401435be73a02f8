pragma ComponentBehavior: Bound
import QtQuick
import Kestro.Secondary

// A popup menu at an anchor point of the window: entries of glyph and label
// in their colour, separators between groups. A click outside dismisses it;
// no press reaches what lies under the menu.
Item {
    id: root
    anchors.fill: parent
    // [{separator, value, label, glyph (a code point) or glyphName, color: {dark, light}}]
    property var entries: []
    property point anchor: Qt.point(0, 0)
    signal chosen(string value)
    signal dismissed()

    PressGuard { onClicked: root.dismissed() }
    Rectangle {
        id: panel
        objectName: "menuPanel"
        // As wide as its longest entry (French labels run long), never wider than the window.
        width: Math.min(Math.max(200, column.widest), root.width - 16)
        height: column.implicitHeight + 16
        readonly property point at: Placement.menuPosition(root.anchor, Qt.size(width, height),
                                                           Qt.size(root.width, root.height), root.LayoutMirroring.enabled)
        // x is given in window terms: mirroring must not move it again.
        LayoutMirroring.enabled: false
        x: at.x
        y: at.y
        radius: 12
        color: Decor.card
        border.width: 1
        border.color: Decor.dark ? "#22282B" : "#D3DBD8"
        PressGuard {} // separators and margins
        Column {
            id: column
            y: 8
            width: parent.width
            readonly property real widest: {
                let w = 0
                for (let i = 0; i < children.length; ++i)
                    w = Math.max(w, children[i].implicitWidth || 0)
                return w
            }
            LayoutMirroring.enabled: root.LayoutMirroring.enabled
            LayoutMirroring.childrenInherit: true
            Repeater {
                model: root.entries
                delegate: Item {
                    id: entry
                    required property var modelData
                    width: column.width
                    // From the label's own width, not the row's: the row is cut to the panel.
                    implicitWidth: modelData.separator ? 0 : 16 + 16 + 12 + label.implicitWidth + 16
                    height: modelData.separator ? 16 : 48
                    objectName: modelData.separator ? "" : "menu:" + modelData.value
                    readonly property color tone: !modelData.color || !modelData.color.dark ? Decor.muted
                                                 : (Decor.dark ? modelData.color.dark : Decor.readable(modelData.color.light))
                    Rectangle {
                        visible: entry.modelData.separator
                        anchors.centerIn: parent
                        width: parent.width - 24
                        height: 1
                        color: Decor.alpha(Decor.foreground, 0.08)
                    }
                    Rectangle {
                        visible: !entry.modelData.separator && hit.containsMouse
                        anchors.fill: parent
                        color: Decor.alpha(entry.tone, 0.10)
                    }
                    Row {
                        id: row
                        visible: !entry.modelData.separator
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        spacing: 12
                        Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: entry.modelData.glyph || 0; name: entry.modelData.glyphName || ""; size: 16; color: entry.tone }
                        Text {
                            id: label
                            objectName: "menuLabel:" + (entry.modelData.value || "")
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, entry.width - 16 - 16 - 12 - 16)
                            elide: Text.ElideRight
                            text: entry.modelData.label || ""
                            font.pixelSize: 14
                            color: entry.tone
                        }
                    }
                    // The whole drawn entry takes the press, so none goes on below.
                    MouseArea {
                        id: hit
                        anchors.fill: parent
                        enabled: !entry.modelData.separator
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.chosen(entry.modelData.value)
                    }
                }
            }
        }
    }
}
