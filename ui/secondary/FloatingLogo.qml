import QtQuick
import Kestro.Secondary

// The 84-pixel logo drifting 5 px up and down, 3.6 s each way. It steps
// with the other decorations four times a second, in whole pixels (about
// one a step at its fastest), so it adds no frames of its own; in a still
// window it rests.
Item {
    id: root
    property real amplitude: 5
    property int period: 3600
    // Resting, it stays where it stood (in the middle with motion off).
    readonly property real t: Motion.enabled ? drift.phase : 0.5
    width: 84
    height: 84

    DriftClock {
        id: drift
        period: root.period
        interval: 250
        running: Motion.enabled && Motion.lively && root.visible && root.Window.visibility !== Window.Hidden
                 && root.Window.visibility !== Window.Minimized
    }
    AppLogo {
        size: 84
        y: Math.round((0.5 - Motion.curve("easeInOutSine", root.t)) * 2 * root.amplitude)
    }
}
