import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// The sheet of a screen still to come: its title and what it will hold.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    initial: props.initial || 0.5
    min: props.min || 0.25
    max: props.max || 1
    onDismissed: overlays.finish(overlayId)
    ColumnLayout {
        objectName: "placeholderSheet"
        width: parent.width
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: texts.t(root.props.titleKey || "", texts.lang)
            font.pixelSize: 18
            font.bold: true
            color: Decor.foreground
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            Layout.fillWidth: true
            text: texts.t(root.props.textKey || "", texts.lang)
            font.pixelSize: 14
            color: Decor.muted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
    }
}
