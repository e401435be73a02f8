import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The program's name and running version, and the on-demand update check:
// checking, "latest", a failed check, or the version offered with its
// update button.
SettingsCard {
    id: card
    objectName: "aboutCard"
    function tr(key) { return Ui.texts.t(key, Ui.texts.lang) }
    readonly property color green: "#2DC98A"

    RowLayout {
        width: parent.width
        spacing: 10
        AppLogo { size: 36 }
        Text { text: "Kestro Download"; color: Decor.foreground; font.pixelSize: 15; font.bold: true; Layout.fillWidth: true; horizontalAlignment: Text.AlignLeft }
        Text {
            objectName: "aboutVersion"
            visible: Ui.settingsScreen.version !== ""
            text: card.tr("version") + " " + Ui.settingsScreen.version
            color: Decor.muted
            font.pixelSize: 13
        }
    }

    // No update found (yet).
    Column {
        visible: Ui.settingsScreen.updateVersion === ""
        width: parent.width
        spacing: 10
        Row {
            visible: Ui.settingsScreen.upToDate || Ui.settingsScreen.checkFailed
            width: parent.width
            spacing: 6
            Glyph {
                name: Ui.settingsScreen.checkFailed ? "warning" : "check_circle"
                size: 16
                color: Ui.settingsScreen.checkFailed ? Decor.readable("#C89A28") : Decor.readable(card.green)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "aboutResult"
                text: card.tr(Ui.settingsScreen.checkFailed ? "updateCheckFailed" : "upToDate")
                color: Ui.settingsScreen.checkFailed ? Decor.readable("#C89A28") : Decor.readable(card.green)
                font.pixelSize: 13
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Rectangle {
            id: checkButton
            objectName: "checkForUpdates"
            width: parent.width
            height: 42
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Decor.alpha(Decor.accent, Ui.settingsScreen.checking ? 0.25 : 0.6)
            Row {
                anchors.centerIn: parent
                spacing: 8
                Spinner {
                    objectName: "updateCheckSpinner"
                    visible: Ui.settingsScreen.checking
                    running: visible
                    width: 22
                    height: 22
                    anchors.verticalCenter: parent.verticalCenter
                }
                Glyph { visible: !Ui.settingsScreen.checking; codePoint: 0xF00E9; size: 18; color: Decor.accent; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: card.tr(Ui.settingsScreen.checking ? "checkingUpdates" : "checkForUpdates")
                    color: Ui.settingsScreen.checking ? Decor.muted : Decor.readable(Decor.accent)
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            TapHandler { enabled: !Ui.settingsScreen.checking; gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: Ui.settingsScreen.checkForUpdates() }
            HoverHandler { cursorShape: Ui.settingsScreen.checking ? Qt.ArrowCursor : Qt.PointingHandCursor }
        }
    }

    // An update found: it stays until the sheet closes.
    Column {
        visible: Ui.settingsScreen.updateVersion !== ""
        width: parent.width
        spacing: 10
        Text {
            objectName: "aboutUpdateLine"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: card.tr("updateAvailable") + " · v" + Ui.settingsScreen.updateVersion
            color: Decor.readable(card.green)
            font.pixelSize: 14
            font.bold: true
        }
        UpdatePanel {
            width: parent.width
            model: Ui.homeScreenModel.updateProgress
            onUpdateNow: Ui.settingsScreen.updateNow()
            onOpenPage: Ui.settingsScreen.openProductPage()
            onClose: Ui.settingsScreen.closeUpdate()
        }
    }
}
