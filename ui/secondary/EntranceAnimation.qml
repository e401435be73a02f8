import QtQuick
import Kestro.Secondary

// The one-time entrance of a list item or banner: the first time its shown
// key appears in this run it rises 18 px, overshoots slightly and fades in.
Item {
    id: root
    property string shownKey: ""
    property int delay: 0
    property real t: 1
    readonly property real c: Motion.curve("entrance", t)
    default property alias content: body.data
    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        width: root.width
        height: root.height
        opacity: Motion.curve("easeOut", Math.max(0, Math.min(1, root.t)))
        transform: [
            Scale {
                origin.x: body.width / 2
                origin.y: body.height / 2
                xScale: 0.96 + 0.04 * root.c
                yScale: 0.96 + 0.04 * root.c
            },
            Translate { y: (1 - root.c) * 18 }
        ]
    }

    NumberAnimation { id: run; target: root; property: "t"; from: 0; to: 1; duration: Motion.ms(620) }
    Timer { id: wait; interval: root.delay; onTriggered: run.start() }

    Component.onCompleted: {
        if (!EntranceKeys.claim(shownKey) || !Motion.enabled)
            return
        t = 0
        // The timer dies with the element, so a removed one never starts.
        if (delay > 0) wait.start(); else run.start()
    }
}
