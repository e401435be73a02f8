import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The add-torrent sheet: a magnet link or a .torrent file. `props.sheet` is
// its state (busy, the last add's failure) and does the adding.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    readonly property var sheet: props.sheet
    readonly property color thinBorder: Decor.dark ? "#22282B" : "#D3DBD8"
    readonly property color mutedGrey: Decor.dark ? "#5C6B69" : "#56645F"
    sizeToContent: true
    max: 0.95
    onDismissed: Ui.overlays.finish(overlayId)

    Flickable {
        width: parent.width
        height: Math.min(column.implicitHeight, root.height * root.max - 28)
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            objectName: "addTorrentSheet"
            width: parent.width
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                spacing: 8
                Glyph { name: "torrent"; size: 20; color: Decor.accent }
                Text {
                    Layout.fillWidth: true
                    text: Ui.texts.t("addTorrent", Ui.texts.lang)
                    font.pixelSize: 16
                    font.bold: true
                    color: Decor.foreground
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.thinBorder }
            Item { Layout.preferredHeight: 16; Layout.fillWidth: true }

            Text {
                text: Ui.texts.t("magnetLink", Ui.texts.lang)
                font.pixelSize: 12
                color: Decor.muted
                Layout.bottomMargin: 4
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 46
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: root.sheet && root.sheet.errorText.length > 0 ? "#E04444"
                            : magnet.activeFocus ? Decor.accent : root.thinBorder
                Glyph { id: magnetIcon; anchors.left: parent.left; anchors.leftMargin: 12; anchors.verticalCenter: parent.verticalCenter; name: "link"; size: 18; color: root.mutedGrey }
                TextField {
                    id: magnet
                    objectName: "magnetField"
                    anchors.left: magnetIcon.right
                    anchors.right: parent.right
                    anchors.leftMargin: 6
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    background: null
                    placeholderText: "magnet:?xt=urn:btih:..."
                    placeholderTextColor: root.mutedGrey
                    color: Decor.foreground
                    selectByMouse: true
                    font.pixelSize: 13
                    horizontalAlignment: TextInput.AlignLeft
                    onTextEdited: root.sheet.edited()
                    onAccepted: root.sheet.add(text)
                    text: root.sheet ? root.sheet.fieldText : ""
                    Component.onCompleted: forceActiveFocus()
                }
            }
            Text {
                objectName: "addTorrentError"
                visible: root.sheet && root.sheet.errorText.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: root.sheet ? root.sheet.errorText : ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#E04444"
                horizontalAlignment: Text.AlignLeft
            }

            AccentButton {
                id: addButton
                objectName: "addTorrentAdd"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.preferredHeight: 48
                radius: 12
                active: root.sheet && !root.sheet.busy
                onClicked: root.sheet.add(magnet.text)
                // The busy ring: a white arc of 20 px, stroke 2, turning.
                Canvas {
                    id: busyRing
                    objectName: "addTorrentBusy"
                    visible: root.sheet && root.sheet.busy
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.strokeStyle = "white"
                        ctx.lineWidth = 2
                        ctx.lineCap = "round"
                        ctx.beginPath()
                        ctx.arc(10, 10, 8, 0, Math.PI * 1.5)
                        ctx.stroke()
                    }
                    RotationAnimator on rotation {
                        running: busyRing.visible && Motion.ms(1000) > 0
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
                Glyph { visible: !root.sheet || !root.sheet.busy; anchors.verticalCenter: parent.verticalCenter; name: "add"; size: 18; color: "white" }
                Text {
                    visible: !root.sheet || !root.sheet.busy
                    anchors.verticalCenter: parent.verticalCenter
                    text: Ui.texts.t("addTorrent", Ui.texts.lang)
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 10
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.thinBorder }
                Text { objectName: "addTorrentOr"; text: Ui.texts.t("orSeparator", Ui.texts.lang); font.pixelSize: 12; color: root.mutedGrey }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.thinBorder }
            }

            PressScale {
                id: browse
                objectName: "addTorrentBrowse"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.preferredHeight: 48
                tapEnabled: true
                pressedScale: 0.96
                readonly property bool active: root.sheet && !root.sheet.busy
                opacity: active ? 1 : 0.45
                onTapped: if (active) root.sheet.browse()
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: browseHover.hovered && browse.active ? Decor.alpha(Decor.accent, 0.08) : "transparent"
                    border.width: 1
                    border.color: Decor.alpha(Decor.accent, 0.5)
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    Glyph { anchors.verticalCenter: parent.verticalCenter; name: "torrent_file"; size: 18; color: Decor.readable(Decor.accent) }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Ui.texts.t("browseFile", Ui.texts.lang)
                        font.pixelSize: 14
                        color: Decor.readable(Decor.accent)
                    }
                }
                HoverHandler { id: browseHover; cursorShape: browse.active ? Qt.PointingHandCursor : Qt.ArrowCursor }
            }
            Item { Layout.preferredHeight: 20; Layout.fillWidth: true }
        }
    }
}
