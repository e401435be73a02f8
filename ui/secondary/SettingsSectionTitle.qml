import QtQuick
import Kestro.Secondary

// The heading of one settings section: a small grey icon and title.
Row {
    property string title: ""
    property string icon: ""
    // As wide as its column, so that right to left it starts at the right.
    width: parent ? parent.width : implicitWidth
    spacing: 8
    bottomPadding: 8
    Glyph { name: parent.icon; size: 16; color: Decor.muted; anchors.verticalCenter: parent.verticalCenter }
    Text {
        text: parent.title
        color: Decor.muted
        font.pixelSize: 13
        font.weight: Font.DemiBold
        anchors.verticalCenter: parent.verticalCenter
    }
}
