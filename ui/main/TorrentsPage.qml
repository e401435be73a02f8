import QtQuick
import Kestro.Secondary

// The torrents tab: the empty state while there is no torrent; the torrent
// rows come with the torrent views, 80 px kept free at the bottom for the
// floating add button.
Item {
    TorrentsEmptyState {
        anchors.fill: parent
        visible: home.torrentsCount === 0
    }
}
