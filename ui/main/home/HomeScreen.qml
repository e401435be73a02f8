import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The home screen: header with logo, title, subtitle, tabs and buttons; the
// body with the cards above the two pages; the add-torrent button.
Item {
    id: screen

    readonly property real inset: Ui.home.inset(width)

    // ---------------------------------------------------------------- header
    AnimatedBackground {
        id: header
        z: 1
        width: parent.width
        height: 96

        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.leftMargin: Ui.home.sidePadding(screen.width)
            anchors.rightMargin: Ui.home.sidePadding(screen.width)
            spacing: 0
            // The title column and the tab cells share what the logo and
            // the buttons leave, so nothing in the row overlaps.
            readonly property var widths: Ui.home.headerRow(width, Math.max(titleText.implicitWidth, subtitleNow.implicitWidth),
                                                         titleText.implicitWidth, tabSwitch.labelNeed, 2, headerButtons.width)

            Item {
                id: logoTile
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                RectangularGlow {
                    anchors.fill: tile
                    glowRadius: 10
                    cornerRadius: 16 + glowRadius
                    color: Qt.rgba(0.078, 0.722, 0.651, 0.35)
                }
                Rectangle {
                    id: tile
                    anchors.fill: parent
                    radius: 16
                    color: Qt.rgba(0.008, 0.090, 0.082, 0.55)
                    border.color: Qt.rgba(0.369, 0.918, 0.831, 0.30)
                }
                AppLogo { size: 34; anchors.centerIn: parent }
                Rectangle {
                    visible: Ui.home.runningCount > 0
                    width: 17
                    height: 17
                    radius: 8.5
                    x: parent.width - width + 4
                    y: -4
                    color: "#2DC98A"
                    border.width: 2
                    border.color: "#05302C"
                    Text {
                        anchors.centerIn: parent
                        text: Ui.home.runningCount
                        color: "white"
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
            }

            Column {
                Layout.leftMargin: 13
                Layout.preferredWidth: headerRow.widths.titleWidth
                Layout.minimumWidth: headerRow.widths.titleWidth
                spacing: 2
                Text {
                    id: titleText
                    objectName: "headerTitle"
                    // As wide as the column, so right to left it stands beside the logo too.
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    textFormat: Text.StyledText
                    text: "Kestro <font color='#99F6E4'>Download</font>"
                    color: "white"
                    font.pixelSize: 19
                    font.bold: true
                    font.letterSpacing: 0.3
                }
                Item {
                    id: subtitleBox
                    width: parent.width
                    height: subtitleNow.implicitHeight
                    clip: false
                    property string key: Ui.home.subtitleKey
                    onKeyChanged: {
                        subtitleOld.text = subtitleNow.shown
                        subtitleNow.shown = Ui.home.subtitle
                        swap.restart()
                    }
                    Text {
                        id: subtitleOld
                        width: parent.width
                        opacity: 0
                        elide: Text.ElideRight
                        color: Qt.rgba(0.6, 0.965, 0.894, 0.85)
                        font.pointSize: 8.625 // 11.5 px
                    }
                    Text {
                        id: subtitleNow
                        property string shown: Ui.home.subtitle
                        width: parent.width
                        text: Ui.home.subtitle
                        elide: Text.ElideRight
                        color: Qt.rgba(0.6, 0.965, 0.894, 0.85)
                        font.pointSize: 8.625 // 11.5 px
                    }
                    ParallelAnimation {
                        id: swap
                        NumberAnimation { target: subtitleNow; property: "opacity"; from: 0; to: 1; duration: Motion.ms(380) }
                        NumberAnimation { target: subtitleNow; property: "y"; from: 0.35 * subtitleNow.height; to: 0; duration: Motion.ms(380) }
                        NumberAnimation { target: subtitleOld; property: "opacity"; from: 1; to: 0; duration: Motion.ms(380) }
                        NumberAnimation { target: subtitleOld; property: "y"; from: 0; to: 0.35 * subtitleOld.height; duration: Motion.ms(380) }
                    }
                }
            }

            Item { Layout.fillWidth: true }

            TabSwitch {
                id: tabSwitch
                objectName: "tabSwitch"
                tabWidth: headerRow.widths.tabWidth
                // Never squeezed by the row: the cells inside would spill out.
                Layout.minimumWidth: implicitWidth
                tabs: [
                    { label: Ui.texts.t("downloads", Ui.texts.lang), count: Ui.home.downloadsCount },
                    { label: Ui.texts.t("torrents", Ui.texts.lang), count: Ui.home.torrentsCount }
                ]
                selectedIndex: Ui.home.tabIndex
                onTabChanged: (index) => Ui.home.tabIndex = index
            }

            Item { Layout.fillWidth: true }

            Row {
                id: headerButtons
                spacing: 8
                HeaderIconButton { objectName: "headerHelp"; icon: "help"; label: Ui.texts.t("help", Ui.texts.lang); onTapped: Ui.homeScreenModel.openHelp() }
                HeaderIconButton { objectName: "headerBrowser"; icon: "browser"; label: Ui.texts.t("inAppBrowser", Ui.texts.lang); onTapped: Ui.homeScreenModel.openBrowser("") }
                HeaderIconButton { objectName: "headerSettings"; icon: "settings"; label: Ui.texts.t("settings", Ui.texts.lang); onTapped: Ui.homeScreenModel.openSettings() }
            }
        }
    }

    // ------------------------------------------------------------------ body
    Item {
        id: body
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        RadialGradient {
            width: Math.min(parent.width, 900)
            height: 600
            x: screen.LayoutMirroring.enabled ? parent.width - width : 0
            horizontalOffset: screen.LayoutMirroring.enabled ? width / 2 : -width / 2
            verticalOffset: -height / 2
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.078, 0.722, 0.651, Ui.theme.isDark ? 0.10 : 0.08) }
                GradientStop { position: 0.5; color: "transparent" }
            }
        }

        ColumnLayout {
            width: Math.min(1560, parent.width)
            height: parent.height - (statusBar.visible ? statusBar.height : 0)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0

            // The cards above either page.
            HomeBanners { Layout.fillWidth: true; Layout.fillHeight: false; holdBack: onPages.hovered }

            MediaPreviewCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 10
                Layout.preferredHeight: implicitHeight
            }

            // Both pages stay built, so each keeps its scroll and state.
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: Ui.home.tabIndex
                HoverHandler { id: onPages }
                DownloadsPage {}
                TorrentsPage {}
            }
        }
        // Across the whole window; only its content keeps to the column.
        DownloadsStatusBar {
            id: statusBar
            visible: Ui.home.tabIndex === 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            inset: Math.max(0, (parent.width - 1560) / 2)
        }

        AccentButton {
            visible: Ui.home.tabIndex === 1
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            height: 52
            radius: 16
            objectName: "addTorrentButton"
            onClicked: Ui.homeScreenModel.openAddTorrentSheet()
            Glyph { name: "add"; size: 20; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.texts.t("addTorrent", Ui.texts.lang)
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
    }
}
