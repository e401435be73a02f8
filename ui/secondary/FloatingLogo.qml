import QtQuick
import Kestro.Secondary

// The 84-pixel logo drifting 5 px up and down, 3.6 s each way.
Item {
    id: root
    property real amplitude: 5
    property int period: 3600
    property real t: 0.5
    width: 84
    height: 84

    SequentialAnimation on t {
        running: Motion.enabled
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: root.period }
        NumberAnimation { from: 1; to: 0; duration: root.period }
    }
    AppLogo {
        size: 84
        y: (0.5 - Motion.curve("easeInOutSine", root.t)) * 2 * root.amplitude
    }
}
