import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// The sideways-scrolling row of filter chips.
ListView {
    id: bar
    height: 46
    orientation: ListView.Horizontal
    spacing: 4
    leftMargin: 16
    rightMargin: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: downloads.filters

    delegate: PressScale {
        id: chip
        required property var modelData
        readonly property bool current: modelData.value === downloads.filter
        pressedScale: 0.88
        tapEnabled: true
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        height: 32
        width: content.implicitWidth + (current ? 28 : 22)
        Behavior on width { NumberAnimation { duration: Motion.ms(380); easing: Motion.easing("easeOut") } }
        onTapped: downloads.setFilter(modelData.value)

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
}
