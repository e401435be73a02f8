import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// The downloads tab: the link bar, then the list. The filter bar, the empty
// state and the full download list take their places here as they are built;
// meanwhile each task shows as a plain line with its progress.
Item {
    id: page
    property alias list: list

    LinkBar {
        id: linkRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        y: 16
    }

    ListView {
        id: list
        anchors.top: linkRow.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        spacing: 10
        model: home.tasks
        NumberAnimation { id: toTop; target: list; property: "contentY"; to: list.originY; duration: Motion.ms(300); easing: Motion.easing("easeOut") }
        Connections {
            target: home
            function onScrollToTopRequested() { toTop.start() }
        }
        delegate: Rectangle {
            required property var modelData
            width: ListView.view.width
            height: 64
            radius: 12
            color: theme.isDark ? "#13171A" : "#FFFFFF"
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: modelData.title
                        horizontalAlignment: Text.AlignLeft // mirrored in right-to-left layouts
                        elide: Text.ElideRight
                        color: theme.isDark ? "#F4F1EA" : "#08110F"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    Text {
                        text: [modelData.sizeText, modelData.speedText].filter(s => s.length > 0).join("  ·  ")
                        color: theme.isDark ? "#8FA19E" : "#33413E"
                        font.pixelSize: 12
                    }
                }
                ThinProgressBar {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 3
                    value: modelData.progress / 100
                }
            }
        }
    }
}
