import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// Lifts its content while the mouse is over it, with a soft accent glow.
Item {
    id: root
    property real amount: 4
    property bool dark: Decor.dark
    default property alias content: body.data
    readonly property bool hovered: hover.hovered

    HoverHandler { id: hover }

    Item {
        id: body
        width: root.width
        height: root.height
        y: root.hovered ? -root.amount / 100 * root.height : 0
        scale: root.hovered ? 1.012 : 1
        Behavior on y { NumberAnimation { duration: Motion.ms(550); easing: Motion.easing("elasticOut") } }
        Behavior on scale { NumberAnimation { duration: Motion.ms(550); easing: Motion.easing("elasticOut") } }

        Item {
            anchors.fill: parent
            z: -1
            opacity: root.hovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Motion.ms(300) } }
            RectangularGlow {
                anchors.fill: parent
                anchors.topMargin: 16
                anchors.bottomMargin: -16
                glowRadius: 20
                cornerRadius: 26 + glowRadius
                color: Decor.alpha("#0A5E57", root.dark ? 0.35 : 0.20)
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -1.2
                radius: 26
                color: "transparent"
                border.width: 1.2
                border.color: Decor.alpha("#13A596", 0.35)
            }
        }
    }
}
