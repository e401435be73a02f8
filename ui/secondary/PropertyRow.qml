import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary

// One line of a properties sheet, with an optional copy icon; the sheet
// decides what a copy does.
RowLayout {
    id: root
    property string label: ""
    property string value: ""
    property bool copyable: false
    // The label column: the sheet widens it to its widest label, so that
    // no label wraps and the values of all rows line up.
    property real labelWidth: 70
    signal copyRequested(string value)
    spacing: 8

    Text {
        objectName: "propertyLabel"
        Layout.preferredWidth: root.labelWidth
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        text: root.label
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: Decor.muted
        wrapMode: Text.Wrap
        // Set, so that right to left it is mirrored: a path or a date would
        // otherwise keep to the left, far from its label.
        horizontalAlignment: Text.AlignLeft
    }
    Text {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        text: root.value
        font.pixelSize: 12
        color: Decor.foreground
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Glyph {
        id: copyIcon
        visible: root.copyable
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 6
        Layout.leftMargin: -4
        name: "copy"
        size: 15
        color: Decor.muted
        objectName: "copy:" + root.label
        TapHandler { onTapped: root.copyRequested(root.value) }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
