import QtQuick

// The dimmed area under a modal overlay. It holds every press inside it
// (nothing under it is reached); tapped() says one landed beside the
// overlay's panel.
Rectangle {
    id: root
    signal tapped()
    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.5)
    PressGuard {
        objectName: "scrim"
        onClicked: root.tapped()
    }
}
