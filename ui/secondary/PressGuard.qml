import QtQuick

// Holds every press, click, wheel turn and hover that lands on its area, of
// any button, so nothing drawn under it reacts. Overlays put one under their
// own content; clicked() says a click landed on the guard itself.
MouseArea {
    anchors.fill: parent
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    onWheel: (wheel) => { wheel.accepted = true }
}
