import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// The heading over a section of the download list.
RowLayout {
    id: root
    property string title: ""
    property int count: 0
    property bool active: false
    property bool live: false // a transfer of the section moves
    readonly property color tone: active ? Decor.accent : (Decor.dark ? "#5C6B69" : "#56645F")
    spacing: 0

    PulsingDot { visible: root.active; live: root.live; Layout.rightMargin: 8 }
    Text {
        text: root.title
        color: root.tone
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.letterSpacing: 0.2
    }
    Text {
        Layout.leftMargin: 6
        text: root.count
        color: Decor.alpha(root.tone, 0.7)
        font.pixelSize: 12
    }
    Rectangle {
        Layout.leftMargin: 10
        Layout.fillWidth: true
        Layout.preferredHeight: 0.6
        color: Decor.alpha(root.tone, 0.18)
    }
}
