pragma ComponentBehavior: Bound
import QtQuick
import Kestro.Secondary

// One thin segment per chunk, filled by its share and coloured along the row.
Row {
    id: bar
    property var segments: []
    spacing: 2
    height: 3
    Repeater {
        model: bar.segments
        Rectangle {
            id: segment
            required property var modelData
            width: (bar.width - bar.spacing * (bar.segments.length - 1)) / bar.segments.length
            height: 3
            radius: 1.5
            color: Decor.dark ? "#22282B" : "#D3DBD8"
            Rectangle {
                x: bar.LayoutMirroring.enabled ? parent.width - width : 0
                width: parent.width * segment.modelData.fill
                height: parent.height
                radius: 1.5
                color: segment.modelData.color
            }
        }
    }
}
