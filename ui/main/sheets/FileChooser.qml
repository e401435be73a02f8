import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The window's own chooser, where the desktop has none: the folder shown,
// its folders and (choosing a file) its files of one kind. A folder opens
// on a tap; a file is chosen with a tap and Open, or a double tap. In folder
// mode the folder shown is the choice. Cancel, Escape or a press beside it
// choose nothing.
Item {
    id: root
    property int overlayId: 0
    property var props: ({})
    anchors.fill: parent
    readonly property bool fileMode: (props.extension || "").length > 0
    property string chosenFile: ""

    function accept() {
        if (!fileMode)
            Ui.overlays.finish(root.overlayId, browser.folder)
        else if (chosenFile.length > 0)
            Ui.overlays.finish(root.overlayId, chosenFile)
    }

    FolderBrowser {
        id: browser
        extension: root.props.extension || ""
        folder: root.props.start || ""
        onFolderChanged: root.chosenFile = ""
    }

    Scrim { onTapped: Ui.overlays.finish(root.overlayId) }
    Rectangle {
        objectName: "fileChooser"
        anchors.centerIn: parent
        width: Math.min(560, parent.width - 48)
        height: Math.min(520, parent.height - 48)
        radius: 20
        color: Decor.card
        PressGuard {}
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            Text {
                objectName: "chooserTitle"
                Layout.fillWidth: true
                text: root.props.title || ""
                font.pixelSize: 18
                font.bold: true
                color: Decor.foreground
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                ToolButton {
                    objectName: "chooserUp"
                    enabled: browser.canGoUp
                    implicitWidth: 34
                    implicitHeight: 34
                    ToolTip.visible: hovered
                    ToolTip.text: Ui.texts.t("pickerUp", Ui.texts.lang)
                    contentItem: Glyph {
                        name: "arrow_upward"
                        size: 18
                        color: browser.canGoUp ? Decor.foreground : Decor.alpha(Decor.muted, 0.45)
                    }
                    background: Rectangle { radius: 17; color: parent.hovered ? Decor.alpha(Decor.foreground, 0.08) : "transparent" }
                    onClicked: browser.up()
                }
                Text {
                    objectName: "chooserPath"
                    Layout.fillWidth: true
                    // A path reads left to right in every language.
                    text: Decor.ltr(browser.folder)
                    elide: Text.ElideLeft
                    font.pixelSize: 12
                    color: Decor.muted
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 10
                color: Decor.alpha(Decor.foreground, 0.04)
                border.color: Decor.alpha(Decor.foreground, 0.08)
                clip: true
                ListView {
                    id: list
                    highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
                    objectName: "chooserList"
                    anchors.fill: parent
                    anchors.margins: 4
                    model: browser.entries
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    delegate: Rectangle {
                        id: entry
                        required property var modelData
                        objectName: "chooserEntry:" + modelData.name
                        readonly property bool chosen: !modelData.isDir && modelData.path === root.chosenFile
                        width: ListView.view.width
                        height: 38
                        radius: 8
                        color: chosen ? Decor.alpha(Decor.accent, 0.18)
                             : hover.containsMouse ? Decor.alpha(Decor.foreground, 0.06) : "transparent"
                        // The entry takes its press and release whole. A folder
                        // is entered after the release: the list it replaces
                        // holds the press until then.
                        MouseArea {
                            id: hover
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                const name = entry.modelData.name
                                if (entry.modelData.isDir)
                                    Qt.callLater(() => browser.enter(name))
                                else
                                    root.chosenFile = entry.modelData.path
                            }
                            onDoubleClicked: if (!entry.modelData.isDir) root.accept()
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 10
                            Glyph {
                                name: entry.modelData.isDir ? "folder" : "insert_drive_file"
                                size: 18
                                color: entry.modelData.isDir ? Decor.readable(Decor.accent) : Decor.muted
                            }
                            Text {
                                Layout.fillWidth: true
                                text: entry.modelData.name
                                elide: Text.ElideMiddle
                                font.pixelSize: 13
                                color: Decor.foreground
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                    }
                }
                Text {
                    objectName: "chooserEmpty"
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: Ui.texts.t("pickerEmpty", Ui.texts.lang)
                    font.pixelSize: 13
                    color: Decor.muted
                }
            }
            Text {
                objectName: "chooserFilter"
                visible: root.fileMode
                Layout.fillWidth: true
                text: (root.props.filterName || "") + "  " + Decor.ltr("*." + (root.props.extension || ""))
                font.pixelSize: 11
                color: Decor.muted
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton {
                    objectName: "chooserCancel"
                    label: Ui.texts.t("cancel", Ui.texts.lang)
                    tone: Decor.muted
                    onClicked: Ui.overlays.finish(root.overlayId)
                }
                TextButton {
                    objectName: "chooserAccept"
                    readonly property bool ready: !root.fileMode || root.chosenFile.length > 0
                    label: Ui.texts.t(root.fileMode ? "pickerOpen" : "pickerChoose", Ui.texts.lang)
                    tone: ready ? Decor.readable(Decor.accent) : Decor.alpha(Decor.muted, 0.5)
                    tapEnabled: ready
                    onClicked: root.accept()
                }
            }
        }
    }
}
