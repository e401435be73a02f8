import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// Asks for a name: the field's text as typed on Save or Enter, nothing on
// Cancel or Escape. A press beside the dialog keeps it open, so a typed
// name is never lost by a stray click.
Item {
    id: root
    property int overlayId: 0
    property var props: ({})
    anchors.fill: parent

    Scrim {}
    Rectangle {
        objectName: "renameDialog"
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
            spacing: 14
            Text {
                Layout.fillWidth: true
                text: Ui.texts.t(root.props.titleKey || "renameTitle", Ui.texts.lang)
                font.pixelSize: 18
                font.bold: true
                color: Decor.foreground
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                text: Ui.texts.t(root.props.labelKey || "newName", Ui.texts.lang)
                font.pixelSize: 12
                color: field.activeFocus ? Decor.readable(Decor.accent) : Decor.muted
            }
            TextField {
                id: field
                objectName: "renameField"
                Layout.fillWidth: true
                text: root.props.initialName || ""
                color: Decor.foreground
                font.pixelSize: 14
                selectByMouse: true
                background: Rectangle {
                    color: "transparent"
                    radius: root.props.outlined ? 4 : 0
                    border.width: root.props.outlined ? (field.activeFocus ? 2 : 1) : 0
                    border.color: field.activeFocus ? Decor.accent : Decor.alpha(Decor.foreground, 0.25)
                    Rectangle {
                        visible: !root.props.outlined
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: field.activeFocus ? 2 : 1
                        color: field.activeFocus ? Decor.accent : Decor.alpha(Decor.foreground, 0.25)
                    }
                }
                Component.onCompleted: { forceActiveFocus(); selectAll() }
                onAccepted: Ui.overlays.finish(root.overlayId, text)
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton {
                    objectName: "renameCancel"
                    label: Ui.texts.t("cancel", Ui.texts.lang)
                    tone: Decor.muted
                    onClicked: Ui.overlays.finish(root.overlayId)
                }
                TextButton {
                    objectName: "renameSave"
                    label: Ui.texts.t("save", Ui.texts.lang)
                    tone: Decor.readable(Decor.accent)
                    onClicked: Ui.overlays.finish(root.overlayId, field.text)
                }
            }
        }
    }
}
