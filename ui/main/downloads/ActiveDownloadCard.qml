pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestro.Secondary
import Kestro.Main

// The large card of an unfinished download: ring, name, live figures, bar
// and the pause/resume and cancel buttons.
HoverLift {
    id: root
    required property string taskId
    required property string name
    required property real progress // 0..1
    required property string speedValue
    required property string speedUnit
    required property string eta
    required property string size
    required property bool isPaused
    required property int toggleGlyph
    required property string toggleLabel
    required property string cancelLabel
    amount: 5
    implicitHeight: body.implicitHeight + 36

    AnimatedProgressValue { id: animated; value: root.progress }

    PressScale {
        anchors.fill: parent
        pressedScale: 0.985
        ShadowBox { anchors.fill: parent; radius: 32; shadows: Decor.activeCardShadows(Decor.dark) }
        Rectangle {
            anchors.fill: parent
            radius: 32
            border.width: 1
            border.color: Decor.alpha(Decor.accent, 0.22)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Decor.dark ? Decor.alpha(Decor.accent, 0.13) : "white" }
                GradientStop { position: 1; color: Decor.dark ? Qt.rgba(1, 1, 1, 0.025) : "#E6F6F3" }
            }
            Behavior on border.color { ColorAnimation { duration: Motion.ms(500) } }
        }

        RowLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 18
            spacing: 18

            Item {
                Layout.preferredWidth: 108
                Layout.preferredHeight: 108
                Layout.alignment: Qt.AlignVCenter
                ProgressRing { anchors.fill: parent; value: animated.shown }
                Row {
                    anchors.centerIn: parent
                    LayoutMirroring.enabled: false
                    Text {
                        anchors.baseline: parent.children[1].baseline
                        text: Ui.downloads.ringPercent(animated.shown)
                        font.pixelSize: 24
                        font.weight: 600
                        color: Decor.foreground
                    }
                    Text {
                        text: "%"
                        font.pixelSize: 13
                        color: Decor.dark ? "#5EEAD4" : "#0A5E57"
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: root.name
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Decor.foreground
                    horizontalAlignment: Text.AlignLeft
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 28
                    // A fixed model: the figures keep their items and only
                    // their texts change with each progress event.
                    Repeater {
                        model: 3
                        delegate: Column {
                            id: figure
                            required property int index
                            readonly property string value: index === 0 ? root.speedValue : index === 1 ? root.eta : root.size
                            readonly property string unit: index === 0 ? root.speedUnit : ""
                            spacing: 2
                            Row {
                                LayoutMirroring.enabled: false
                                spacing: 4
                                Text { text: figure.value; font.pixelSize: 22; font.weight: Font.Medium; color: Decor.foreground }
                                Text {
                                    visible: figure.unit.length > 0
                                    anchors.baseline: parent.children[0].baseline
                                    text: figure.unit
                                    font.pixelSize: 12
                                    color: Decor.muted
                                }
                            }
                            Text {
                                text: Ui.texts.t(figure.index === 0 ? "liveSpeed" : figure.index === 1 ? "liveEta" : "liveSize", Ui.texts.lang)
                                font.pixelSize: 11
                                color: Decor.muted
                            }
                        }
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 3
                    Rectangle { anchors.fill: parent; radius: 1.5; color: Decor.alpha(Decor.foreground, 0.08) }
                    Rectangle {
                        x: root.LayoutMirroring.enabled ? parent.width - width : 0
                        width: parent.width * Math.max(0, Math.min(1, animated.shown))
                        height: 3
                        radius: 1.5
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "#0D6E66" }
                            GradientStop { position: 1; color: "#5EEAD4" }
                        }
                    }
                }
            }

            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 10
                RoundIconButton {
                    codePoint: root.toggleGlyph
                    tint: Decor.dark ? "#5EEAD4" : "#0A5E57"
                    tooltip: root.toggleLabel
                    onTapped: root.isPaused ? Ui.downloads.resume(root.taskId) : Ui.downloads.pause(root.taskId)
                }
                RoundIconButton {
                    codePoint: 0xF647
                    tint: "#E04444"
                    tooltip: root.cancelLabel
                    onTapped: Ui.downloads.cancel(root.taskId)
                }
            }
        }
    }
}
