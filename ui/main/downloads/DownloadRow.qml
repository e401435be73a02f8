pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The compact entry of a download that is not unfinished.
PressScale {
    id: root
    required property string taskId
    required property string title
    required property bool isDirect
    required property string thumbnail
    required property string priorityBadge
    required property string chipText
    required property int chipGlyph
    required property var chipColor // the two tones
    required property var details   // [{ type, glyph, text }]
    required property bool showProgress
    required property real progress // 0..1
    required property var chunks    // [{ fill, color }]
    required property var samples
    required property string percentText
    required property bool isPaused
    required property string pausedText
    required property string speedText
    required property string etaText
    required property string connections
    required property bool completed
    required property string errorText
    required property bool running
    required property bool tapOpens
    required property var actions   // [{ action, glyph, color, label }]
    objectName: "row:" + root.taskId
    signal menuRequested(real x, real y)
    pressedScale: 0.965
    implicitHeight: content.implicitHeight + 16 + 8
    readonly property color grey: Decor.dark ? "#5C6B69" : "#56645F"

    AnimatedProgressValue { id: animated; value: root.progress }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: if (root.tapOpens && Ui.downloads.takesRowPress()) Ui.downloads.openFile(root.taskId)
        onLongPressed: root.menuRequested(root.LayoutMirroring.enabled ? root.width : 0, root.height - 8)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => root.menuRequested(point.position.x, point.position.y)
    }

    Item {
        id: card
        anchors.fill: parent
        anchors.bottomMargin: 8
        ShadowBox {
            anchors.fill: parent
            radius: 26
            shadows: root.running ? Decor.activeCardShadows(Decor.dark) : Decor.cardShadows(Decor.dark)
        }
        Rectangle {
            anchors.fill: parent
            radius: 26
            color: Decor.card
            border.width: root.running ? 0.8 : 0
            border.color: Decor.alpha(Decor.accent, 0.35)
            Behavior on color { ColorAnimation { duration: Motion.ms(520); easing: Motion.easing("easeOut") } }
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                opacity: root.running ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: Motion.ms(520); easing: Motion.easing("easeOut") } }
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Decor.alpha(Decor.accent, Decor.dark ? 0.10 : 0.06) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }
        }

        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 0

            // Thumbnail or file tile.
            Item {
                objectName: "rowTile:" + root.taskId
                Layout.preferredWidth: root.isDirect ? 54 : 68
                Layout.preferredHeight: root.isDirect ? 40 : 42
                Layout.alignment: Qt.AlignVCenter
                Rectangle {
                    visible: root.isDirect
                    anchors.fill: parent
                    radius: 12
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Decor.alpha(Decor.accent, 0.20) }
                        GradientStop { position: 1; color: Decor.alpha(Decor.accentLight, 0.10) }
                    }
                    Glyph { anchors.centerIn: parent; codePoint: 0xF12D; size: 20; color: Decor.accent }
                }
                Rectangle {
                    id: placeholder
                    visible: !root.isDirect
                    anchors.fill: parent
                    radius: 10
                    clip: true
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Decor.dark ? "#1A2023" : "#EEF2F1" }
                        GradientStop { position: 1; color: Decor.dark ? "#131719" : "#FFFFFF" }
                    }
                    Glyph {
                        anchors.centerIn: parent
                        visible: thumb.status !== Image.Ready
                        codePoint: 0xF00A0
                        size: 20
                        color: Decor.muted
                    }
                    Image {
                        id: thumb
                        objectName: "thumbnail"
                        anchors.fill: parent
                        visible: status === Image.Ready
                        source: root.isDirect ? "" : root.thumbnail
                        fillMode: Image.PreserveAspectCrop
                        // Decoded at the drawn size: a page may name a
                        // thumbnail of thousands of pixels a side.
                        sourceSize: Qt.size(Math.ceil(68 * Screen.devicePixelRatio), Math.ceil(42 * Screen.devicePixelRatio))
                        asynchronous: true
                        layer.enabled: visible
                        layer.effect: OpacityMask { maskSource: Rectangle { width: thumb.width; height: thumb.height; radius: 10 } }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 6
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        Layout.fillWidth: true
                        text: root.title
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: 600
                        color: Decor.foreground
                        horizontalAlignment: Text.AlignLeft
                    }
                    Rectangle {
                        visible: root.priorityBadge.length > 0
                        implicitWidth: badge.implicitWidth + 10
                        implicitHeight: 18
                        radius: 6
                        color: Decor.alpha(Decor.accent, 0.14)
                        Text { id: badge; anchors.centerIn: parent; text: root.priorityBadge; font.pixelSize: 10; font.bold: true; color: Decor.accent }
                    }
                    DownloadStatusChip { text: root.chipText; glyph: root.chipGlyph; tones: root.chipColor }
                }

                Flow {
                    Layout.fillWidth: true
                    Layout.topMargin: 3
                    spacing: 10
                    Repeater {
                        model: root.details
                        delegate: Row {
                            id: detail
                            required property var modelData
                            // 0 kind, 1 size, 2 category, 3 queue, 4 retry
                            readonly property color tone: modelData.type === 2 ? "#5EEAD4" : modelData.type === 4 ? "#C89A28" : Decor.muted
                            spacing: 4
                            Glyph {
                                visible: detail.modelData.type !== 1
                                anchors.verticalCenter: parent.verticalCenter
                                codePoint: detail.modelData.glyph
                                size: 12
                                color: detail.tone
                            }
                            Rectangle {
                                visible: detail.modelData.type === 1
                                width: sizeText.implicitWidth + 10
                                height: 16
                                radius: 5
                                color: Decor.alpha(Decor.foreground, 0.06)
                                Text { id: sizeText; objectName: "rowSize"; anchors.centerIn: parent; text: Decor.ltr(detail.modelData.text); font.pixelSize: 11; color: Decor.muted }
                            }
                            Text {
                                visible: detail.modelData.type !== 1
                                anchors.verticalCenter: parent.verticalCenter
                                text: detail.modelData.text
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, 220)
                                font.pixelSize: 11
                                color: detail.tone
                            }
                        }
                    }
                }

                ColumnLayout {
                    visible: root.showProgress
                    Layout.fillWidth: true
                    Layout.topMargin: 7
                    spacing: 4
                    ThinProgressBar { Layout.fillWidth: true; Layout.preferredHeight: 3; value: animated.shown }
                    ChunkBar {
                        visible: root.chunks.length > 0
                        Layout.fillWidth: true
                        segments: root.chunks
                    }
                    SpeedGraph {
                        visible: root.samples.length >= 2
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        samples: root.samples
                    }
                    Row {
                        Layout.topMargin: 1
                        spacing: 10
                        Text { text: root.percentText; font.pixelSize: 11; font.weight: 600; color: Decor.accent }
                        Repeater {
                            model: root.isPaused
                                ? [{ glyph: 0xF0056, text: root.pausedText, tone: "#C89A28", mirror: false }]
                                : [{ glyph: 0xF01B5, text: root.speedText, tone: Decor.muted, mirror: false },
                                   { glyph: 0xF44A, text: root.etaText, tone: Decor.muted, mirror: false },
                                   { glyph: 0xF609, text: root.connections, tone: Decor.muted, mirror: true }]
                            delegate: Row {
                                id: metric
                                required property var modelData
                                visible: metric.modelData.text.length > 0
                                spacing: 3
                                Glyph {
                                    anchors.verticalCenter: parent.verticalCenter
                                    codePoint: metric.modelData.glyph
                                    size: 12
                                    color: metric.modelData.tone
                                    transform: Scale { origin.x: 6; xScale: metric.modelData.mirror && root.LayoutMirroring.enabled ? -1 : 1 }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: Decor.ltr(metric.modelData.text)
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: metric.modelData.tone
                                }
                            }
                        }
                    }
                }

                ThinProgressBar {
                    visible: root.completed
                    Layout.fillWidth: true
                    Layout.topMargin: 5
                    Layout.preferredHeight: 3
                    value: 1
                }

                RowLayout {
                    visible: root.errorText.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 5
                    spacing: 4
                    Glyph { Layout.alignment: Qt.AlignTop; codePoint: 0xF712; size: 12; color: "#E04444" }
                    Text {
                        Layout.fillWidth: true
                        text: root.errorText
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: "#E04444"
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }

            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 0
                Repeater {
                    model: root.actions
                    delegate: PressScale {
                        id: button
                        required property var modelData
                        objectName: "rowAction:" + modelData.action
                        tapEnabled: true
                        pressedScale: 0.85
                        width: 30
                        height: 30
                        readonly property bool isMore: modelData.action === 6
                        readonly property color tone: !modelData.color.dark ? Decor.muted
                                                    : (Decor.dark ? modelData.color.dark : modelData.color.light)
                        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                        ToolTip.visible: hover.hovered
                        ToolTip.text: modelData.label
                        Rectangle { anchors.fill: parent; radius: 8; color: hover.hovered || button.pressed ? Decor.alpha(button.tone, 0.12) : "transparent" }
                        Glyph { anchors.centerIn: parent; codePoint: button.modelData.glyph; size: 18; color: button.tone }
                        onTapped: {
                            if (!Ui.downloads.takesRowPress())
                                return
                            const id = root.taskId
                            switch (modelData.action) {
                            case 0: Ui.downloads.openFile(id); break
                            case 1: Ui.downloads.pause(id); break
                            case 2: Ui.downloads.resume(id); break
                            case 3: Ui.downloads.cancel(id); break
                            case 4: Ui.downloads.retry(id); break
                            case 5: Ui.downloads.remove(id); break
                            case 6: {
                                const corner = button.mapToItem(root, root.LayoutMirroring.enabled ? button.width : 0, button.height)
                                root.menuRequested(corner.x, corner.y)
                                break
                            }
                            }
                        }
                    }
                }
            }
        }
    }
}
