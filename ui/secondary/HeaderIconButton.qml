import QtQuick
import QtQuick.Controls
import Kestro.Secondary

// A round white-on-gradient button of the home header.
PressScale {
    id: root
    property string icon: ""
    property string label: ""
    readonly property bool hovered: hover.hovered
    pressedScale: 0.85
    tapEnabled: true
    width: 42
    height: 42

    // A press puts the tooltip away until the pointer leaves: the page or
    // sheet the button opens must not wear it.
    property bool tipDismissed: false
    onPressedChanged: if (pressed) tipDismissed = true
    onHoveredChanged: if (!hovered) tipDismissed = false

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    ToolTip.visible: hovered && !tipDismissed && label.length > 0
    ToolTip.text: label

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(1, 1, 1, root.hovered ? 0.22 : 0.10)
        border.color: Qt.rgba(1, 1, 1, 0.18)
        Behavior on color { ColorAnimation { duration: Motion.ms(300) } }
    }
    Glyph {
        objectName: root.objectName.length > 0 ? root.objectName + "Icon" : ""
        anchors.centerIn: parent
        name: root.icon
        size: 19
        color: "white"
        scale: root.hovered ? 1.15 : 1
        rotation: root.hovered ? -18 : 0
        Behavior on scale { NumberAnimation { duration: Motion.ms(600); easing: Motion.easing("elasticOut") } }
        Behavior on rotation { NumberAnimation { duration: Motion.ms(600); easing: Motion.easing("elasticOut") } }
    }
}
