import QtQuick
import Kestro.Secondary
import Kestro.Main

// A row menu over the window: the chosen entry's value, or nothing.
MenuPanel {
    property int overlayId: 0
    property var props: ({})
    entries: props.entries || []
    anchor: Qt.point(props.anchorX || 0, props.anchorY || 0)
    onChosen: (value) => Ui.overlays.finish(overlayId, value)
    onDismissed: Ui.overlays.finish(overlayId)
}
