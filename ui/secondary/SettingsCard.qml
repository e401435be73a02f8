import QtQuick
import Kestro.Secondary

// A settings section's card: rounded, thinly bordered, padded; its content
// lays out in a column.
Rectangle {
    id: root
    default property alias content: column.data
    property real padding: 14
    property alias spacing: column.spacing
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 10
    color: Decor.dark ? "#171C1E" : "#F7FAF9"
    border.width: 1
    border.color: Decor.dark ? "#232A2D" : "#E1E8E6"
    Column {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: 10
    }
}
