import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// What a link analysis found: tile or thumbnail, summary, the name the file
// gets, and the panel that starts the download. Built anew for each result.
Item {
    id: root
    // The slot of the format panel for pages that are not a direct file.
    property Component formatPanel: Component { MediaFormatPanel {} }
    visible: Ui.preview.shown
    implicitHeight: Ui.preview.shown ? face.implicitHeight : 0

    // Entrance: slides down from 6 % of its height and fades in, once per result.
    property real t: 1
    Connections {
        target: Ui.preview
        function onGenerationChanged() { enter.restart() }
    }
    NumberAnimation { id: enter; target: root; property: "t"; from: 0; to: 1; duration: Motion.ms(280) }

    ShadowBox { anchors.fill: face; radius: 22; shadows: Decor.cardShadows(Decor.dark); opacity: face.opacity }
    Rectangle {
        id: face
        width: parent.width
        implicitHeight: column.implicitHeight + 28
        radius: 22
        color: Decor.card
        border.width: Decor.dark ? 1 : 0
        border.color: Decor.alpha(Decor.accent, 0.12)
        opacity: Motion.curve("easeOut", root.t)
        transform: Translate { y: -(1 - Motion.curve("easeOut", root.t)) * 0.06 * face.height }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 14
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 14

                // A direct file's tile.
                Rectangle {
                    visible: Ui.preview.isDirect
                    Layout.preferredWidth: 68
                    Layout.preferredHeight: 68
                    radius: 16
                    gradient: Gradient {
                        GradientStop { position: 0; color: Decor.alpha(Decor.accent, 0.22) }
                        GradientStop { position: 1; color: Decor.alpha(Decor.accentLight, 0.10) }
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        Glyph { anchors.horizontalCenter: parent.horizontalCenter; text: Ui.preview.tileIcon; size: 28; color: Decor.accent }
                        Text {
                            visible: Ui.preview.tileExt.length > 0
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: Ui.preview.tileExt
                            font.pixelSize: 10
                            font.bold: true
                            color: Decor.dark ? Decor.accentLight : Decor.accentDark
                        }
                    }
                }
                // A page's thumbnail, or its placeholder.
                Rectangle {
                    visible: !Ui.preview.isDirect
                    Layout.preferredWidth: 110
                    Layout.preferredHeight: 68
                    radius: 12
                    clip: true
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Decor.dark ? "#1A2023" : "#E9EEEC" }
                        GradientStop { position: 1; color: Decor.dark ? "#22282B" : "#F6F8F7" }
                    }
                    Glyph {
                        anchors.centerIn: parent
                        visible: thumb.status === Image.Null || thumb.status === Image.Error
                        text: "\ue3f4" // image
                        size: 26
                        color: Decor.muted
                    }
                    Image {
                        id: thumb
                        objectName: "thumbnail"
                        anchors.fill: parent
                        source: Ui.preview.isDirect ? "" : Ui.preview.thumbnail
                        fillMode: Image.PreserveAspectCrop
                        // Decoded at the drawn size, however large the page's image.
                        sourceSize: Qt.size(Math.ceil(110 * Screen.devicePixelRatio), Math.ceil(68 * Screen.devicePixelRatio))
                        asynchronous: true
                        visible: status === Image.Ready
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 20
                        gradient: Gradient {
                            GradientStop { position: 0; color: "transparent" }
                            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: Ui.preview.title
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.bold: true
                        color: Decor.foreground
                        horizontalAlignment: Text.AlignLeft
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: Ui.preview.chips
                            delegate: Rectangle {
                                id: chip
                                required property var modelData
                                width: chipRow.implicitWidth + 14
                                height: 24
                                radius: 8
                                color: modelData.accent ? Decor.alpha(Decor.accent, 0.12) : Decor.alpha(Decor.foreground, 0.05)
                                border.width: modelData.accent ? 1 : 0
                                border.color: Decor.alpha(Decor.accent, 0.30)
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 5
                                    Glyph {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: chip.modelData.icon
                                        size: 13
                                        color: chip.modelData.accent ? Decor.accent : Decor.muted
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: Math.min(implicitWidth, 240)
                                        text: chip.modelData.text
                                        elide: Text.ElideRight
                                        font.pixelSize: 12
                                        font.weight: chip.modelData.accent ? Font.DemiBold : Font.Normal
                                        color: chip.modelData.accent ? Decor.readable(Decor.accentLight) : Decor.muted
                                    }
                                }
                            }
                        }
                    }
                }

                Glyph {
                    Layout.alignment: Qt.AlignTop
                    name: "clear"
                    size: 20
                    color: Decor.muted
                    TapHandler { onTapped: Ui.preview.close() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }

            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Decor.alpha(Decor.foreground, 0.07) }

            // The name of the file; a tap opens the rename dialog.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                radius: 12
                color: renameHover.hovered ? Decor.alpha(Decor.accent, 0.08) : Decor.alpha(Decor.foreground, 0.03)
                HoverHandler { id: renameHover; cursorShape: Qt.PointingHandCursor }
                objectName: "cardRename"
                TapHandler { onTapped: Ui.preview.rename() }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 10
                    Glyph { codePoint: 0xF6E6; size: 16; color: Decor.muted }
                    Text {
                        Layout.fillWidth: true
                        text: Ui.preview.rowName
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: Decor.foreground
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        text: Ui.texts.t("renameFile", Ui.texts.lang)
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Decor.readable(Decor.accent)
                    }
                }
            }

            AccentButton {
                objectName: "directDownloadButton"
                visible: Ui.preview.isDirect
                Layout.fillWidth: true
                onClicked: Ui.preview.download()
                Glyph { anchors.verticalCenter: parent.verticalCenter; text: "\uf090"; size: 20; color: "white" }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Ui.texts.t("directDownload", Ui.texts.lang)
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
            Loader {
                visible: !Ui.preview.isDirect
                active: !Ui.preview.isDirect && root.formatPanel !== null
                Layout.fillWidth: true
                sourceComponent: root.formatPanel
            }
        }
    }
}
