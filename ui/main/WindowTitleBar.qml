pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Kestro.Secondary
import Kestro.Main

// The 32-pixel title bar drawn by the application: drag to move, double-click
// to maximise, and the window buttons. Closing goes through the shell.
Rectangle {
    id: bar
    readonly property var win: Window.window
    readonly property bool maximized: win && win.visibility === Window.Maximized
    height: 32
    color: Ui.theme.colors.surface

    Item {
        anchors.fill: parent
        DragHandler {
            target: null
            onActiveChanged: if (active && bar.win) bar.win.startSystemMove()
        }
        TapHandler {
            onDoubleTapped: bar.toggleMaximized()
        }
    }

    function toggleMaximized() {
        if (maximized) win.showNormal(); else win.showMaximized()
    }

    Row {
        anchors.right: parent.right
        height: parent.height
        Repeater {
            model: [
                { icon: "window_minimize", act: function() { bar.win.showMinimized() } },
                { icon: bar.maximized ? "window_restore" : "window_maximize", act: function() { bar.toggleMaximized() } },
                { icon: "window_close", act: function() { bar.win.close() }, danger: true }
            ]
            Rectangle {
                id: button
                required property var modelData
                objectName: modelData.icon
                width: 46
                height: bar.height
                color: hover.hovered ? (modelData.danger ? "#E04444" : Qt.rgba(0.5, 0.5, 0.5, 0.18)) : "transparent"
                HoverHandler { id: hover }
                TapHandler { onTapped: button.modelData.act() }
                Glyph {
                    anchors.centerIn: parent
                    name: button.modelData.icon
                    size: 16
                    color: hover.hovered && button.modelData.danger ? "white" : Ui.theme.colors.onSurface
                }
            }
        }
    }
}
