import QtQuick
import Kestro.Secondary

// The 7-pixel "live" dot whose glow breathes over 1.4 s each way. The glow
// steps four times a second with the other decorations, and only while the
// dot is on screen, so a download does not make the window draw at the
// display's rate (nor at all while it sits hidden in the tray). Unless
// `live`, the dot rests with its glow at its faintest: a paused or waiting
// download moves nothing, and the window then draws nothing either.
Item {
    id: root
    property bool live: true
    readonly property bool onScreen: visible && Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized
    readonly property real x_: pulse.running ? Motion.curve("easeInOut", pulse.phase) : 0
    width: 7
    height: 7

    DriftClock {
        id: pulse
        period: 1400
        interval: 250
        running: Motion.enabled && root.live && root.onScreen
    }
    // Blur 4 + 6 x and spread 0.5 + 1.5 x, in a box that holds the widest.
    DotGlow {
        anchors.centerIn: dot
        width: 52
        height: 52
        dotSize: dot.width
        blur: 4 + 6 * root.x_
        spread: 0.5 + 1.5 * root.x_
        color: Decor.alpha(Decor.accent, 0.25 + 0.35 * root.x_)
    }
    Rectangle { id: dot; anchors.fill: parent; radius: width / 2; color: Decor.accent }
}
