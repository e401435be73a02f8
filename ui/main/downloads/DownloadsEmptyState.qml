import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The downloads tab with nothing in the list: the floating logo in its glow,
// what to do, and the short legal line. Scrolls when the window is short.
Flickable {
    id: root
    objectName: "downloadsEmptyState"
    contentHeight: Math.max(height, column.implicitHeight + 32)
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    readonly property color secondaryGrey: Decor.dark ? "#8FA19E" : "#33413E"
    readonly property color mutedGrey: Decor.dark ? "#5C6B69" : "#56645F"

    ColumnLayout {
        id: column
        width: root.width
        y: (root.contentHeight - implicitHeight) / 2
        spacing: 0
        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 150
            Layout.preferredHeight: 150
            RadialGradient {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.176, 0.831, 0.749, Decor.dark ? 0.14 : 0.12) }
                    GradientStop { position: 0.5; color: "transparent" }
                }
            }
            FloatingLogo { anchors.centerIn: parent }
        }
        EntranceAnimation {
            shownKey: "empty-title"
            delay: 120
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Layout.preferredWidth: title.implicitWidth
            Layout.preferredHeight: title.implicitHeight
            Text {
                id: title
                objectName: "emptyTitle"
                text: Ui.texts.t("noDownloads", Ui.texts.lang)
                font.pixelSize: 19
                font.bold: true
                color: Decor.foreground
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            text: Ui.texts.t("pasteHint", Ui.texts.lang)
            font.pixelSize: 13
            color: root.secondaryGrey
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            text: Ui.texts.t("shareHint", Ui.texts.lang)
            font.pixelSize: 13
            color: root.secondaryGrey
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            Layout.maximumWidth: root.width - 80
            spacing: 5
            Glyph { anchors.verticalCenter: parent.verticalCenter; text: "\ue88e"; size: 12; color: root.mutedGrey } // info
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Ui.texts.t("legalDisclaimerShort", Ui.texts.lang)
                font.pixelSize: 11
                color: root.mutedGrey
            }
        }
    }
}
