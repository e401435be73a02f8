import QtQuick
import Qt5Compat.GraphicalEffects
import Kestro.Secondary

// The start screen: the image fades in and grows from 0.86 with a slight
// overshoot over 900 ms; 1.7 s after it appeared the home screen takes over.
Rectangle {
    id: splash
    property bool handsOver: true
    property real t: Motion.enabled ? 0 : 1
    signal handOver()
    color: "#0A1320"

    NumberAnimation on t { from: 0; to: 1; duration: 900; running: Motion.enabled }

    Item {
        anchors.centerIn: parent
        width: 230
        height: 230
        opacity: Motion.curve("easeOut", splash.t)
        scale: 0.86 + 0.14 * Motion.curve("backOut", splash.t)

        RectangularGlow {
            anchors.fill: parent
            glowRadius: 60
            cornerRadius: 52 + glowRadius
            color: Qt.rgba(0.369, 0.918, 0.831, 0.18)
        }
        RectangularGlow {
            anchors.fill: parent
            glowRadius: 35
            spread: 0.06
            cornerRadius: 52 + glowRadius
            color: Qt.rgba(0.176, 0.831, 0.749, 0.40)
        }
        Image {
            id: image
            anchors.fill: parent
            source: "qrc:/assets/icon/kestro_splash.png"
            fillMode: Image.PreserveAspectFit
            mipmap: true
            visible: false
        }
        Rectangle { id: mask; anchors.fill: parent; radius: 52; visible: false }
        OpacityMask { anchors.fill: parent; source: image; maskSource: mask }
    }

    // Dies with the splash: if it is gone before 1.7 s, nothing happens.
    Timer { interval: 1700; running: splash.handsOver; onTriggered: splash.handOver() }
}
