pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The guide: six numbered sections in the interface language and the
// legal disclaimer; on the first run a button at the bottom closes it.
Rectangle {
    id: root
    objectName: "guidePage"
    property int overlayId: 0
    property var props: ({})
    readonly property bool firstRun: props.firstRun === true
    function tr(key) { return Ui.texts.t(key, Ui.texts.lang) }
    anchors.fill: parent
    color: Ui.theme.colors.pageBackground
    PressGuard {} // presses stay on the page

    property real t: 0
    NumberAnimation on t { from: 0; to: 1; duration: Motion.ms(280); easing: Motion.easing("easeOut") }
    transform: Translate { x: (1 - root.t) * 40 * (root.LayoutMirroring.enabled ? -1 : 1) }
    opacity: t

    RowLayout {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8
        Item {
            objectName: "guideBack"
            width: 40; height: 40
            Glyph {
                anchors.centerIn: parent
                name: "arrow_back"
                size: 22
                color: Decor.muted
                transform: Scale { origin.x: 11; xScale: root.LayoutMirroring.enabled ? -1 : 1 }
            }
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: Ui.overlays.finish(root.overlayId) }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        Text {
            Layout.fillWidth: true
            text: root.tr("help")
            color: Decor.foreground
            font.pixelSize: 16
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignLeft
        }
    }

    Flickable {
        id: list
        objectName: "guideList"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: gotIt.visible ? gotIt.top : parent.bottom
        anchors.bottomMargin: gotIt.visible ? 4 : 0
        contentWidth: width
        contentHeight: content.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: Math.min(list.width - 32, 760)
            x: (list.width - width) / 2
            y: 16

            // Header card.
            Rectangle {
                width: parent.width
                height: headerColumn.implicitHeight + 52
                radius: 20
                border.width: 1
                border.color: Decor.alpha(Decor.accent, 0.25)
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Decor.alpha(Decor.accent, 0.18) }
                    GradientStop { position: 1; color: Decor.alpha(Decor.accentLight, 0.06) }
                }
                Column {
                    id: headerColumn
                    anchors.centerIn: parent
                    width: parent.width - 36
                    spacing: 0
                    AppLogo { size: 68; anchors.horizontalCenter: parent.horizontalCenter }
                    Item { width: 1; height: 16 }
                    Text {
                        width: parent.width
                        text: root.tr("guideTitle")
                        color: Decor.foreground
                        font.pixelSize: 21
                        font.weight: Font.ExtraBold
                        font.letterSpacing: 0.2
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Item { width: 1; height: 8 }
                    Text {
                        width: parent.width
                        text: root.tr("guideIntro")
                        color: Decor.muted
                        font.pixelSize: 13
                        lineHeight: 1.4
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
            Item { width: 1; height: 22 }

            Repeater {
                model: Ui.guide.sections(Ui.texts.lang)
                Item {
                    id: section
                    required property var modelData
                    objectName: "guideSection:" + section.modelData.number
                    width: content.width
                    height: sectionCard.height + 12
                    ShadowBox {
                        anchors.fill: sectionCard
                        radius: 16
                        shadows: [{ color: Qt.rgba(0, 0, 0, Decor.dark ? 0.25 : 0.04), dy: 3, blur: 8, spread: 0 }]
                    }
                    Rectangle {
                        id: sectionCard
                        width: parent.width
                        height: Math.max(72, sectionText.implicitHeight + 28)
                        radius: 16
                        color: Decor.card
                        border.width: 1
                        border.color: Decor.dark ? "#232A2D" : "#E1E8E6"
                        Item {
                            id: tile
                            // anchors, not x: the row mirrors in Arabic
                            anchors.left: parent.left
                            anchors.leftMargin: 14
                            anchors.top: parent.top
                            anchors.topMargin: 14
                            width: 44
                            height: 44
                            Rectangle {
                                anchors.fill: parent
                                radius: 12
                                gradient: Gradient {
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0; color: Decor.accentDark }
                                    GradientStop { position: 0.5; color: Decor.accent }
                                    GradientStop { position: 1; color: Decor.accentLight }
                                }
                                Glyph { anchors.centerIn: parent; name: section.modelData.icon; size: 23; color: "white" }
                            }
                            Rectangle {
                                x: parent.width - width + 5
                                y: -5
                                width: 19; height: 19; radius: 9.5
                                color: Decor.card
                                border.width: 1.4
                                border.color: Decor.accent
                                Text { anchors.centerIn: parent; text: section.modelData.number; color: Decor.readable(Decor.accent); font.pixelSize: 10; font.weight: Font.ExtraBold }
                            }
                        }
                        Column {
                            id: sectionText
                            anchors.left: tile.right
                            anchors.leftMargin: 14
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            y: 14
                            spacing: 5
                            Text { width: parent.width; text: section.modelData.title; color: Decor.foreground; font.pixelSize: 15; font.weight: Font.Bold; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignLeft }
                            Text { width: parent.width; text: section.modelData.body; color: Decor.muted; font.pixelSize: 13; lineHeight: 1.45; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignLeft }
                        }
                    }
                }
            }

            // The legal disclaimer.
            Item { width: 1; height: 4 }
            Rectangle {
                objectName: "guideDisclaimer"
                width: parent.width
                height: disclaimer.implicitHeight + 28
                radius: 16
                color: Decor.card
                border.width: 1
                border.color: Decor.dark ? "#232A2D" : "#E1E8E6"
                Glyph { id: gavel; anchors.left: parent.left; anchors.leftMargin: 14; y: 14; name: "gavel"; size: 17; color: Decor.muted }
                Text {
                    id: disclaimer
                    anchors.left: gavel.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    y: 14
                    text: root.tr("legalDisclaimer")
                    color: Decor.muted
                    font.pixelSize: 12
                    lineHeight: 1.5
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Item { width: 1; height: 8 }
        }
    }

    AccentButton {
        id: gotIt
        objectName: "guideGotIt"
        visible: root.firstRun
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 50
        radius: 12
        onClicked: Ui.overlays.finish(root.overlayId, true)
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.tr("guideGotIt")
            color: "white"
            font.pixelSize: 15
            font.weight: Font.Bold
        }
    }
}
