import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// The home screen's card for an offered update, by the updater's stage:
// the offer with "update" and a close icon; the download and the check with
// a bar and no way to close; the verified package shown in its folder, with
// its path and the close icon; a failure with the way to the product page
// and the close icon again.
Rectangle {
    id: root
    property var model // an UpdateProgressModel
    signal updateNow()
    signal openPage()
    signal dismiss()

    readonly property color tone: model && model.failed ? "#C89A28" : Decor.accentLight
    readonly property color ink: Decor.readable(tone)
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 10
    Layout.preferredHeight: visible ? row.implicitHeight + 22 : 0
    radius: 12
    color: Decor.alpha(tone, 0.12)
    border.color: Decor.alpha(tone, 0.40)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 11
        anchors.bottomMargin: 11
        spacing: 0
        Glyph {
            name: root.model && root.model.failed ? "warning" : "system_update"
            size: 20
            color: root.ink
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 11
            spacing: 1
            Text {
                objectName: "updateBannerTitle"
                Layout.fillWidth: true
                text: root.model ? root.model.bannerTitle : ""
                font.pointSize: 9.375 // 12.5 px
                font.weight: Font.Bold
                color: root.ink
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            UpdateProgressBar {
                objectName: "updateBannerBar"
                visible: root.model && root.model.busy
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.preferredHeight: 4
                fraction: root.model ? root.model.bannerFraction : -1
                tint: root.tone
            }
            Text {
                objectName: "updateBannerDetail"
                visible: root.model && !root.model.busy
                Layout.fillWidth: true
                text: root.model ? root.model.bannerDetail : ""
                font.pixelSize: 11
                color: Decor.muted
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
        }
        PressScale {
            objectName: root.model && root.model.failed ? "updateOpenPage" : "updateNow"
            visible: root.model && root.model.bannerButton !== ""
            Layout.leftMargin: 8
            tapEnabled: true
            pressedScale: 0.93
            implicitWidth: label.implicitWidth + 28
            implicitHeight: label.implicitHeight + 12
            onTapped: root.model.failed ? root.openPage() : root.updateNow()
            Rectangle { anchors.fill: parent; radius: 8; color: root.ink } // the light theme darkens it, so the white label reads
            Text {
                id: label
                anchors.centerIn: parent
                text: root.model ? root.model.bannerButton : ""
                font.pointSize: 9.375 // 12.5 px
                font.weight: Font.Bold
                color: "white"
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        Glyph {
            objectName: "updateDismiss"
            visible: root.model && root.model.closable
            Layout.leftMargin: 4
            name: "clear"
            size: 15
            color: Decor.muted
            TapHandler { onTapped: root.dismiss() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
