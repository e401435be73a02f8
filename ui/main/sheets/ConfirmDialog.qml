import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// A modal question: true when confirmed; Cancel, Escape or a press beside
// it answer no.
Item {
    id: root
    property int overlayId: 0
    property var props: ({})
    anchors.fill: parent

    Scrim { onTapped: Ui.overlays.finish(root.overlayId, false) }
    Rectangle {
        objectName: "confirmDialog"
        anchors.centerIn: parent
        width: Math.min(400, parent.width - 48)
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
                Layout.fillWidth: true
                text: Ui.texts.t(root.props.titleKey || "", Ui.texts.lang)
                font.pixelSize: 18
                font.bold: true
                color: Decor.foreground
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                Layout.fillWidth: true
                text: Ui.texts.t(root.props.bodyKey || "", Ui.texts.lang)
                font.pixelSize: 14
                color: Decor.muted
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                TextButton {
                    objectName: "dialogCancel"
                    label: Ui.texts.t("cancel", Ui.texts.lang)
                    tone: Decor.muted
                    onClicked: Ui.overlays.finish(root.overlayId, false)
                }
                TextButton {
                    objectName: "dialogConfirm"
                    label: Ui.texts.t(root.props.confirmKey || "ok", Ui.texts.lang)
                    tone: root.props.danger ? "#E04444" : Decor.readable(Decor.accent)
                    onClicked: Ui.overlays.finish(root.overlayId, true)
                }
            }
        }
    }
}
