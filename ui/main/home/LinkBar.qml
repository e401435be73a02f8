import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The link field and the fetch button at the top of the downloads tab.
Item {
    id: bar
    implicitHeight: 48
    readonly property color cardColor: Ui.theme.colors.card

    RectangularGlow {
        anchors.fill: field
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        glowRadius: 8
        cornerRadius: 24 + glowRadius
        color: Ui.theme.isDark ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0.03, 0.07, 0.06, 0.08)
    }
    Rectangle {
        id: field
        anchors.left: parent.left
        anchors.right: fetch.left
        anchors.rightMargin: 8
        height: 48
        radius: 24
        color: bar.cardColor
        border.width: Ui.theme.isDark ? 1 : 0
        border.color: Qt.rgba(0.078, 0.722, 0.651, 0.10)

        Glyph {
            id: linkIcon
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xF85A
            size: 20
            color: Qt.rgba(0.369, 0.918, 0.831, 0.70)
        }
        TextField {
            id: input
            objectName: "linkInput"
            anchors.left: linkIcon.right
            anchors.right: clear.visible ? clear.left : parent.right
            anchors.leftMargin: 8
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            background: null
            text: Ui.linkBar.text
            placeholderText: Ui.texts.t("pasteHint", Ui.texts.lang)
            placeholderTextColor: Ui.theme.colors.secondaryText
            color: Ui.theme.colors.onSurface
            selectByMouse: true
            font.pixelSize: 14
            onTextEdited: Ui.linkBar.text = text
            onAccepted: Ui.linkBar.analyze()
            // The field's context menu; the left button stays the field's.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                cursorShape: Qt.IBeamCursor
                onClicked: (mouse) => {
                    const at = mapToItem(null, mouse.x, mouse.y)
                    Ui.fieldMenu.open(input, at.x, at.y)
                }
            }
        }
        Glyph {
            id: clear
            objectName: "linkClear"
            visible: Ui.linkBar.showClear
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "clear"
            size: 18
            color: Ui.theme.colors.icon
            TapHandler {
                onTapped: {
                    Ui.linkBar.clear()
                    input.cursorPosition = 0
                }
            }
        }
    }
    AccentButton {
        id: fetch
        objectName: "fetchButton"
        anchors.right: parent.right
        height: 48
        radius: 999
        onClicked: Ui.linkBar.analyze()
        Glyph { name: "fetch"; size: 18; color: "white"; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Ui.texts.t("fetch", Ui.texts.lang)
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }
}
