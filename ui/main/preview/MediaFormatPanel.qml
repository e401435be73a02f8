import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The lower half of the preview card for pages that are not a plain file:
// the quality presets (YouTube) or the format chips, then download, the
// format picker and the schedule button.
ColumnLayout {
    id: panel
    spacing: 10

    Row {
        Layout.fillWidth: true
        spacing: 6
        Glyph { anchors.verticalCenter: parent.verticalCenter; text: "\ue88e"; size: 14; color: Decor.muted } // info
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: panel.width - 20
            text: Ui.texts.t("verifyVideoHint", Ui.texts.lang)
            font.pointSize: 8.625
            color: Decor.muted
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
    }

    ListView {
        id: chips
        highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
        objectName: Ui.preview.showsPresets ? "presetRow" : "formatChipRow"
        visible: count > 0
        Layout.fillWidth: true
        Layout.preferredHeight: visible ? 34 : 0
        orientation: ListView.Horizontal
        spacing: 6
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: Ui.preview.showsPresets ? Ui.preview.presets : Ui.preview.formatChips
        delegate: PressScale {
            id: chip
            required property var modelData
            objectName: "chip:" + (modelData.key || modelData.formatId)
            tapEnabled: true
            pressedScale: 0.93
            width: chipRow.implicitWidth + 24
            height: 34
            onTapped: Ui.preview.showsPresets ? Ui.preview.choosePreset(modelData.key) : Ui.preview.chooseFormat(modelData.formatId)
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: chip.modelData.chosen ? Decor.accent : Decor.card
                border.width: chip.modelData.chosen ? 0 : 1
                border.color: Decor.alpha(Decor.foreground, 0.14)
            }
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                Glyph { anchors.verticalCenter: parent.verticalCenter; text: chip.modelData.icon; size: 15; color: chip.modelData.chosen ? "white" : Decor.muted }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.modelData.label
                    font.pointSize: 9.375
                    font.bold: chip.modelData.chosen
                    color: chip.modelData.chosen ? "white" : Decor.muted
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        AccentButton {
            objectName: "panelDownload"
            Layout.fillWidth: true
            onClicked: Ui.preview.downloadChoice()
            Glyph { anchors.verticalCenter: parent.verticalCenter; text: "\uf090"; size: 20; color: "white" }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.texts.t("download", Ui.texts.lang)
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "white"
            }
        }
        OutlinedIconButton {
            objectName: "panelFormats"
            glyph: "\ue896" // list
            tone: Decor.muted
            onTapped: Ui.preview.openFormatSheet(0)
        }
        OutlinedIconButton {
            objectName: "panelSchedule"
            glyph: "\ue8b5" // schedule
            tone: Decor.accent
            onTapped: Ui.preview.schedule()
        }
    }
}
