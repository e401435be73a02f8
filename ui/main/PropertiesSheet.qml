import QtQuick
import Kestro.Secondary

// A download's properties, sized to its lines.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    sizeToContent: true
    radius: 16
    max: 0.9
    onDismissed: overlays.finish(overlayId)
    Column {
        objectName: "propertiesSheet"
        width: parent.width
        spacing: 2
        Repeater {
            model: root.props.lines || []
            delegate: PropertyRow {
                required property var modelData
                width: parent.width
                label: modelData.label
                value: modelData.value
                copyable: modelData.copyable
                onCopyRequested: (value) => rowActions.copyProperty(root.overlayId, value)
            }
        }
    }
}
