pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// The about card's update section, by the updater's stage: the update
// button; the download line with its bar; the check with an indeterminate
// bar; the verified package shown in its folder, with its path and a close
// icon; a failure with the way to the product page.
ColumnLayout {
    id: root
    property var model // an UpdateProgressModel
    signal updateNow()
    signal openPage()
    signal close()
    readonly property color green: "#2DC98A"
    readonly property string stage: model ? model.stage : "idle"
    Layout.fillWidth: true
    spacing: 0

    component GreenButton: PressScale {
        id: button
        property string glyph
        property string label
        property bool mirrorGlyph: false
        signal clicked()
        Layout.fillWidth: true
        tapEnabled: true
        pressedScale: 0.97
        implicitHeight: text.implicitHeight + 22
        onTapped: clicked()
        Rectangle { anchors.fill: parent; radius: 10; color: root.green }
        Row {
            anchors.centerIn: parent
            spacing: 8
            Glyph {
                anchors.verticalCenter: parent.verticalCenter
                name: button.glyph
                size: 18
                color: "white"
                transform: Scale { xScale: button.mirrorGlyph && button.LayoutMirroring.enabled ? -1 : 1; origin.x: 9 }
            }
            Text {
                id: text
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                font.pixelSize: 13
                font.weight: Font.Bold
                color: "white"
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    GreenButton {
        objectName: "panelUpdateNow"
        visible: root.stage === "idle"
        glyph: "system_update"
        label: root.model ? root.model.bannerButton : ""
        onClicked: root.updateNow()
    }

    Text {
        objectName: "panelLine"
        visible: root.stage === "downloading" || root.stage === "verifying"
        Layout.fillWidth: true
        text: root.model ? root.model.panelLine : ""
        font.pixelSize: 12
        color: Decor.muted
        horizontalAlignment: Text.AlignLeft
    }
    RowLayout {
        visible: root.stage === "ready"
        spacing: 6
        Glyph { name: "check_circle"; size: 15; color: Decor.readable(root.green) }
        Text {
            objectName: "panelReady"
            Layout.fillWidth: true
            text: root.model ? root.model.panelLine : ""
            font.pixelSize: 12
            color: Decor.muted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Glyph {
            objectName: "panelClose"
            name: "clear"
            size: 15
            color: Decor.muted
            TapHandler { onTapped: root.close() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
    Text {
        objectName: "panelPackage"
        visible: root.stage === "ready"
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: root.model ? root.model.packagePath : ""
        font.pixelSize: 11
        color: Decor.muted
        elide: Text.ElideMiddle
        horizontalAlignment: Text.AlignLeft
    }
    UpdateProgressBar {
        objectName: "panelBar"
        visible: root.stage === "downloading" || root.stage === "verifying"
        Layout.fillWidth: true
        Layout.topMargin: 6
        Layout.preferredHeight: 5
        fraction: root.model ? root.model.panelFraction : -1
        tint: root.green
        track: Decor.card
    }

    RowLayout {
        visible: root.stage === "failed"
        spacing: 6
        Glyph { name: "warning"; size: 15; color: Decor.readable("#C89A28") }
        Text {
            objectName: "panelFailed"
            Layout.fillWidth: true
            text: root.model ? root.model.panelLine : ""
            font.pixelSize: 12
            color: Decor.muted
            horizontalAlignment: Text.AlignLeft
        }
    }
    GreenButton {
        objectName: "panelOpenPage"
        visible: root.stage === "failed"
        Layout.topMargin: 8
        glyph: "open_in_new"
        mirrorGlyph: true
        label: root.model ? root.model.bannerButton : ""
        onClicked: root.openPage()
    }
}
