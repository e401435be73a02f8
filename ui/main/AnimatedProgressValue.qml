import QtQuick
import Kestro.Secondary

// A value that starts where it is first given and then glides to each new
// one over 450 ms (ease-out cubic).
QtObject {
    property real value: 0
    property real shown: value
    Behavior on shown { NumberAnimation { duration: Motion.ms(450); easing: Motion.easing("easeOut") } }
}
