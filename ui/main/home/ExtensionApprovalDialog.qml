import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// A browser extension asks to send downloads: only its two buttons answer;
// a press beside it and Escape do nothing.
Item {
    id: root
    property int overlayId: 0
    property var props: ({})
    anchors.fill: parent

    Scrim {}
    Rectangle {
        objectName: "extensionApprovalDialog"
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        height: column.implicitHeight + 40
        radius: 20
        color: Decor.card
        PressGuard {}
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12
            Text {
                objectName: "approvalTitle"
                Layout.fillWidth: true
                text: Ui.texts.t("browserExtApproveTitle", Ui.texts.lang)
                font.pixelSize: 18
                font.bold: true
                color: Decor.foreground
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                objectName: "approvalBody"
                Layout.fillWidth: true
                text: Ui.texts.t("browserExtApproveBodyFmt", Ui.texts.lang).replace("{browser}", root.props.browser || "")
                font.pixelSize: 14
                color: Decor.foreground
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                objectName: "approvalId"
                Layout.fillWidth: true
                text: root.props.id || ""
                font.family: "monospace"
                font.pixelSize: 12
                color: Decor.muted
                wrapMode: Text.WrapAnywhere
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                TextButton {
                    objectName: "approvalDeny"
                    anchors.verticalCenter: parent.verticalCenter
                    label: Ui.texts.t("browserExtDeny", Ui.texts.lang)
                    tone: Decor.muted
                    onClicked: Ui.overlays.finish(root.overlayId, false)
                }
                AccentButton {
                    objectName: "approvalApprove"
                    implicitHeight: 40
                    onClicked: Ui.overlays.finish(root.overlayId, true)
                    Text {
                        text: Ui.texts.t("browserExtApprove", Ui.texts.lang)
                        color: "white"
                        font.pixelSize: 14
                        font.bold: true
                    }
                }
            }
        }
    }
}
