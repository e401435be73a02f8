pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// Every format of the analysed page in three tabs; a tap adds that format at
// once and closes the sheet.
BottomSheet {
    id: root
    property int overlayId: 0
    property var props: ({})
    initial: 0.7
    min: 0.4
    max: 0.92
    onDismissed: Ui.overlays.finish(overlayId)
    property int tab: props.tab || 0

    ColumnLayout {
        objectName: "formatSheet"
        visible: Ui.preview.shown
        width: parent.width
        height: parent.height
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Glyph { text: "\ue896"; size: 20; color: Decor.accent }
            Text {
                Layout.fillWidth: true
                text: Ui.texts.t("allFormats", Ui.texts.lang)
                font.pixelSize: 16
                font.bold: true
                color: Decor.foreground
                horizontalAlignment: Text.AlignLeft
            }
            Text { text: Ui.preview.sheetCount; font.pixelSize: 12; color: Decor.muted }
        }
        // The tab bar: equal cells, the current one on the accent pill.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            radius: 12
            color: Decor.alpha(Decor.foreground, 0.05)
            Row {
                anchors.fill: parent
                anchors.margins: 3
                Repeater {
                    model: Ui.preview.sheetTabs
                    delegate: Item {
                        id: cell
                        required property var modelData
                        required property int index
                        objectName: "formatTab" + index
                        width: (parent.width) / 3
                        height: parent.height
                        Rectangle {
                            anchors.fill: parent
                            visible: root.tab === cell.index
                            radius: 10
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: Decor.accentDark }
                                GradientStop { position: 0.5; color: Decor.accent }
                                GradientStop { position: 1; color: Decor.accentLight }
                            }
                        }
                        Text {
                            anchors.centerIn: parent
                            width: parent.width - 8
                            text: cell.modelData.label
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            font.pointSize: 9.375
                            font.bold: root.tab === cell.index
                            color: root.tab === cell.index ? "white" : Decor.muted
                        }
                        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.tab = cell.index }
                    }
                }
            }
        }
        SwipeView {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // Mirrored, the view starts on its last page and moves the tab there;
            // each page turns the window's direction back on.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            currentIndex: root.tab
            onCurrentIndexChanged: root.tab = currentIndex
            Repeater {
                model: Ui.preview.sheetTabs
                delegate: Item {
                    id: page
                    required property var modelData
                    required property int index
                    LayoutMirroring.enabled: Ui.texts.rtl
                    LayoutMirroring.childrenInherit: true
                    // The label column: 68 px, or the page's widest label
                    // ("Audio 128kbps") while that leaves room for the rest.
                    FontMetrics { id: labelFont; font.pixelSize: 13; font.bold: true }
                    readonly property real labelWidth: {
                        let widest = 68
                        for (const row of page.modelData.rows)
                            widest = Math.max(widest, Math.ceil(labelFont.advanceWidth(row.label)) + 1)
                        return Math.min(widest, Math.max(68, page.width * 0.4))
                    }
                    Text {
                        visible: page.modelData.rows.length === 0
                        anchors.centerIn: parent
                        text: Ui.texts.t("noFormatsInCategory", Ui.texts.lang)
                        font.pixelSize: 13
                        color: Decor.muted
                    }
                    ListView {
                        highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
                        anchors.fill: parent
                        clip: true
                        model: page.modelData.rows
                        delegate: Item {
                            id: formatRow
                            required property var modelData
                            required property int index
                            objectName: "formatRow:" + page.index + ":" + index
                            width: ListView.view.width
                            height: 48
                            Rectangle { anchors.fill: parent; color: rowHover.hovered ? Decor.alpha(Decor.accent, 0.06) : "transparent" }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 4
                                anchors.rightMargin: 4
                                spacing: 10
                                Text {
                                    objectName: "formatLabel"
                                    Layout.preferredWidth: page.labelWidth
                                    text: formatRow.modelData.label
                                    font.pixelSize: 13
                                    font.bold: true
                                    color: Decor.foreground
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignLeft
                                }
                                Rectangle {
                                    Layout.preferredWidth: ext.implicitWidth + 10
                                    Layout.preferredHeight: 20
                                    radius: 5
                                    color: "transparent"
                                    border.color: Decor.alpha(Decor.foreground, 0.2)
                                    Text { id: ext; anchors.centerIn: parent; text: formatRow.modelData.ext; font.pixelSize: 10; color: Decor.muted }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: formatRow.modelData.codec
                                    font.pixelSize: 12
                                    color: Decor.muted
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignLeft
                                }
                                Text { text: formatRow.modelData.size; font.pixelSize: 12; color: Decor.muted }
                                Glyph { text: "\uf090"; size: 18; color: Decor.accent }
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: Decor.alpha(Decor.foreground, 0.06)
                            }
                            HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                            TapHandler {
                                gesturePolicy: TapHandler.ReleaseWithinBounds // taken here, not by the sheet under it
                                onTapped: Ui.preview.pickSheetFormat(root.overlayId, page.index, formatRow.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
