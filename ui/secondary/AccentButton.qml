import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// The main call-to-action button: the accent gradient and its glow; flat
// and inert while disabled, though it still shrinks when pressed.
PressScale {
    id: root
    property bool active: true
    property real radius: 12
    default property alias content: row.data
    signal clicked()
    pressedScale: 0.93
    tapEnabled: true // a disabled button still shrinks, but does nothing
    onTapped: if (active) clicked()
    implicitHeight: 48
    implicitWidth: row.implicitWidth + 40

    RectangularGlow {
        visible: root.active
        anchors.fill: face
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        glowRadius: 6
        cornerRadius: Math.min(root.radius, height / 2) + glowRadius
        color: Decor.alpha(Decor.accent, 0.35)
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: Math.min(root.radius, height / 2)
        color: "#1E3835"
        gradient: root.active ? accentGradient : null
        Gradient {
            id: accentGradient
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Decor.accentDark }
            GradientStop { position: 0.5; color: Decor.accent }
            GradientStop { position: 1; color: Decor.accentLight }
        }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
    }
    HoverHandler { cursorShape: root.active ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
