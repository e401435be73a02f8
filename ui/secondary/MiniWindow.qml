pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestro.Secondary

// The floating mini window: the running download with its bar, percent and
// speed, pause/resume, cancel and a way back to the main window.
Rectangle {
    id: root
    radius: 10
    border.width: 1
    border.color: Decor.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.08)
    gradient: Gradient {
        orientation: Gradient.Horizontal // with the rotation below, diagonal enough for a 320 x 120 card
        GradientStop { position: 0; color: Decor.dark ? "#101314" : "#F4F6F5" }
        GradientStop { position: 0.5; color: Decor.dark ? "#0B0E0F" : "#ECEFEE" }
        GradientStop { position: 1; color: Decor.dark ? "#070909" : "#E2E6E4" }
    }
    // The held download (its title, progress, pause, cancel, expand).
    required property var miniWindow
    // Set only where the card is the window's root, which then follows the theme itself.
    property var theme: null
    readonly property color grey: Decor.dark ? "#5C6B69" : "#56645F"
    Binding { target: Decor; property: "dark"; value: root.theme ? root.theme.isDark : false; when: root.theme !== null }

    // Press and move drags the window; a double click brings the main window back.
    DragHandler {
        target: null
        onActiveChanged: if (active && root.Window.window) root.Window.window.startSystemMove()
    }
    TapHandler { onDoubleTapped: root.miniWindow.expand() }

    component MiniButton: Rectangle {
        id: button
        property int codePoint: 0
        property string glyphName: ""
        signal tapped()
        width: 24
        height: 24
        radius: 6
        color: hover.hovered ? Decor.alpha(Decor.foreground, 0.08) : "transparent"
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: button.tapped() }
        Glyph { anchors.centerIn: parent; codePoint: button.codePoint; name: button.glyphName; size: 16; color: root.grey }
    }

    RowLayout {
        visible: !root.miniWindow.hasItem
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        Text {
            Layout.fillWidth: true
            text: "Kestro"
            color: "#14B8A6"
            font.pixelSize: 16
            font.weight: 800
            font.letterSpacing: 0.5
        }
        MiniButton { glyphName: "open_in_new"; codePoint: 0xF56D; onTapped: root.miniWindow.expand() }
    }

    ColumnLayout {
        visible: root.miniWindow.hasItem
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: root.miniWindow.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: 600
                color: Decor.foreground
                horizontalAlignment: Text.AlignLeft
            }
            MiniButton { codePoint: root.miniWindow.paused ? 0xF00A0 : 0xF0056; onTapped: root.miniWindow.togglePause() }
            MiniButton { codePoint: 0xF647; onTapped: root.miniWindow.cancel() }
            MiniButton { codePoint: 0xF56D; onTapped: root.miniWindow.expand() }
        }
        ThinProgressBar {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.preferredHeight: 5
            value: root.miniWindow.progress / 100
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Text { text: root.miniWindow.percentText; color: "#14B8A6"; font.pixelSize: 11; font.weight: 700 }
            Item { Layout.fillWidth: true }
            Text { text: root.miniWindow.speedText; color: root.grey; font.pixelSize: 11 }
        }
    }
}
