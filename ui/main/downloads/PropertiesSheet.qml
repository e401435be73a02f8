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
                    onCopyRequested: (value) => Ui.rowActions.copyProperty(root.overlayId, value)
                }
            }
        }
    }
}
