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
    required property string torrentId
    required property string name
    required property string sizeText
    required property string filesText
    required property string chipText
    required property string chipGlyph
    required property var chipColor   // the two tones
    required property var borderTones // the border's two tones
    required property bool shadow
    required property int action      // 0 none, 1 pause, 2 resume
    required property string actionLabel
    required property string moreLabel
    required property bool showProgress
    required property real progress   // 0..1
    required property string percentText
    required property string speedText
    required property string etaText
    required property int peers
    required property int seeds
    required property string errorText
    objectName: "torrent:" + torrentId
    implicitHeight: content.implicitHeight + 24
    readonly property color border: Decor.dark ? borderTones.dark : borderTones.light

    function openMenu(x, y) {
        const at = root.mapToItem(null, x, y)
        Ui.torrentScreens.showMenu(root.torrentId, at.x, at.y)
    }

    ShadowBox {
        anchors.fill: parent
        radius: 18
        shadows: root.shadow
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
        onTapped: Ui.torrentScreens.click(root.torrentId)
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
                    text: root.name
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
                    text: root.sizeText.length > 0 ? Decor.ltr(root.sizeText) + "  ·  " + root.filesText : root.filesText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: Decor.muted
                    horizontalAlignment: Text.AlignLeft
                }
            }
            DownloadStatusChip {
                objectName: "torrentChip"
                text: root.chipText
                glyphName: root.chipGlyph
                tones: root.chipColor
            }
            // 0 none, 1 pause, 2 resume
            PressScale {
                id: actionButton
                objectName: "torrentAction"
                visible: root.action !== 0
                tapEnabled: true
                pressedScale: 0.85
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                readonly property color tone: root.action === 1 ? "#C89A28" : "#2DC98A"
                HoverHandler { id: actionHover; cursorShape: Qt.PointingHandCursor }
                ToolTip.visible: actionHover.hovered
                ToolTip.text: root.actionLabel
                Rectangle { anchors.fill: parent; radius: 8; color: actionHover.hovered ? Decor.alpha(actionButton.tone, 0.12) : "transparent" }
                Glyph { anchors.centerIn: parent; codePoint: root.action === 1 ? 0xF0056 : 0xF00A0; size: 20; color: actionButton.tone }
                onTapped: root.action === 1 ? Ui.torrentScreens.pause(root.torrentId) : Ui.torrentScreens.resume(root.torrentId)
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
                ToolTip.text: root.moreLabel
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
            visible: root.showProgress
            Layout.fillWidth: true
            spacing: 5
            ThinProgressBar { Layout.fillWidth: true; Layout.preferredHeight: 3; value: root.progress }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text { text: root.percentText; font.pixelSize: 11; font.weight: Font.DemiBold; color: Decor.readable(Decor.accent) }
                Row {
                    visible: root.speedText.length > 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xF01B5; size: 12; color: Decor.muted }
                    Text { objectName: "torrentSpeed"; anchors.verticalCenter: parent.verticalCenter; text: Decor.ltr(root.speedText); font.pixelSize: 11; color: Decor.muted }
                }
                Row {
                    visible: root.etaText.length > 0
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xF44A; size: 12; color: Decor.muted }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.etaText
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, parent.width - 15)
                        font.pixelSize: 11
                        color: Decor.muted
                    }
                }
                Item { Layout.fillWidth: true; visible: root.etaText.length === 0 }
                Row {
                    objectName: "torrentPeers"
                    visible: root.peers > 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; name: "peers"; size: 13; color: Decor.muted }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: root.peers; font.pixelSize: 11; color: Decor.muted }
                }
                Row {
                    objectName: "torrentSeeds"
                    visible: root.seeds > 0
                    spacing: 3
                    Glyph { anchors.verticalCenter: parent.verticalCenter; name: "seeds"; size: 13; color: "#2DC98A" }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: root.seeds; font.pixelSize: 11; color: Decor.readable("#2DC98A") }
                }
            }
        }

        RowLayout {
            visible: root.errorText.length > 0
            Layout.fillWidth: true
            spacing: 4
            Glyph { Layout.alignment: Qt.AlignTop; codePoint: 0xF712; size: 13; color: "#E04444" }
            Text {
                objectName: "torrentError"
                Layout.fillWidth: true
                text: root.errorText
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
