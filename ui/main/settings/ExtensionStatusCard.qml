pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// Under the browser-integration switch: whether the extension was in touch
// lately, the set-up steps for the folder beside the program, and the
// extensions allowed, each with its revoke button.
SettingsCard {
    id: card
    objectName: "extensionCard"
    function tr(key) { return Ui.texts.t(key, Ui.texts.lang) }
    // Open at first exactly when the extension is not live; then the user's.
    property bool expanded: !Ui.settingsScreen.bridgeLive
    Component.onCompleted: expanded = !Ui.settingsScreen.bridgeLive

    Row {
        width: parent.width
        spacing: 8
        Glyph {
            name: Ui.settingsScreen.bridgeLive ? "check_circle" : "extension"
            size: 18
            color: Ui.settingsScreen.bridgeLive ? Decor.readable("#2DC98A") : Decor.muted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "bridgeLine"
            text: Ui.settingsScreen.bridgeLine
            color: Ui.settingsScreen.bridgeLive ? Decor.readable("#2DC98A") : Decor.muted
            font.pixelSize: 13
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // The set-up steps, only when the extension's folder is there.
    Column {
        objectName: "extensionSteps"
        visible: Ui.settingsScreen.extensionFolder !== ""
        width: parent.width
        spacing: 10
        Item {
            width: parent.width
            height: 36
            Row {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                spacing: 8
                Glyph {
                    name: "help"; size: 18; color: Decor.accent
                    transform: Scale { origin.x: 9; xScale: card.LayoutMirroring.enabled ? -1 : 1 }
                }
                Text { text: card.tr("browserExtStepsTitle"); color: Decor.readable(Decor.accent); font.pixelSize: 13; font.bold: true }
            }
            Glyph {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                codePoint: card.expanded ? 0xF82E : 0xF82B
                size: 16
                color: Decor.muted
            }
            TapHandler { objectName: "stepsHeader"; gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: card.expanded = !card.expanded }
        }
        Column {
            visible: card.expanded
            width: parent.width
            spacing: 10
            Repeater {
                model: [1, 2, 3, 4]
                Column {
                    id: step
                    required property int modelData
                    width: parent.width
                    spacing: 6
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            width: 22; height: 22; radius: 11
                            color: Decor.alpha(Decor.accent, 0.15)
                            Text { anchors.centerIn: parent; text: step.modelData; color: Decor.readable(Decor.accent); font.pixelSize: 11; font.bold: true }
                        }
                        Column {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                width: parent.width
                                text: card.tr("browserExtStep" + step.modelData)
                                color: Decor.foreground
                                font.pixelSize: 13
                                lineHeight: 1.5
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignLeft
                            }
                            Row {
                                visible: step.modelData === 1
                                width: parent.width
                                spacing: 8
                                Repeater {
                                    model: ["chrome://extensions", "edge://extensions"]
                                    Rectangle {
                                        id: chip
                                        required property string modelData
                                        objectName: "copy:" + chip.modelData
                                        height: 30
                                        width: chipRow.implicitWidth + 20
                                        radius: 8
                                        color: "transparent"
                                        border.width: 1
                                        border.color: Decor.dark ? "#2A3235" : "#D5DEDB"
                                        Row {
                                            id: chipRow
                                            anchors.centerIn: parent
                                            spacing: 6
                                            LayoutMirroring.enabled: false
                                            Glyph { name: "copy"; size: 14; color: Decor.muted; anchors.verticalCenter: parent.verticalCenter }
                                            Text { text: chip.modelData; font.family: "monospace"; font.pixelSize: 12; color: Decor.foreground; anchors.verticalCenter: parent.verticalCenter }
                                        }
                                        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: Ui.settingsScreen.copyAddress(chip.modelData) }
                                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    }
                                }
                            }
                            TextButton {
                                visible: step.modelData === 3
                                objectName: "openExtensionFolder"
                                icon: "folder_open"
                                label: card.tr("browserExtOpenFolder")
                                onClicked: Ui.settingsScreen.openExtensionFolder()
                            }
                        }
                    }
                    Text {
                        visible: step.modelData === 1 || step.modelData === 4
                        x: card.LayoutMirroring.enabled ? 0 : 32 // indented from the leading edge
                        width: parent.width - 32
                        text: card.tr(step.modelData === 1 ? "browserExtWhyCopy" : "browserExtFirefoxNote")
                        color: Decor.muted
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
    }

    Text { width: parent.width; text: card.tr("browserExtApproved"); color: Decor.muted; font.pixelSize: 12; font.weight: Font.DemiBold; horizontalAlignment: Text.AlignLeft }
    Text {
        objectName: "noExtensions"
        width: parent.width
        horizontalAlignment: Text.AlignLeft
        visible: Ui.settingsScreen.approvedIds.length === 0
        text: card.tr("browserExtNone")
        color: Decor.muted
        font.pixelSize: 13
    }
    Repeater {
        model: Ui.settingsScreen.approvedIds
        RowLayout {
            id: approved
            required property string modelData
            width: parent.width
            Text {
                Layout.fillWidth: true
                text: approved.modelData
                font.family: "monospace"
                font.pixelSize: 12
                color: Decor.foreground
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            TextButton {
                objectName: "revoke:" + approved.modelData
                label: card.tr("browserExtRevoke")
                tone: "#E5484D"
                onClicked: Ui.settingsScreen.revoke(approved.modelData)
            }
        }
    }
}
