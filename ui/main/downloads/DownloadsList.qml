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
    topMargin: 4 + roomAbove
    bottomMargin: 20 + roomBelow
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
        // Not from under a resting pointer: it keeps what it is on.
        if (anchorKey !== "")
            return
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
        function onRowsInserted() { list.keepAnchor() }
        function onRowsRemoved() { list.keepAnchor() }
        function onRowsMoved() { list.keepAnchor() }
        function onDataChanged() { list.keepAnchor() }
    }

    // The entry under a still pointer stays where it is when entries above
    // it come, go or change size (a task completes, is cancelled, is
    // added): the next press lands on what the user aimed at. Where the
    // list has no room above or below for that, it makes some, and gives it
    // back once the pointer has left.
    property real roomAbove: 0
    property real roomBelow: 0
    HoverHandler {
        id: pointer
        onHoveredChanged: if (!hovered) list.releaseAnchor()
        onPointChanged: list.noteAnchor()
    }
    property string anchorKey: ""
    property real anchorAt: 0 // the anchored entry's top, in the list's own coordinates
    function slotAt(key) {
        const slots = contentItem.children
        for (let i = 0; i < slots.length; ++i)
            if (slots[i].key === key && slots[i].visible)
                return slots[i]
        return null
    }
    function noteAnchor() {
        if (!pointer.hovered || glide.running || moving) {
            anchorKey = ""
            return
        }
        // The handler stands in the content item: its point is in content coordinates.
        const at = pointer.point.position
        const slot = list.itemAt(at.x, at.y)
        anchorKey = slot ? slot.key : ""
        anchorAt = slot ? slot.y - contentY : 0
    }
    function keepAnchor() {
        if (anchorKey === "" || glide.running)
            return
        list.forceLayout()
        const slot = slotAt(anchorKey)
        if (!slot) {
            anchorKey = ""
            return
        }
        const wanted = slot.y - anchorAt
        const top = originY - topMargin
        if (wanted < top)
            roomAbove += top - wanted
        const bottom = originY + contentHeight + bottomMargin - height
        if (wanted > bottom)
            roomBelow += wanted - bottom
        contentY = wanted
    }
    function releaseAnchor() {
        anchorKey = ""
        if (roomAbove === 0 && roomBelow === 0)
            return
        roomAbove = 0
        roomBelow = 0
        list.returnToBounds()
    }
    onContentHeightChanged: keepAnchor()
    onMovementStarted: anchorKey = ""
    onMovementEnded: noteAnchor()

    delegate: Item {
        id: slot
        required property string key
        required property string kind
        // The heading's fields
        required property string title
        required property int count
        required property bool active
        required property bool live
        // The card's and the row's
        required property string taskId
        required property real progress
        required property bool isPaused
        // The card's
        required property string name
        required property string speedValue
        required property string speedUnit
        required property string eta
        required property string size
        required property int toggleGlyph
        required property string toggleLabel
        required property string cancelLabel
        // The row's
        required property bool isDirect
        required property string thumbnail
        required property string priorityBadge
        required property string chipText
        required property int chipGlyph
        required property var chipColor
        required property var details
        required property bool showProgress
        required property var chunks
        required property var samples
        required property string percentText
        required property string pausedText
        required property string speedText
        required property string etaText
        required property string connections
        required property bool completed
        required property string errorText
        required property bool running
        required property bool tapOpens
        required property var actions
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
                    title: slot.title
                    count: slot.count
                    active: slot.active
                    live: slot.live
                }
            }
        }
        Repeater {
            id: card
            model: slot.kind === "card" ? 1 : 0
            onItemAdded: (index, item) => slot.hold(item)
            onItemRemoved: (index, item) => slot.release(item)
            EntranceAnimation {
                shownKey: slot.taskId
                width: slot.width
                implicitHeight: cardItem.implicitHeight
                ActiveDownloadCard {
                    id: cardItem
                    width: parent.width
                    height: implicitHeight
                    taskId: slot.taskId
                    name: slot.name
                    progress: slot.progress
                    speedValue: slot.speedValue
                    speedUnit: slot.speedUnit
                    eta: slot.eta
                    size: slot.size
                    isPaused: slot.isPaused
                    toggleGlyph: slot.toggleGlyph
                    toggleLabel: slot.toggleLabel
                    cancelLabel: slot.cancelLabel
                }
            }
        }
        Repeater {
            id: row
            model: slot.kind !== "heading" && slot.kind !== "card" ? 1 : 0
            onItemAdded: (index, item) => slot.hold(item)
            onItemRemoved: (index, item) => slot.release(item)
            EntranceAnimation {
                shownKey: slot.taskId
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
                        taskId: slot.taskId
                        title: slot.title
                        isDirect: slot.isDirect
                        thumbnail: slot.thumbnail
                        priorityBadge: slot.priorityBadge
                        chipText: slot.chipText
                        chipGlyph: slot.chipGlyph
                        chipColor: slot.chipColor
                        details: slot.details
                        showProgress: slot.showProgress
                        progress: slot.progress
                        chunks: slot.chunks
                        samples: slot.samples
                        percentText: slot.percentText
                        isPaused: slot.isPaused
                        pausedText: slot.pausedText
                        speedText: slot.speedText
                        etaText: slot.etaText
                        connections: slot.connections
                        completed: slot.completed
                        errorText: slot.errorText
                        running: slot.running
                        tapOpens: slot.tapOpens
                        actions: slot.actions
                        onMenuRequested: (x, y) => {
                            const at = rowItem.mapToItem(null, x, y)
                            Ui.rowActions.showMenu(slot.taskId, at.x, at.y)
                        }
                    }
                }
            }
        }
    }
}
