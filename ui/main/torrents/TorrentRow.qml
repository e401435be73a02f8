import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// One torrent of the torrents tab: name, size and files, its status chip,
// the one-click pause or resume, the more button; the progress block while
// it has one, the error line when it failed.
Item {
    id: root
    required property var entry
    objectName: "torrent:" + entry.id
    implicitHeight: content.implicitHeight + 24
    readonly property color border: Decor.dark ? entry.border.dark : entry.border.light

    function openMenu(x, y) {
        const at = root.mapToItem(null, x, y)
        Ui.torrentScreens.showMenu(root.entry.id, at.x, at.y)
    }

    ShadowBox {
        anchors.fill: parent
        radius: 18
        shadows: root.entry.shadow
            ? Decor.cardShadows(Decor.dark).concat([{ color: Decor.alpha(Decor.accent, Decor.dark ? 0.16 : 0.12), dy: 6, blur: 22, spread: -4 }])
            : Decor.cardShadows(Decor.dark)
    }
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Decor.card
        border.width: 1
        border.color: Decor.alpha(root.border, 0.4)
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: Ui.torrentScreens.click(root.entry.id)
        onLongPressed: root.openMenu(root.LayoutMirroring.enabled ? root.width : 0, root.height)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: (point) => root.openMenu(point.position.x, point.position.y)
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        anchors.leftMargin: 14
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 12
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Decor.accentDark }
                    GradientStop { position: 1; color: Decor.accent }
                }
                Glyph { anchors.centerIn: parent; name: "torrent"; size: 22; color: "white" }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "torrentName"
                    Layout.fillWidth: true
                    text: root.entry.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Decor.foreground
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    objectName: "torrentSizeLine"
                    Layout.fillWidth: true
                    // The size reads left to right in a right-to-left line too.
                    text: root.entry.sizeText.length > 0 ? Decor.ltr(root.entry.sizeText) + "  ·  " + root.entry.filesText : root.entry.filesText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: Decor.muted
                    horizontalAlignment: Text.AlignLeft
                }
            }
            DownloadStatusChip {
                objectName: "torrentChip"
                text: root.entry.chipText
                glyphName: root.entry.chipGlyph
                tones: root.entry.chipColor
            }
            // 0 none, 1 pause, 2 resume
            PressScale {
                id: actionButton
                objectName: "torrentAction"
                visible: root.entry.action !== 0
                tapEnabled: true
                pressedScale: 0.85
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                readonly property color tone: root.entry.action === 1 ? "#C89A28" : "#2DC98A"
                HoverHandler { id: actionHover; cursorShape: Qt.PointingHandCursor }
                ToolTip.visible: actionHover.hovered
                ToolTip.text: root.entry.actionLabel
                Rectangle { anchors.fill: parent; radius: 8; color: actionHover.hovered ? Decor.alpha(actionButton.tone, 0.12) : "transparent" }
                Glyph { anchors.centerIn: parent; codePoint: root.entry.action === 1 ? 0xF0056 : 0xF00A0; size: 20; color: actionButton.tone }
                onTapped: root.entry.action === 1 ? Ui.torrentScreens.pause(root.entry.id) : Ui.torrentScreens.resume(root.entry.id)
            }
            PressScale {
                id: more
                objectName: "torrentMore"
                tapEnabled: true
                pressedScale: 0.85
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                HoverHandler { id: moreHover; cursorShape: Qt.PointingHandCursor }
                ToolTip.visible: moreHover.hovered
                ToolTip.text: root.entry.moreLabel
                Rectangle { anchors.fill: parent; radius: 8; color: moreHover.hovered ? Decor.alpha(Decor.muted, 0.12) : "transparent" }
                Glyph { anchors.centerIn: parent; codePoint: 0xF8DC; size: 20; color: Decor.muted }
                onTapped: {
                    const corner = more.mapToItem(root, root.LayoutMirroring.enabled ? more.width : 0, more.height)
                    root.openMenu(corner.x, corner.y)
                }
            }
        }

        ColumnLayout {
            objectName: "torrentProgress"
            visible: root.entry.showProgress
            Layout.fillWidth: true
            spacing: 5
            ThinProgressBar { Layout.fillWidth: true; Layout.preferredHeight: 3; value: root.entry.progress }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text { text: root.entry.percentText; font.pixelSize: 11; font.weight: Font.DemiBold; color: Decor.readable(Decor.accent) }
                Row {
                    visible: root.entry.speedText.length > 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xF01B5; size: 12; color: Decor.muted }
                    Text { objectName: "torrentSpeed"; anchors.verticalCenter: parent.verticalCenter; text: Decor.ltr(root.entry.speedText); font.pixelSize: 11; color: Decor.muted }
                }
                Row {
                    visible: root.entry.etaText.length > 0
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xF44A; size: 12; color: Decor.muted }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.entry.etaText
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, parent.width - 15)
                        font.pixelSize: 11
                        color: Decor.muted
                    }
                }
                Item { Layout.fillWidth: true; visible: root.entry.etaText.length === 0 }
                Row {
                    objectName: "torrentPeers"
                    visible: root.entry.peers > 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; name: "peers"; size: 13; color: Decor.muted }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: root.entry.peers; font.pixelSize: 11; color: Decor.muted }
                }
                Row {
                    objectName: "torrentSeeds"
                    visible: root.entry.seeds > 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; name: "seeds"; size: 13; color: "#2DC98A" }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: root.entry.seeds; font.pixelSize: 11; color: Decor.readable("#2DC98A") }
                }
            }
        }

        RowLayout {
            visible: root.entry.errorText.length > 0
            Layout.fillWidth: true
            spacing: 4
            Glyph { Layout.alignment: Qt.AlignTop; codePoint: 0xF712; size: 13; color: "#E04444" }
            Text {
                objectName: "torrentError"
                Layout.fillWidth: true
                text: root.entry.errorText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 11
                color: "#E04444"
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
