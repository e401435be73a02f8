pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kestro.Secondary
import Kestro.Main

// A download's properties, sized to its lines; lines that do not fit the
// sheet's greatest height scroll within it.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    sizeToContent: true
    radius: 16
    max: 0.9
    onDismissed: Ui.overlays.finish(overlayId)
    // The widest label, at least 70 px and at most 40 % of the sheet.
    FontMetrics { id: labelFont; font.pixelSize: 12; font.weight: Font.DemiBold }
    readonly property real labelWidth: {
        let widest = 70
        for (const line of (root.props.lines || []))
            widest = Math.max(widest, Math.ceil(labelFont.advanceWidth(line.label || "")) + 1)
        return Math.min(widest, Math.max(70, lines.width * 0.4))
    }
    Flickable {
        id: scroller
        objectName: "propertiesScroll"
        width: parent.width
        // The sheet adds its handle and margin (28) to its content's height.
        height: Math.min(lines.height, root.height * root.max - 28)
        contentHeight: lines.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        Column {
            id: lines
            objectName: "propertiesSheet"
            // Clear of the scroll bar, which takes the trailing edge.
            x: scroller.LayoutMirroring.enabled ? 10 : 0
            width: scroller.width - 10
            spacing: 2
            Repeater {
                model: root.props.lines || []
                delegate: PropertyRow {
                    required property var modelData
                    width: lines.width
                    label: modelData.label
                    value: modelData.value
                    copyable: modelData.copyable
                    labelWidth: root.labelWidth
                    onCopyRequested: (value) => Ui.rowActions.copyProperty(root.overlayId, value)
                }
            }
        }
    }
}
