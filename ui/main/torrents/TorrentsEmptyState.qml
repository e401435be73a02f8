import QtQuick
import Kestro.Secondary
import Kestro.Main

// The torrents tab with no torrent: an icon in its circle, the tab's name
// and a button that opens the add-torrent sheet.
Item {
    id: root
    objectName: "torrentsEmptyState"
    readonly property color secondaryGrey: Decor.dark ? "#8FA19E" : "#33413E"
    readonly property color mutedGrey: Decor.dark ? "#5C6B69" : "#56645F"
    Column {
        anchors.centerIn: parent
        spacing: 0
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 80
            height: 80
            radius: 40
            border.width: 1
            border.color: Decor.alpha(Decor.dark ? "#22282B" : "#D3DBD8", 0.6)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(0.078, 0.722, 0.651, 0.15) }
                GradientStop { position: 1; color: Qt.rgba(0.369, 0.918, 0.831, 0.08) }
            }
            Glyph { anchors.centerIn: parent; text: "\ue2c4"; size: 36; color: root.mutedGrey } // cloud_download
        }
        Item { width: 1; height: 16 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Ui.texts.t("torrents", Ui.texts.lang)
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.secondaryGrey
        }
        Item { width: 1; height: 6 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Ui.texts.t("addTorrent", Ui.texts.lang)
            font.pixelSize: 12
            color: root.mutedGrey
        }
        Item { width: 1; height: 16 }
        PressScale {
            objectName: "emptyAddTorrent"
            anchors.horizontalCenter: parent.horizontalCenter
            tapEnabled: true
            pressedScale: 0.93
            width: addRow.implicitWidth + 32
            height: 40
            onTapped: Ui.homeScreenModel.openAddTorrentSheet()
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: Decor.alpha(Decor.accent, 0.5)
            }
            Row {
                id: addRow
                anchors.centerIn: parent
                spacing: 6
                Glyph { anchors.verticalCenter: parent.verticalCenter; name: "add"; size: 18; color: Decor.readable(Decor.accent) }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Ui.texts.t("addTorrent", Ui.texts.lang)
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Decor.readable(Decor.accent)
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
