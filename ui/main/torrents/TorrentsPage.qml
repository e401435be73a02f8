pragma ComponentBehavior: Bound
import QtQuick
import Kestro.Secondary
import Kestro.Main

// The torrents tab: the empty state while there is no torrent, otherwise one
// row per torrent in the controller's order, 80 px kept free at the bottom
// for the floating add button.
Item {
    TorrentsEmptyState {
        anchors.fill: parent
        visible: Ui.torrentList.count === 0
    }
    ListView {
        id: list
        highlightFollowsCurrentItem: false // an unseen highlight that glides keeps the window drawing
        objectName: "torrentsList"
        anchors.fill: parent
        visible: Ui.torrentList.count > 0
        model: Ui.torrentList
        leftMargin: 16
        rightMargin: 16
        topMargin: 12
        bottomMargin: 80
        spacing: 10
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        delegate: TorrentRow {
            width: list.width - list.leftMargin - list.rightMargin
            height: implicitHeight
        }
    }
}
