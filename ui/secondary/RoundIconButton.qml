import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// A round coloured button of the live download card.
PressScale {
    id: root
    property int codePoint: 0
    property color tint: Decor.accent
    property string tooltip: ""
    readonly property bool hovered: hover.hovered
    pressedScale: 0.82
    tapEnabled: true
    width: 46
    height: 46

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip

    RectangularGlow {
        anchors.fill: face
        anchors.topMargin: 6
        anchors.bottomMargin: -6
        glowRadius: 9
        cornerRadius: width / 2 + glowRadius
        color: Decor.alpha(root.tint, 0.30)
        opacity: root.hovered ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Motion.ms(250) } }
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: width / 2
        color: root.hovered ? Decor.alpha(root.tint, 0.12) : Decor.card
        border.color: Decor.alpha(Decor.foreground, 0.08)
        Behavior on color { ColorAnimation { duration: Motion.ms(250) } }
    }
    Glyph {
        anchors.centerIn: parent
        codePoint: root.codePoint
        size: 20
        color: root.tint
        scale: root.hovered ? 1.15 : 1
        Behavior on scale { NumberAnimation { duration: Motion.ms(600); easing: Motion.easing("elasticOut") } }
    }
}
