import QtQuick

// The torrents tab; its list and empty state come with the torrent views.
Item {
}
