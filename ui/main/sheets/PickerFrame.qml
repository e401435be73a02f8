import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The frame of both schedule pickers, always in their dark scheme: the help
// text, the body, Cancel and OK. Only the buttons and Escape close it.
Item {
    id: root
    anchors.fill: parent
    property string helpKey: ""
    default property alias body: slot.data
    signal cancelled()
    signal confirmed()
    // The pickers' own dark scheme, whatever the window's theme.
    readonly property color primary: "#14B8A6"
    readonly property color surface: "#121212"
    readonly property color surfaceText: "#FFFFFF"

    Scrim {}
    Rectangle {
        objectName: "pickerFrame"
        anchors.centerIn: parent
        width: 328
        height: column.implicitHeight + 32
        radius: 24
        color: root.surface
        PressGuard {}
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: Ui.texts.t(root.helpKey, Ui.texts.lang)
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 13
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
            }
            Item {
                id: slot
                Layout.fillWidth: true
                Layout.preferredHeight: childrenRect.height
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton { objectName: "pickerCancel"; label: Ui.texts.t("cancel", Ui.texts.lang); tone: root.primary; onClicked: root.cancelled() }
                TextButton { objectName: "pickerOk"; label: Ui.texts.t("pickerOk", Ui.texts.lang); tone: root.primary; onClicked: root.confirmed() }
            }
        }
    }
}
