import QtQuick
import Kestro.Secondary
import Kestro.Main

// Shown instead of the list when tasks exist but none passes the filter.
Item {
    readonly property color grey: Decor.dark ? "#5C6B69" : "#56645F"
    Column {
        anchors.centerIn: parent
        spacing: 10
        Glyph { anchors.horizontalCenter: parent.horizontalCenter; text: "\ue152"; size: 34; color: parent.parent.grey } // filter_list
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Ui.texts.t("noDownloads", Ui.texts.lang)
            font.pixelSize: 13
            color: parent.parent.grey
        }
    }
}
