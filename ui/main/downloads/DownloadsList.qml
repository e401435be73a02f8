pragma ComponentBehavior: Bound
import QtQuick
import Kestro.Secondary
import Kestro.Main

// The scrolling list of the downloads tab: the live cards under "Downloading
// now", the rows under "Earlier downloads". Entries are keyed by the model,
// so each keeps its animations with its task.
ListView {
    id: list
    highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
    objectName: "downloadsList"
    model: Ui.downloads.list
    leftMargin: 16
    rightMargin: 16
    topMargin: 4
    bottomMargin: 20
    spacing: 0
    clip: true
    boundsBehavior: Flickable.DragOverBounds
    cacheBuffer: 2000

    NumberAnimation {
        id: glide
        target: list
        property: "contentY"
        easing: Motion.easing("easeOut")
    }
    // An added task asks for the top twice in one turn: the home screen's
    // hook and, for an id the list did not show, the list itself. Both wait
    // for the frame that draws the new entry (before it the offsets do not
    // count it yet) and make one glide; the list's own, longer one wins.
    property bool glideWanted: false
    property int glideMs: 0
    function glideToTop(ms) {
        glideMs = glideWanted ? Math.max(glideMs, ms) : ms
        glideWanted = true
        if (Window.window)
            Window.window.update()
    }
    Connections {
        target: list.Window.window
        enabled: list.glideWanted
        function onFrameSwapped() {
            list.glideWanted = false
            if (list.contentY - list.originY + list.topMargin <= 0)
                return
            glide.duration = list.glideMs
            glide.to = list.originY - list.topMargin
            glide.restart()
        }
    }
    Connections {
        target: Ui.downloads.list
        function onTasksAdded() {
            if (list.contentY - list.originY + list.topMargin > 0)
                list.glideToTop(Motion.ms(650))
        }
    }

    delegate: Item {
        id: slot
        required property string key
        required property string kind
        required property var entry
        width: list.width - list.leftMargin - list.rightMargin
        height: shown ? shown.implicitHeight + (kind === "card" ? 12 : 0) : 0
        property Item shown: null // the heading, card or row the slot holds
        function hold(item) { shown = item }
        function release(item) { if (shown === item) shown = null }

        // Repeaters of one or none rather than a Loader: Qt 6.4's Loader
        // cannot create the bound components of this file.
        Repeater {
            id: heading
            model: slot.kind === "heading" ? 1 : 0
            onItemAdded: (index, item) => slot.hold(item)
            onItemRemoved: (index, item) => slot.release(item)
            Item {
                width: slot.width
                implicitHeight: 32
                ListSectionHeading {
                    anchors.fill: parent
                    anchors.margins: 4
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    title: slot.entry.title
                    count: slot.entry.count
                    active: slot.entry.active
                }
            }
        }
        Repeater {
            id: card
            model: slot.kind === "card" ? 1 : 0
            onItemAdded: (index, item) => slot.hold(item)
            onItemRemoved: (index, item) => slot.release(item)
            EntranceAnimation {
                shownKey: slot.entry.id
                width: slot.width
                implicitHeight: cardItem.implicitHeight
                ActiveDownloadCard { id: cardItem; width: parent.width; height: implicitHeight; entry: slot.entry }
            }
        }
        Repeater {
            id: row
            model: slot.kind !== "heading" && slot.kind !== "card" ? 1 : 0
            onItemAdded: (index, item) => slot.hold(item)
            onItemRemoved: (index, item) => slot.release(item)
            EntranceAnimation {
                shownKey: slot.entry.id
                width: slot.width
                implicitHeight: rowItem.implicitHeight
                HoverLift {
                    amount: 4
                    width: parent.width
                    height: rowItem.implicitHeight
                    DownloadRow {
                        id: rowItem
                        width: parent.width
                        height: implicitHeight
                        entry: slot.entry
                        onMenuRequested: (x, y) => {
                            const at = rowItem.mapToItem(null, x, y)
                            Ui.rowActions.showMenu(slot.entry.id, at.x, at.y)
                        }
                    }
                }
            }
        }
    }
}
