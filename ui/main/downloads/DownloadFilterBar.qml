pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The sideways-scrolling row of filter chips. Where chips lie beyond an
// edge, that edge fades out under a chevron that scrolls the row on; the
// mouse wheel scrolls it too.
ListView {
    id: bar
    highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
    height: 46
    orientation: ListView.Horizontal
    spacing: 4
    leftMargin: 16
    rightMargin: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: Ui.downloads.filters

    delegate: PressScale {
        id: chip
        required property var modelData
        readonly property bool current: modelData.value === Ui.downloads.filter
        pressedScale: 0.88
        tapEnabled: true
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        height: 32
        width: content.implicitWidth + (current ? 28 : 22)
        Behavior on width { NumberAnimation { duration: Motion.ms(380); easing: Motion.easing("easeOut") } }
        onTapped: Ui.downloads.setFilter(modelData.value)

        Item {
            anchors.fill: parent
            scale: chip.current ? 1 : 0.97
            Behavior on scale { NumberAnimation { duration: Motion.ms(650); easing: Motion.easing("elasticOut") } }
            RectangularGlow {
                anchors.fill: pill
                anchors.topMargin: 5
                anchors.bottomMargin: -5
                visible: chip.current
                glowRadius: 7
                cornerRadius: height / 2 + glowRadius
                color: Decor.alpha(Decor.accent, 0.35)
            }
            Rectangle {
                id: pill
                anchors.fill: parent
                radius: height / 2
                opacity: chip.current ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: Motion.ms(380); easing: Motion.easing("easeOut") } }
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Decor.accentDark }
                    GradientStop { position: 0.5; color: Decor.accent }
                    GradientStop { position: 1; color: Decor.accentLight }
                }
            }
            Row {
                id: content
                anchors.centerIn: parent
                spacing: 6
                Glyph {
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.modelData.icon
                    size: 14
                    color: chip.current ? "white" : (Decor.dark ? "#5C6B69" : "#56645F")
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.modelData.label
                    font.pixelSize: 13
                    font.weight: chip.current ? Font.DemiBold : Font.Normal
                    color: chip.current ? "white" : Decor.muted
                }
            }
        }
    }

    WheelHandler {
        acceptedDevices: PointerDevice.Mouse
        onWheel: (event) => {
            const step = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x
            const first = bar.originX - bar.leftMargin
            const last = bar.originX + bar.contentWidth + bar.rightMargin - bar.width
            bar.contentX = Math.max(first, Math.min(last, bar.contentX - step))
        }
    }

    Repeater {
        // 0: the left edge, 1: the right edge
        model: 2
        Item {
            id: edge
            required property int index
            readonly property bool atLeft: index === 0
            readonly property color page: Decor.dark ? "#060809" : "#E3E8E6"
            visible: atLeft ? !bar.atXBeginning : !bar.atXEnd
            z: 10
            parent: bar
            width: 44
            height: bar.height
            x: atLeft ? 0 : bar.width - width
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: edge.atLeft ? edge.page : Qt.rgba(edge.page.r, edge.page.g, edge.page.b, 0) }
                    GradientStop { position: 0.6; color: Qt.rgba(edge.page.r, edge.page.g, edge.page.b, 0.9) }
                    GradientStop { position: 1; color: edge.atLeft ? Qt.rgba(edge.page.r, edge.page.g, edge.page.b, 0) : edge.page }
                }
            }
            Glyph {
                objectName: edge.atLeft ? "filtersMoreLeft" : "filtersMoreRight"
                anchors.verticalCenter: parent.verticalCenter
                x: edge.atLeft ? 2 : parent.width - width - 2
                name: edge.atLeft ? "chevron_left" : "chevron_right"
                size: 20
                color: Decor.muted
            }
            // Takes the press whole: the chip beneath is not chosen.
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    const first = bar.originX - bar.leftMargin
                    const last = bar.originX + bar.contentWidth + bar.rightMargin - bar.width
                    const to = bar.contentX + (edge.atLeft ? -1 : 1) * bar.width * 0.6
                    scroll.to = Math.max(first, Math.min(last, to))
                    scroll.restart()
                }
            }
        }
    }
    NumberAnimation { id: scroll; target: bar; property: "contentX"; duration: Motion.ms(300); easing: Motion.easing("outCubic") }
}
