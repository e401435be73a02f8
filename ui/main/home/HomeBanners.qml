import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The cards between the header and the pages, from the top: installer ready,
// update, clipboard offer, analysis running, then the sign-in banner or the
// error card, then what the user must know about the state kept on disk.
// Each stands only while its state holds.
//
// While `holdBack` is set (the pointer rests on the page below), the
// clipboard offer, which comes on its own while the user works, waits:
// appearing, it would push the link bar and the list from under the pointer
// just as the user presses there. It shows once the pointer has left.
ColumnLayout {
    id: root
    property bool holdBack: false
    spacing: 0
    readonly property color green: "#2DC98A"
    readonly property color red: "#E04444"
    readonly property color teal: "#5EEAD4"

    component Banner: Rectangle {
        id: banner
        property bool wanted: false
        property bool unprompted: false
        property bool held: false // the column's holdBack, for an unprompted card
        property bool opened: false // an unprompted card, once it may show
        visible: wanted && (opened || !unprompted)
        onWantedChanged: opened = wanted && (opened || !held)
        onHeldChanged: if (!held && wanted) opened = true
        Component.onCompleted: opened = wanted && !held
        property color tint: Decor.accent
        property real fill: 0.08
        property real edge: 0.30
        default property alias content: inner.data
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.preferredHeight: visible ? inner.implicitHeight + 24 : 0
        radius: 12
        color: Decor.alpha(tint, fill)
        border.color: Decor.alpha(tint, edge)
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
        }
    }
    component CloseGlyph: Glyph {
        signal tapped()
        name: "clear"
        size: 18
        TapHandler { onTapped: parent.tapped() }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    Banner {
        objectName: "installerBanner"
        wanted: Ui.homeScreenModel.installerShown
        tint: root.green
        fill: 0.12
        edge: 0.40
        RowLayout {
            spacing: 10
            Glyph { codePoint: 0xEE76; size: 20; color: Decor.readable(root.green) }
            Text {
                Layout.fillWidth: true
                text: Ui.texts.t("apkReadyToInstall", Ui.texts.lang)
                font.pixelSize: 13
                font.bold: true
                color: Decor.readable(root.green)
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            PressScale {
                objectName: "installButton"
                tapEnabled: true
                pressedScale: 0.93
                implicitWidth: installText.implicitWidth + 24
                implicitHeight: 32
                onTapped: Ui.homeScreenModel.installPending()
                Rectangle { anchors.fill: parent; radius: 10; color: root.green }
                Text { id: installText; anchors.centerIn: parent; text: Ui.texts.t("install", Ui.texts.lang); color: "white"; font.bold: true; font.pixelSize: 13 }
            }
            CloseGlyph { color: Decor.readable(root.green); onTapped: Ui.homeScreenModel.closeInstaller() }
        }
    }

    UpdateBanner {
        objectName: "updateBanner"
        visible: Ui.homeScreenModel.updateVersion.length > 0
        model: Ui.homeScreenModel.updateProgress
        onUpdateNow: Ui.homeScreenModel.startUpdate()
        onOpenPage: Ui.homeScreenModel.openUpdatePage()
        onDismiss: Ui.homeScreenModel.dismissUpdate()
    }

    Banner {
        objectName: "clipboardBanner"
        wanted: Ui.homeScreenModel.clipboardText.length > 0
        unprompted: true
        held: root.holdBack
        tint: root.teal
        fill: 0.08
        edge: 0.30
        RowLayout {
            spacing: 10
            Glyph { name: "copy"; size: 20; color: Decor.readable(root.teal) }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: Ui.texts.t("clipboardDetected", Ui.texts.lang)
                    font.pointSize: 8.625
                    font.weight: Font.DemiBold
                    color: Decor.readable(root.teal)
                }
                Text {
                    objectName: "clipboardText"
                    Layout.fillWidth: true
                    text: Ui.homeScreenModel.clipboardText
                    font.pixelSize: 13
                    color: Decor.foreground
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
            }
            TextButton { objectName: "clipboardAccept"; label: Ui.texts.t("accept", Ui.texts.lang); tone: Decor.readable(root.teal); onClicked: Ui.homeScreenModel.acceptClipboard() }
            CloseGlyph { color: Decor.muted; onTapped: Ui.homeScreenModel.dismissClipboard() }
        }
    }

    Rectangle {
        objectName: "fetchingIndicator"
        visible: Ui.home.isAnalyzing
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.preferredHeight: visible ? 48 : 0
        radius: 12
        color: Ui.theme.isDark ? "#13171A" : "#FFFFFF"
        border.color: Ui.theme.isDark ? "#22282B" : "#D3DBD8"
        Row {
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 16
            spacing: 12
            Spinner {
                objectName: "fetchingSpinner"
                width: 16
                height: 16
                running: parent.visible
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.home.fetchingText
                color: Decor.foreground
                font.pixelSize: 13
            }
        }
    }

    Banner {
        objectName: "loginBanner"
        wanted: Ui.homeScreenModel.loginMessage.length > 0
        tint: root.red
        fill: 0.08
        edge: 0.35
        RowLayout {
            spacing: 10
            Glyph { text: "\ue897"; size: 20; color: root.red } // lock
            Text {
                Layout.fillWidth: true
                text: Ui.homeScreenModel.loginMessage
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.red
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            CloseGlyph { color: root.red; onTapped: Ui.homeScreenModel.closeAnalysis() }
        }
        AccentButton {
            objectName: "loginOpenBrowser"
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            onClicked: Ui.homeScreenModel.openLoginBrowser()
            Glyph { anchors.verticalCenter: parent.verticalCenter; name: "browser"; size: 18; color: "white" }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.texts.t("loginNeededOpenBrowser", Ui.texts.lang)
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
            }
        }
    }

    Banner {
        id: errorCard
        objectName: "errorCard"
        wanted: Ui.homeScreenModel.errorText.length > 0
        tint: root.red
        RowLayout {
            spacing: 10
            Glyph { codePoint: 0xF712; size: 20; color: root.red }
            Text {
                Layout.fillWidth: true
                text: Ui.homeScreenModel.errorText
                color: root.red
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 13
                horizontalAlignment: Text.AlignLeft
            }
            CloseGlyph { color: root.red; onTapped: Ui.homeScreenModel.closeAnalysis() }
        }
    }

    Banner {
        objectName: "stateNoticeBanner"
        wanted: Ui.homeScreenModel.stateNotice.length > 0
        tint: root.red
        RowLayout {
            spacing: 10
            Glyph { codePoint: 0xF712; size: 20; color: root.red }
            Text {
                objectName: "stateNoticeText"
                Layout.fillWidth: true
                text: Ui.homeScreenModel.stateNotice
                color: root.red
                wrapMode: Text.Wrap
                font.pixelSize: 13
                horizontalAlignment: Text.AlignLeft
            }
            CloseGlyph { objectName: "stateNoticeClose"; color: root.red; onTapped: Ui.homeScreenModel.closeStateNotice() }
        }
    }
}
