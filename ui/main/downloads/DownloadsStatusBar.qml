pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The thin bar under the downloads tab: totals, counters, speed, clearing.
Item {
    id: bar
    objectName: "downloadsStatusBar"
    height: 30
    property real inset: 0
    readonly property color grey: Decor.dark ? "#5C6B69" : "#56645F"

    RectangularGlow {
        anchors.fill: face
        anchors.topMargin: -2
        glowRadius: 4
        color: Qt.rgba(0, 0, 0, Decor.dark ? 0.25 : 0.05)
    }
    Rectangle { id: face; anchors.fill: parent; color: Decor.dark ? "#111316" : "white" }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16 + bar.inset
        anchors.rightMargin: 16 + bar.inset
        spacing: 0
        Text {
            objectName: "statusTotal"
            text: Ui.texts.t("total", Ui.texts.lang) + ": " + Ui.downloads.total
            font.pixelSize: 11
            color: bar.grey
        }
        Repeater {
            model: [
                { n: Ui.downloads.running, glyph: 0xF6DF, tone: "#14B8A6", gap: 10 },
                { n: Ui.downloads.queued, glyph: 0xF7FE, tone: "#5EEAD4", gap: 8 },
                { n: Ui.downloads.paused, glyph: 0xF0056, tone: "#C89A28", gap: 8 },
                { n: Ui.downloads.completed, glyph: 0xF635, tone: "#2DC98A", gap: 8 }
            ]
            delegate: Row {
                id: count
                required property var modelData
                visible: count.modelData.n > 0
                Layout.leftMargin: count.modelData.gap
                spacing: 3
                Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: count.modelData.glyph; size: 12; color: count.modelData.tone }
                Text { anchors.verticalCenter: parent.verticalCenter; text: count.modelData.n; font.pixelSize: 11; color: count.modelData.tone }
            }
        }
        Row {
            visible: Ui.downloads.totalSpeed.length > 0
            Layout.leftMargin: 10
            spacing: 3
            Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xF01B5; size: 12; color: Decor.accent }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.downloads.totalSpeed
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Decor.accent
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "clearDone"
            visible: Ui.downloads.showClearDone
            text: Ui.texts.t("clearDone", Ui.texts.lang)
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: "#E04444"
            TapHandler { onTapped: Ui.downloads.clearDone() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
