pragma ComponentBehavior: Bound
import QtQuick
import Kestro.Secondary
import Kestro.Main

// The frosted pill of the header's tabs; the white thumb slides under the
// selected cell with an elastic spring.
Rectangle {
    id: root
    property var tabs: []          // [{ label, count }]
    property int selectedIndex: 0
    // What the widest cell needs: its bold label, 7 px, its count's pill
    // and 6 px at each end. The header decides the cells' width from it (at
    // least 132, less only in a short window).
    readonly property real labelNeed: {
        let widest = 0
        for (let i = 0; i < measure.children.length; ++i) {
            const m = measure.children[i]
            if (m.labelWidth !== undefined)
                widest = Math.max(widest, m.labelWidth + 7 + m.countWidth + 12 + 12)
        }
        return Math.ceil(widest)
    }
    property real tabWidth: Math.max(132, labelNeed)
    Row {
        id: measure
        visible: false
        Repeater {
            model: root.tabs
            Item {
                id: sizer
                required property var modelData
                readonly property real labelWidth: labelMeasure.implicitWidth
                readonly property real countWidth: countMeasure.implicitWidth
                Text {
                    id: labelMeasure
                    text: sizer.modelData.label
                    font.pointSize: 10.125
                    font.weight: Font.Bold
                }
                Text {
                    id: countMeasure
                    text: sizer.modelData.count
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
            }
        }
    }
    signal tabChanged(int index)

    readonly property real alignment: Ui.home.thumbAlignment(selectedIndex, tabs.length)
    readonly property real travel: (tabs.length - 1) * tabWidth
    readonly property bool mirrored: LayoutMirroring.enabled

    implicitWidth: tabs.length * tabWidth + 10
    height: 50
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.10)
    border.color: Qt.rgba(1, 1, 1, 0.14)

    Rectangle {
        id: thumb
        y: 5
        x: 5 + (root.mirrored ? (1 - root.alignment) / 2 : (root.alignment + 1) / 2) * root.travel
        width: root.tabWidth
        height: 40
        radius: 20
        gradient: Gradient {
            GradientStop { position: 0; color: "#FFFFFF" }
            GradientStop { position: 1; color: "#E6FBF7" }
        }
        Behavior on x { NumberAnimation { duration: Motion.ms(750); easing: Motion.easing("elasticOut") } }
    }

    Row {
        x: 5
        y: 5
        Repeater {
            model: root.tabs
            PressScale {
                id: cell
                objectName: "tab" + index
                required property var modelData
                required property int index
                readonly property bool selected: index === root.selectedIndex
                width: root.tabWidth
                height: 40
                pressedScale: 0.9
                tapEnabled: true
                onTapped: root.tabChanged(index)

                Row {
                    anchors.centerIn: parent
                    spacing: 7
                    Text {
                        objectName: "tabLabel" + cell.index
                        anchors.verticalCenter: parent.verticalCenter
                        // The cells fit the labels; a label cut here would need a wider count.
                        width: Math.min(implicitWidth, cell.width - 12 - pill.width - 7)
                        elide: Text.ElideRight
                        text: cell.modelData.label
                        font.pointSize: 10.125 // 13.5 px
                        font.weight: cell.selected ? Font.Bold : Font.Medium
                        color: cell.selected ? "#053A35" : Qt.rgba(1, 1, 1, 0.85)
                        Behavior on color { ColorAnimation { duration: Motion.ms(300) } }
                    }
                    Rectangle {
                        id: pill
                        anchors.verticalCenter: parent.verticalCenter
                        width: countText.implicitWidth + 12
                        height: 18
                        radius: 9
                        color: cell.selected ? Qt.rgba(0.039, 0.369, 0.341, 0.12) : Qt.rgba(1, 1, 1, 0.12)
                        Behavior on color { ColorAnimation { duration: Motion.ms(300) } }
                        Text {
                            id: countText
                            objectName: "tabCount" + cell.index
                            anchors.centerIn: parent
                            text: cell.modelData.count
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: cell.selected ? "#053A35" : Qt.rgba(1, 1, 1, 0.85)
                        }
                    }
                }
            }
        }
    }
}
