pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The files of the pending torrent, each with its box; or, for a magnet link
// still waiting for its metadata, a hint. `props.sheet` holds the selection.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    readonly property var sheet: props.sheet
    readonly property color thinBorder: Decor.dark ? "#22282B" : "#D3DBD8"
    readonly property color mutedGrey: Decor.dark ? "#5C6B69" : "#56645F"
    initial: 0.6
    min: 0.4
    max: 0.9
    onDismissed: Ui.overlays.finish(overlayId)

    ColumnLayout {
        objectName: "torrentFilesSheet"
        anchors.fill: parent
        spacing: 0
        Text {
            objectName: "torrentFilesName"
            Layout.fillWidth: true
            text: root.sheet.name
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 15
            font.bold: true
            color: Decor.foreground
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            Layout.topMargin: 4
            Layout.bottomMargin: 12
            spacing: 12
            Text { objectName: "torrentFilesSize"; text: root.sheet.sizeText; font.pixelSize: 12; color: Decor.muted }
            Text { objectName: "torrentFilesCount"; text: Ui.texts.filesCount(root.sheet.fileCount, Ui.texts.lang); font.pixelSize: 12; color: root.mutedGrey }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.thinBorder }

        RowLayout {
            visible: !root.sheet.metadataPending
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: Ui.texts.t("torrentFilesTitle", Ui.texts.lang)
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Decor.muted
                horizontalAlignment: Text.AlignLeft
            }
            TextButton {
                objectName: "filesSelectAll"
                label: Ui.texts.t("selectAll", Ui.texts.lang)
                tone: Decor.readable(Decor.accent)
                onClicked: root.sheet.selectAll()
            }
            TextButton {
                objectName: "filesDeselectAll"
                label: Ui.texts.t("deselectAll", Ui.texts.lang)
                tone: root.mutedGrey
                onClicked: root.sheet.deselectAll()
            }
        }
        ListView {
            id: fileList
            highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
            objectName: "torrentFileList"
            visible: !root.sheet.metadataPending
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.sheet.files
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                id: fileRow
                required property var modelData
                required property int index
                objectName: "file:" + modelData.name
                width: fileList.width
                height: 44
                TapHandler {
                    gesturePolicy: TapHandler.ReleaseWithinBounds // taken here, not by the scrim below
                    onTapped: root.sheet.toggle(fileRow.modelData.path)
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                Glyph {
                    id: box
                    objectName: "fileBox"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    name: fileRow.modelData.selected ? "checked" : "unchecked"
                    size: 22
                    color: fileRow.modelData.selected ? Decor.accent : root.mutedGrey
                }
                Column {
                    anchors.left: box.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: parent.width
                        text: fileRow.modelData.name
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        color: Decor.foreground
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        // Under the name on its side of the row, mirrored too.
                        width: parent.width
                        text: fileRow.modelData.sizeText
                        font.pixelSize: 11
                        color: root.mutedGrey
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
        Item {
            visible: root.sheet.metadataPending
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 12
                Glyph { anchors.horizontalCenter: parent.horizontalCenter; name: "fetching"; size: 40; color: root.mutedGrey }
                Text {
                    objectName: "magnetFetchHint"
                    width: parent.width
                    text: Ui.texts.t("magnetFetchHint", Ui.texts.lang)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 13
                    color: Decor.muted
                }
            }
        }
        AccentButton {
            objectName: "filesStart"
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            Layout.preferredHeight: 50
            radius: 12
            active: root.sheet.canStart
            onClicked: root.sheet.start()
            Glyph { anchors.verticalCenter: parent.verticalCenter; name: "download"; size: 18; color: "white" }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.texts.t("startDownload", Ui.texts.lang)
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
    }
}
