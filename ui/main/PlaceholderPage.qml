import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// A page pushed over the home screen for a screen still to come: its title,
// what it will hold, and the first-run button when asked for.
Rectangle {
    id: root
    property int overlayId: 0
    property var props: ({})
    anchors.fill: parent
    color: Decor.dark ? "#0B0E10" : "#F4F7F6"
    objectName: "page:" + (props.titleKey || "")
    TapHandler {}

    // Slides in from the trailing edge.
    property real t: 0
    NumberAnimation on t { from: 0; to: 1; duration: Motion.ms(280); easing: Motion.easing("easeOut") }
    transform: Translate { x: (1 - root.t) * 40 * (root.LayoutMirroring.enabled ? -1 : 1) }
    opacity: t

    RowLayout {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12
        RoundIconButton {
            objectName: "pageClose"
            codePoint: 0xF647
            tint: Decor.muted
            tooltip: texts.t("close", texts.lang)
            onTapped: overlays.finish(root.overlayId)
        }
        Text {
            Layout.fillWidth: true
            text: texts.t(root.props.titleKey || "", texts.lang)
            font.pixelSize: 20
            font.bold: true
            color: Decor.foreground
            horizontalAlignment: Text.AlignLeft
        }
    }
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 48)
        spacing: 24
        AppLogo { Layout.alignment: Qt.AlignHCenter; size: 68 }
        Text {
            Layout.fillWidth: true
            text: texts.t(root.props.textKey || "", texts.lang)
            font.pixelSize: 15
            color: Decor.muted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        AccentButton {
            objectName: "guideGotIt"
            visible: root.props.gotIt === true
            Layout.alignment: Qt.AlignHCenter
            onClicked: overlays.finish(root.overlayId, true)
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: texts.t("guideGotIt", texts.lang)
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
    }
}
