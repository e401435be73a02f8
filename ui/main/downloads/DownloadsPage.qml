import QtQuick
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The downloads tab: the link bar, the filter chips, then the list or the
// no-match state.
Item {
    id: page

    LinkBar {
        id: linkRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        y: 16
    }

    DownloadFilterBar {
        id: filterBar
        visible: Ui.downloads.hasTasks
        anchors.top: linkRow.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? 46 : 0
    }

    // The list is made afresh each time it comes back from the empty or
    // no-match view, so the tasks it starts with show at once.
    Loader {
        id: listLoader
        anchors.top: filterBar.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        active: Ui.downloads.showsList
        sourceComponent: DownloadsList {
            id: list
            Connections {
                target: Ui.home
                function onScrollToTopRequested() { list.glideToTop(Motion.ms(300)) }
            }
        }
    }
    FilterNoMatchState {
        visible: Ui.downloads.showsNoMatch
        anchors.fill: listLoader
    }
    DownloadsEmptyState {
        visible: !Ui.downloads.hasTasks
        anchors.fill: listLoader
    }
}
